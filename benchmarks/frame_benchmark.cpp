// Time of one frame through TavlixMultiFace::PushFrame on the sample data directory, for faces
// that are already tracked: 640 x 480 BGR frames on which no detection is due, so the time is the
// tracking of the admitted faces and the metrics of the active outputs.
//
// The unit W is one cv::warpAffine of the 640 x 480 gray frame by 7 degrees (bilinear, constant
// border), timed in the same loop as the frames: every iteration pushes one frame, then warps once.
// The counter "W" is the median frame time over the median warp time, so that a figure can be
// compared across machines and does not drift with the load of the machine. OpenCV runs on one
// thread, as W is defined; the engine's own pool runs the faces in parallel.
//
// Scenes, from the committed 200 x 200 portrait of the tests (eyes some 60 pixels apart) pasted
// on a mid-gray frame: one face upright or turned by 15 degrees in the middle, or six copies in a
// 3 x 2 grid. Outputs: "points" is the default selection (the landmarks alone), "metrics" adds
// every metric of the sample configuration.
//
//   build/<tree>/bin/frame_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only
//   build/<tree>/bin/frame_benchmark --data_dir=<dir> --face=<picture> --benchmark_filter=Tilted
//
// "pool:n" runs the faces on an engine pool of n threads (0: the engine's own choice, as the Java
// bridge asks for; 3: a four-core phone).
#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/TavlixMultiFace.h"

namespace tavlix::bench {
namespace {

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
constexpr double kUnitDegrees = 7.0;
constexpr double kTiltDegrees = 15.0;
constexpr float kFrameSeconds = 1.0f / 30;
// Frames pushed after admission before timing starts, so that the tracker has settled (the roll
// of a tilted face is taken up in the first frames).
constexpr int kSettleFrames = 10;

std::string g_data_dir = TAVLIX_SAMPLE_DATA_DIR;
std::string g_face_picture = TAVLIX_FACE_PICTURE;

enum class Outputs { kPoints, kMetrics };

struct Scene {
  int faces;
  double degrees;
};

// The portrait, turned by `degrees` about its centre (the corners filled from its edge), at each
// tile of a 3 x 2 grid (one face: the middle of the frame).
cv::Mat MakeFrame(const Scene& scene) {
  const cv::Mat face = cv::imread(g_face_picture, cv::IMREAD_GRAYSCALE);
  if (face.empty()) return {};
  cv::Mat tile = face;
  if (scene.degrees != 0) {
    const cv::Point2f centre(static_cast<float>(face.cols - 1) / 2,
                             static_cast<float>(face.rows - 1) / 2);
    cv::warpAffine(face, tile, cv::getRotationMatrix2D(centre, scene.degrees, 1.0), face.size(),
                   cv::INTER_LINEAR, cv::BORDER_REPLICATE);
  }
  cv::Mat gray(kFrameHeight, kFrameWidth, CV_8UC1, cv::Scalar(128));
  std::vector<cv::Point> corners;
  if (scene.faces == 1) {
    corners.emplace_back((kFrameWidth - tile.cols) / 2, (kFrameHeight - tile.rows) / 2);
  } else {
    for (int i = 0; i < scene.faces; ++i) {
      corners.emplace_back(10 + (i % 3) * (tile.cols + 10), 30 + (i / 3) * (tile.rows + 20));
    }
  }
  for (const cv::Point& corner : corners) {
    const cv::Rect place(corner, tile.size());
    if ((place & cv::Rect(0, 0, kFrameWidth, kFrameHeight)) != place) return {};
    tile.copyTo(gray(place));
  }
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

// The metrics of the sample configuration: every output of its metric files.
const SetS kSampleMetrics{"smile", "roll", "yaw", "pitch", "attention"};

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// One W, on the gray frame.
double TimeUnitWarp(const cv::Mat& gray, cv::Mat& out) {
  using Clock = std::chrono::steady_clock;
  const cv::Point2f centre(static_cast<float>(gray.cols) / 2, static_cast<float>(gray.rows) / 2);
  const auto start = Clock::now();
  cv::warpAffine(gray, out, cv::getRotationMatrix2D(centre, kUnitDegrees, 1.0), gray.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  benchmark::DoNotOptimize(out.data);
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Pushes the scene until its faces are tracked and settled, then times frames on which no
// detection is due: the detector's period is longer than the run.
void RunFrames(benchmark::State& state, const Scene& scene, Outputs outputs, int threads) {
  using Clock = std::chrono::steady_clock;
  const cv::Mat frame = MakeFrame(scene);
  if (frame.empty()) {
    state.SkipWithError(("cannot make the frame from " + g_face_picture).c_str());
    return;
  }
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);

  IntegrationLayerParams params;
  params.data_dir = g_data_dir;
  params.num_threads = threads;
  params.max_num_faces = scene.faces;
  params.detect_period_faces = 1e9f;
  TavlixMultiFace engine;
  if (!engine.Initialize(params)) {
    state.SkipWithError(("cannot initialise the engine on " + g_data_dir).c_str());
    return;
  }
  if (outputs == Outputs::kMetrics && !engine.Activate(kSampleMetrics)) {
    state.SkipWithError("the sample data directory lacks a metric");
    return;
  }
  float seconds = 0;
  for (int i = 0; i < kSettleFrames; ++i) {
    engine.PushFrame(frame, seconds += kFrameSeconds);
  }
  std::map<FaceId, VecF> points;
  if (engine.GetPoints({}, points) != static_cast<unsigned>(scene.faces)) {
    state.SkipWithError("the faces of the scene are not all tracked");
    return;
  }

  std::vector<double> frame_times;
  std::vector<double> warp_times;
  cv::Mat warped;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const auto start = Clock::now();
    const bool tracked = engine.PushFrame(frame, seconds += kFrameSeconds);
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    state.SetIterationTime(elapsed);
    frame_times.push_back(elapsed);
    warp_times.push_back(TimeUnitWarp(gray, warped));
    if (!tracked || !engine.GetFaceIdsLost().empty() || !engine.GetFaceIdsAdded().empty()) {
      state.SkipWithError("a face was lost or a detection ran while timing");
      return;
    }
  }
  if (frame_times.empty()) return;
  state.counters["W"] = Median(frame_times) / Median(warp_times);
  state.counters["W_us"] = Median(warp_times) * 1e6;
}

void BM_Warp(benchmark::State& state) {
  const cv::Mat frame = MakeFrame({1, 0});
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  cv::Mat warped;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.SetIterationTime(TimeUnitWarp(gray, warped));
  }
}

void BM_Frame(benchmark::State& state, Scene scene, Outputs outputs) {
  RunFrames(state, scene, outputs, static_cast<int>(state.range(0)));
}

BENCHMARK(BM_Warp)->UseManualTime()->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Upright1_points, Scene{1, 0}, Outputs::kPoints)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Upright1_metrics, Scene{1, 0}, Outputs::kMetrics)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Tilted1_points, Scene{1, kTiltDegrees}, Outputs::kPoints)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Tilted1_metrics, Scene{1, kTiltDegrees}, Outputs::kMetrics)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Upright6_points, Scene{6, 0}, Outputs::kPoints)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame, Upright6_metrics, Scene{6, 0}, Outputs::kMetrics)
    ->ArgName("pool")
    ->Arg(0)
    ->Arg(3)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tavlix::bench

int main(int argc, char** argv) {
  // Our own flags first; the rest is Google Benchmark's.
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--data_dir=", 0) == 0) {
      tavlix::bench::g_data_dir = arg.substr(std::strlen("--data_dir="));
    } else if (arg.rfind("--face=", 0) == 0) {
      tavlix::bench::g_face_picture = arg.substr(std::strlen("--face="));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_count = static_cast<int>(rest.size());
  cv::setNumThreads(1);
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
