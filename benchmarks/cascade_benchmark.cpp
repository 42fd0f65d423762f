// Whole-frame Haar scans of a 640 x 480 frame: our evaluator of the old cascade layout
// (CascadeClassifierAtPOI, as the face detector calls it) against OpenCV's CascadeClassifier on
// the same cascade in its newer layout, both on one thread. The frame is the portrait scene of
// portrait_scene.h, gray and equalised as the detector makes it; the scan uses scale factor 1.1
// and groups with 2 neighbours.
//
// WholeFrameScan/<cascade>/<scene>/<min size>: cascade 0 frontalface_alt2 (the face detector's),
// 1 frontalface_alt (the tracker's confidence); scene 0 soft background, 1 mirrored background;
// min size 0 the cascade's window, 1 the detector's (0.15 of the frame's height). Each iteration
// runs both scans in turn, each timed by the CPU time of the calling thread, so that other work on
// the machine does not count. Counters:
//   ours_ms, opencv_ms     CPU time of one scan (mean over the iterations)
//   ours_to_opencv         ours_ms / opencv_ms
//   ours_faces, opencv_faces   boxes found, as a check that both scanned alike
//   other_threads          share of the process's CPU time spent on other threads: 0 when both
//                          scans ran on the calling thread alone
//
// Run by hand: build/<tree>/bin/cascade_benchmark (about a minute).
#include <benchmark/benchmark.h>

#include <time.h>

#include <string>
#include <vector>

#include <opencv2/core/utility.hpp>
#include <opencv2/objdetect.hpp>

#include "cvext/CascadeClassifierAtPOI.h"
#include "portrait_scene.h"

namespace tavlix::bench {
namespace {

constexpr double kScaleFactor = 1.1;
constexpr int kMinNeighbors = 2;
constexpr float kDetectorMinRatio = 0.15f;
constexpr int kScaleImage = 2;
const char* const kCascades[] = {"haarcascade_frontalface_alt2.xml",
                                 "haarcascade_frontalface_alt.xml"};

// CPU milliseconds of the calling thread, or of the whole process.
double CpuMilliseconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) * 1e-6;
}

template <typename Scan>
double Milliseconds(Scan&& scan) {
  const double start = CpuMilliseconds(CLOCK_THREAD_CPUTIME_ID);
  scan();
  return CpuMilliseconds(CLOCK_THREAD_CPUTIME_ID) - start;
}

void BM_WholeFrameScan(benchmark::State& state) {
  cv::setNumThreads(1);
  const std::string name = kCascades[state.range(0)];
  const CascadeClassifierAtPOI ours(std::string(TAVLIX_CASCADE_DIR) + "/" + name);
  cv::CascadeClassifier theirs(std::string(TAVLIX_OPENCV_CASCADE_DIR) + "/" + name);
  if (ours.empty() || !ours.isOldFormatCascade() || theirs.empty()) {
    state.SkipWithError("cannot read the cascade in both layouts");
    return;
  }
  cv::Mat gray;
  cv::cvtColor(PortraitScene(static_cast<SceneBackground>(state.range(1)), {0, 0}), gray,
               cv::COLOR_BGR2GRAY);
  cv::equalizeHist(gray, gray);
  const int side = static_cast<int>(static_cast<float>(gray.rows) * kDetectorMinRatio);
  const cv::Size min_size =
      state.range(2) == 0 ? ours.getOriginalWindowSize() : cv::Size(side, side);

  double ours_ms = 0;
  double opencv_ms = 0;
  std::vector<cv::Rect> ours_boxes;
  std::vector<cv::Rect> opencv_boxes;
  const double process_start = CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID);
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    ours_ms += Milliseconds([&] {
      std::vector<int> levels;
      std::vector<double> weights;
      ours.detectMultiScale(gray, ours_boxes, levels, weights, kScaleFactor, kMinNeighbors,
                            kScaleImage, min_size, cv::Size(), false, {});
    });
    opencv_ms += Milliseconds([&] {
      theirs.detectMultiScale(gray, opencv_boxes, kScaleFactor, kMinNeighbors, 0, min_size);
    });
    benchmark::DoNotOptimize(ours_boxes.data());
    benchmark::DoNotOptimize(opencv_boxes.data());
  }
  const double process_ms = CpuMilliseconds(CLOCK_PROCESS_CPUTIME_ID) - process_start;
  const auto n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours_ms / n;
  state.counters["opencv_ms"] = opencv_ms / n;
  state.counters["ours_to_opencv"] = ours_ms / opencv_ms;
  state.counters["ours_faces"] = static_cast<double>(ours_boxes.size());
  state.counters["opencv_faces"] = static_cast<double>(opencv_boxes.size());
  state.counters["other_threads"] = (process_ms - ours_ms - opencv_ms) / process_ms;
}

BENCHMARK(BM_WholeFrameScan)
    ->ArgNames({"cascade", "scene", "min_size"})
    ->ArgsProduct({{0, 1}, {0, 1}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

}  // namespace
}  // namespace tavlix::bench

BENCHMARK_MAIN();
