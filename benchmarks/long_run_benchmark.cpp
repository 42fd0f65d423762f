// Long runs of the engines on the sample data directory, with every metric of the sample active.
//
// LongTrack/<n>: one face, the portrait on a soft background moved by a pixel every second, tracked
// by the multi-face engine for n frames at 30 frames a second, with the detector every 2 s as the
// Java side asks. Counters:
//   ms_at_100, ms_at_n      median time of a frame over the last 300 frames of the track, and over
//                           frames 100 to 399 of a second track started near its end, their
//                           frames pushed in turn with the first's (each first every other time)
//                           so that both meet the same load on the machine
//   late_to_early           ms_at_n / ms_at_100
//   heap_per_frame          bytes of C heap in use gained per frame (and per face, there being
//                           one) from frame 100 to frame n - 362, in the first track;
//                           rss_per_frame the same for the resident size
//   heap_outside_lists      bytes of heap gained per frame over a span in which no timestamp or
//                           index list grows its room, so what every other store gains. The
//                           lists reserve 1000 entries and grow to 2.5 times when full (the face's
//                           at frames 1000, 2500, 6250, 15625, 39062, ...; the detector's series
//                           gains an entry per detection, so at detection 1001, past frame
//                           61000); the span runs from 5% after one growth of the face's lists to
//                           5% before the next: frames 2625 to 5938 for n = 10000, 16406 to 37109
//                           for n = 100000
//   admitted, lost          faces admitted and lost by both tracks: 2 and 0 when each is unbroken
// Heap figures are the least heap in use after each of 62 frames (a detection period), since a
// frame may end with a frame-sized buffer held or not.
// SingleFaceTrack/<n>: the same with the single-face engine.
//
// EngineCycles/<n>/<threads>: n times instantiate the multi-face engine, initialise it with the
// thread count (0: the engine's choice), track the face for 30 frames and destroy it. Counters:
// threads before the first cycle, after it (OpenCV's own pool may have started) and after the
// last; pool_threads, the engine's; heap and resident bytes gained per cycle from the end of the
// first cycle to the end of the last, and the heap's per pool thread. OpenCV 4.6 keeps a record
// of its thread-local data for every thread that ran one of its parallel loops, also once the
// thread has ended, until the process exits: some 800 bytes per pool thread and cycle.
//
// Run by hand: build/<tree>/bin/long_run_benchmark, some 12 minutes in all on an 8-core x86-64:
// LongTrack/100000 about 5, SingleFaceTrack/100000 about 2.5, each EngineCycles about 1.
// --benchmark_filter=/10000/ runs the short tracks only, under a minute each.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "portrait_scene.h"
#include "sdk/TavlixFace.h"
#include "sdk/TavlixMultiFace.h"

namespace tavlix::bench {
namespace {

constexpr float kFrameRate = 30.0f;
constexpr int kEarlyFrame = 100;
constexpr int kTimedFrames = 300;
constexpr int kCycleFrames = 30;

IntegrationLayerParams SampleParams() {
  IntegrationLayerParams params;
  params.data_dir = SampleDataDir();
  // What the Java side passes.
  params.detect_period_faces = 2.0f;
  params.detect_period_no_faces = 1.0f;
  params.num_threads = 0;
  return params;
}

// The portrait still for a second, then a pixel to the right, and back.
class Clip {
 public:
  Clip()
      : frames_{PortraitScene(kSoftBackground, {0, 0}), PortraitScene(kSoftBackground, {1, 0})} {}
  const cv::Mat& operator[](int frame) const {
    return frames_[(frame / static_cast<int>(kFrameRate)) % frames_.size()];
  }

 private:
  std::vector<cv::Mat> frames_;
};

float Seconds(int frame) { return static_cast<float>(frame) / kFrameRate; }

// One engine pushed through the clip, frame after frame.
template <typename Engine>
class Track {
 public:
  explicit Track(Engine& engine) : engine_(engine) {}

  // Pushes frames up to `last` (excluded).
  void RunTo(int last) {
    while (frame_ < last) Push();
  }
  // Pushes the next frame; returns its milliseconds.
  double TimedPush() {
    const auto start = std::chrono::steady_clock::now();
    Push();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  }
  // The least heap in use after each of the next `count` frames.
  double HeapFloor(int count) {
    double floor = HeapBytesInUse();
    for (int i = 0; i < count; ++i) {
      Push();
      floor = std::min(floor, HeapBytesInUse());
    }
    return floor;
  }

  int frame() const { return frame_; }
  int admitted() const { return admitted_; }
  int lost() const { return lost_; }

 private:
  void Push() {
    engine_.PushFrame(clip_[frame_], Seconds(frame_));
    admitted_ += static_cast<int>(engine_.GetFaceIdsAdded().size());
    lost_ += static_cast<int>(engine_.GetFaceIdsLost().size());
    ++frame_;
  }

  Engine& engine_;
  const Clip clip_;
  int frame_ = 0;
  int admitted_ = 0;
  int lost_ = 0;
};

// A span of frames in which no list of the face's series grows its room (see the top): from 5%
// past one growth to 5% before the next (the margins cover lists that begin a frame or two after
// the timestamps, and the rounding of the growth), for the latest growth whose span ends by
// `last` and before the detector's lists first grow.
std::pair<int, int> SpanWithoutRegrowth(int last) {
  constexpr int kDetectorRegrowth = 61000;
  std::pair<int, int> span{0, 0};
  for (int room = 1000, next = static_cast<int>(room + room * 1.5f);
       next - next / 20 <= std::min(last, kDetectorRegrowth);
       room = next, next = static_cast<int>(room + room * 1.5f)) {
    span = {room + room / 20, next - next / 20};
  }
  return span;
}

// Initialises `engine` from `params` with every metric of the sample active; throws when it
// cannot.
void Initialize(TavlixMultiFace& engine, const IntegrationLayerParams& params = SampleParams()) {
  if (!engine.Initialize(params) || !engine.Activate(engine.GetAllOutputs())) {
    throw std::runtime_error("the multi-face engine refused the sample data directory");
  }
}

// The single-face engine's metrics are those of the multi-face one less the tracker's outputs,
// which its metrics graph cannot produce: the names it accepts one at a time.
void Initialize(TavlixFace& engine, const IntegrationLayerParams& params = SampleParams()) {
  TavlixMultiFace multi_face;
  Initialize(multi_face, params);
  SetS metrics;
  for (const std::string& name : multi_face.GetAllOutputs()) {
    if (engine.Initialize(params) && engine.Activate(name)) metrics.insert(name);
  }
  if (!engine.Initialize(params) || metrics.empty() || !engine.Activate(metrics)) {
    throw std::runtime_error("the single-face engine refused the sample data directory");
  }
}

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

template <typename Engine>
void BM_Track(benchmark::State& state) {
  constexpr int kHeapFrames = 62;
  const int frames = static_cast<int>(state.range(0));
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    Engine engine;
    Initialize(engine);
    Track<Engine> track(engine);
    const auto [steady_from, steady_to] = SpanWithoutRegrowth(frames - kTimedFrames);

    track.RunTo(kEarlyFrame);
    const int early = track.frame();
    const double heap_early = track.HeapFloor(kHeapFrames);
    const double rss_early = ResidentBytes();
    track.RunTo(steady_from);
    const double heap_steady_from = track.HeapFloor(kHeapFrames);
    track.RunTo(steady_to - kHeapFrames);
    const double heap_steady_to = track.HeapFloor(kHeapFrames);
    track.RunTo(frames - kTimedFrames - kHeapFrames);
    const int late = track.frame();
    const double heap_late = track.HeapFloor(kHeapFrames);
    const double rss_late = ResidentBytes();

    // The last frames of this track against the first of a new one, in turn and each first every
    // other time, so that both meet the same load on the machine and neither always follows the
    // other (a frame finds OpenCV's workers awake after another).
    Engine young_engine;
    Initialize(young_engine);
    Track<Engine> young(young_engine);
    young.RunTo(kEarlyFrame);
    std::vector<double> ms_late;
    std::vector<double> ms_early;
    for (int i = 0; i < kTimedFrames; ++i) {
      if (i % 2 == 0) ms_late.push_back(track.TimedPush());
      ms_early.push_back(young.TimedPush());
      if (i % 2 == 1) ms_late.push_back(track.TimedPush());
    }

    state.counters["ms_at_100"] = Median(ms_early);
    state.counters["ms_at_n"] = Median(ms_late);
    state.counters["late_to_early"] = Median(ms_late) / Median(ms_early);
    state.counters["heap_per_frame"] = (heap_late - heap_early) / (late - early);
    state.counters["rss_per_frame"] = (rss_late - rss_early) / (late - early);
    state.counters["heap_outside_lists"] =
        (heap_steady_to - heap_steady_from) / (steady_to - steady_from);
    state.counters["admitted"] = track.admitted() + young.admitted();
    state.counters["lost"] = track.lost() + young.lost();
  }
}

void BM_EngineCycles(benchmark::State& state) {
  const int cycles = static_cast<int>(state.range(0));
  IntegrationLayerParams params = SampleParams();
  params.num_threads = static_cast<int>(state.range(1));
  int pool_threads = 0;
  const auto cycle = [&params, &pool_threads] {
    TavlixMultiFace engine;
    Initialize(engine, params);
    pool_threads = engine.GetThreadPoolSize();
    Track<TavlixMultiFace> track(engine);
    track.RunTo(kCycleFrames);
    if (track.admitted() == 0) throw std::runtime_error("no face was tracked");
  };
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const int threads_before = ThreadCount();
    cycle();
    const int threads_first = ThreadCount();
    const double heap_first = HeapBytesInUse();
    const double rss_first = ResidentBytes();
    for (int i = 1; i < cycles; ++i) cycle();
    const double heap_per_cycle = (HeapBytesInUse() - heap_first) / (cycles - 1);
    state.counters["threads_before"] = threads_before;
    state.counters["threads_after_first"] = threads_first;
    state.counters["threads_after_last"] = ThreadCount();
    state.counters["pool_threads"] = pool_threads;
    state.counters["heap_per_cycle"] = heap_per_cycle;
    state.counters["heap_per_pool_thread"] = heap_per_cycle / pool_threads;
    state.counters["rss_per_cycle"] = (ResidentBytes() - rss_first) / (cycles - 1);
  }
}

BENCHMARK_TEMPLATE(BM_Track, TavlixMultiFace)
    ->Name("LongTrack")
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_TEMPLATE(BM_Track, TavlixFace)
    ->Name("SingleFaceTrack")
    ->Arg(10000)
    ->Arg(100000)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK(BM_EngineCycles)
    ->ArgNames({"cycles", "threads"})
    ->Args({200, 1})
    ->Args({200, 0})
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace tavlix::bench

BENCHMARK_MAIN();
