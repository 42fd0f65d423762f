// Time of one frame through TavlixMultiFace::PushFrame on the sample data directory, for faces
// that are already tracked: 640 x 480 BGR frames on which no detection is due, so the time is the
// tracking of the admitted faces and the metrics of the active outputs.
//
// The unit W is one cv::warpAffine of the 640 x 480 gray frame by 7 degrees (bilinear, constant
// border), timed in the same loop as the frames: every iteration pushes one frame, then warps once.
// The counter "W" is the median frame time over the median warp time, so that a figure can be
// compared across machines and does not drift with the load of the machine; "W_cpu" is the same
// ratio in processor time of the whole process. OpenCV runs on one thread, as W is defined; the
// engine's own pool runs the faces in parallel.
//
// Scenes, from the committed 200 x 200 portrait of the tests (eyes some 60 pixels apart) pasted
// on a mid-gray frame: one face upright or turned by 15 degrees in the middle, or six copies in a
// 3 x 2 grid. Outputs: "points" is the default selection (the landmarks alone), "metrics" adds
// every metric of the sample configuration, "framework" replaces the per-face graph by one mapper
// that only reports the box it was given (StillFace below): what is left is the engine's own part
// of a frame (the frame's conversion to gray, the series, the graph's run, the hand-over to the
// pool and back). "Conversion" is that conversion alone. How much of a real frame the framework
// takes inside the tracker's own chain is a profile question: framework_share.py beside this file.
// "Tilt" and "SixVsOne" push a frame of each of two scenes in every iteration: what a tilt adds to
// one face, and six faces against one, under the same conditions.
//
//   build/<tree>/bin/frame_benchmark --benchmark_repetitions=5 --benchmark_report_aggregates_only
//   build/<tree>/bin/frame_benchmark --data_dir=<dir> --face=<picture> --benchmark_filter=Tilted
//
// "pool:n" runs the faces on an engine pool of n threads (0: the engine's own choice, as the Java
// bridge asks for; 3: a four-core phone).
//
// A face runs on a pool thread and W on the calling thread, so on a machine that others share the
// two may see cores of different load; pinning a one-face run to a single core puts them on the
// same one (the calling thread only waits meanwhile):
//
//   taskset -c 3 build/<tree>/bin/frame_benchmark --benchmark_filter='1_' --benchmark_repetitions=3
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/StaticMapper.h"
#include "core/series/TimeSeries.h"
#include "mapper/MapperRegistry.h"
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

// The landmarks alone, every metric of the sample, or the framework alone (StillFace below).
enum class Outputs { kPoints, kMetrics, kFramework };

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

// The per-face graph of the framework's own time: a face that keeps the box it was admitted with
// and reports it, 34 points on its top edge and a confidence of 1, computing nothing else.
class StillFace : public StaticMapper {
 public:
  explicit StillFace(const MapperParams& /*params*/) {}
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<StillFace>(*this); }
  void SetInput(const PTree& /*io*/) override {}
  void SetOutput(const PTree& /*io*/) override {}
  void Reset() override { box_ = MatF(); }
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override {
    if (box_.empty()) box_ = MatF(series(TavlixMultiFace::KEY_DETECTED_BOXES, position)).clone();
    MatF points(1, 68);
    for (int i = 0; i < 34; ++i) {
      points(2 * i) = box_(0) + (box_(2) - box_(0)) * static_cast<float>(i) / 33;
      points(2 * i + 1) = box_(1);
    }
    out[TavlixMultiFace::CHILD_KEY_ALL_POINTS] = points;
    out[TavlixMultiFace::CHILD_KEY_REVISED_BBOX] = box_.clone();
    out[TavlixMultiFace::CHILD_KEY_CONFIDENCE] = MatF(1, 1, 1.0f);
    return true;
  }

 private:
  MatF box_;
};

const bool kStillFaceRegistered = RegisterMapper("StillFace", CreateMapperInstance<StillFace>);

constexpr char kStillFaceConfig[] = R"({"face": {"type": "StillFace", "params": {},
  "io": {"input": "bounding box",
         "output": "pt_tavlix_tracker", "output": "bbox", "output": "confidence"}}})";

// A data directory with the sample's face detector and StillFace as the per-face graph; removed
// with the object.
class StillFaceData {
 public:
  StillFaceData()
      : root_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("tavlix-still-%%%%-%%%%")) {
    namespace fs = boost::filesystem;
    const fs::path from = fs::path(g_data_dir) / "production_config" / "tracker";
    const fs::path to = root_ / "production_config" / "tracker";
    fs::create_directories(to);
    for (const char* name : {"facedet_0.1.json", "haarcascade_frontalface_alt2.xml"}) {
      fs::copy_file(from / name, to / name);
    }
    std::ofstream(to / "still.json") << kStillFaceConfig;
  }
  ~StillFaceData() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(root_, ignored);
  }
  StillFaceData(const StillFaceData&) = delete;
  StillFaceData& operator=(const StillFaceData&) = delete;

  const boost::filesystem::path& root() const { return root_; }

 private:
  boost::filesystem::path root_;
};

double Median(std::vector<double> values) {
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

// Wall-clock and processor seconds (of every thread of the process) of one call of `f`.
struct Timing {
  double wall;
  double processor;
};
double ProcessorSeconds() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}
template <typename F>
Timing Time(F&& f) {
  using Clock = std::chrono::steady_clock;
  const double processor = ProcessorSeconds();
  const auto start = Clock::now();
  f();
  return {std::chrono::duration<double>(Clock::now() - start).count(),
          ProcessorSeconds() - processor};
}

// One W, on the gray frame.
Timing TimeUnitWarp(const cv::Mat& gray, cv::Mat& out) {
  const cv::Point2f centre(static_cast<float>(gray.cols) / 2, static_cast<float>(gray.rows) / 2);
  return Time([&] {
    cv::warpAffine(gray, out, cv::getRotationMatrix2D(centre, kUnitDegrees, 1.0), gray.size(),
                   cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
    benchmark::DoNotOptimize(out.data);
  });
}

// An engine on one scene, its faces tracked and settled; frames from then on come at no
// detection: the detector's period is longer than the run.
class SceneEngine {
 public:
  // An empty error() when the engine tracks every face of the scene.
  SceneEngine(const Scene& scene, Outputs outputs, int threads) : faces_(scene.faces) {
    frame_ = MakeFrame(scene);
    if (frame_.empty()) {
      error_ = "cannot make the frame from " + g_face_picture;
      return;
    }
    IntegrationLayerParams params;
    params.data_dir = g_data_dir;
    if (outputs == Outputs::kFramework) {
      params.data_dir = still_.emplace().root();
      params.landmark_config = "still";
    }
    params.num_threads = threads;
    params.max_num_faces = scene.faces;
    params.detect_period_faces = 1e9f;
    if (!engine_.Initialize(params)) {
      error_ = "cannot initialise the engine on " + g_data_dir;
      return;
    }
    if (outputs == Outputs::kMetrics && !engine_.Activate(kSampleMetrics)) {
      error_ = "the sample data directory lacks a metric";
      return;
    }
    for (int i = 0; i < kSettleFrames; ++i) engine_.PushFrame(frame_, seconds_ += kFrameSeconds);
    std::map<FaceId, VecF> points;
    if (engine_.GetPoints({}, points) != static_cast<unsigned>(faces_)) {
      error_ = "the faces of the scene are not all tracked";
    }
  }

  // The next frame; false when a face was lost or admitted.
  bool Push() {
    const bool tracked = engine_.PushFrame(frame_, seconds_ += kFrameSeconds);
    return tracked && engine_.GetFaceIdsLost().empty() && engine_.GetFaceIdsAdded().empty();
  }

  const std::string& error() const { return error_; }
  const cv::Mat& frame() const { return frame_; }

 private:
  int faces_;
  std::string error_;
  cv::Mat frame_;
  float seconds_ = 0;
  std::optional<StillFaceData> still_;
  TavlixMultiFace engine_;
};

// Times the frames of one scene against W.
void RunFrames(benchmark::State& state, const Scene& scene, Outputs outputs, int threads) {
  SceneEngine engine(scene, outputs, threads);
  if (!engine.error().empty()) {
    state.SkipWithError(engine.error().c_str());
    return;
  }
  cv::Mat gray;
  cv::cvtColor(engine.frame(), gray, cv::COLOR_BGR2GRAY);

  std::vector<double> frame_times;
  std::vector<double> frame_processor;
  std::vector<double> warp_times;
  std::vector<double> warp_processor;
  cv::Mat warped;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    bool tracked = false;
    const Timing pushed = Time([&] { tracked = engine.Push(); });
    state.SetIterationTime(pushed.wall);
    frame_times.push_back(pushed.wall);
    frame_processor.push_back(pushed.processor);
    const Timing unit = TimeUnitWarp(gray, warped);
    warp_times.push_back(unit.wall);
    warp_processor.push_back(unit.processor);
    if (!tracked) {
      state.SkipWithError("a face was lost or a detection ran while timing");
      return;
    }
  }
  if (frame_times.empty()) return;
  state.counters["W"] = Median(frame_times) / Median(warp_times);
  state.counters["W_us"] = Median(warp_times) * 1e6;
  // The same in processor time, all threads added up: what the frame costs whatever the load of
  // the machine (a busy machine delays the pool's threads, which the wall clock counts).
  state.counters["W_cpu"] = Median(frame_processor) / Median(warp_processor);
}

// Two scenes on engines of their own, a frame of each and W in every iteration, so that their
// difference is measured under the same conditions: "A_W" and "B_W" as above, "B_minus_A_W" the
// difference of the medians in W, "B_over_A" their ratio.
void RunPair(benchmark::State& state, const Scene& a, const Scene& b, Outputs outputs,
             int threads) {
  SceneEngine first(a, outputs, threads);
  SceneEngine second(b, outputs, threads);
  for (const SceneEngine* engine : {&first, &second}) {
    if (!engine->error().empty()) {
      state.SkipWithError(engine->error().c_str());
      return;
    }
  }
  cv::Mat gray;
  cv::cvtColor(first.frame(), gray, cv::COLOR_BGR2GRAY);
  std::vector<double> a_times;
  std::vector<double> b_times;
  std::vector<double> warp_times;
  cv::Mat warped;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    bool tracked = true;
    const Timing pushed_a = Time([&] { tracked &= first.Push(); });
    const Timing pushed_b = Time([&] { tracked &= second.Push(); });
    state.SetIterationTime(pushed_a.wall + pushed_b.wall);
    a_times.push_back(pushed_a.wall);
    b_times.push_back(pushed_b.wall);
    warp_times.push_back(TimeUnitWarp(gray, warped).wall);
    if (!tracked) {
      state.SkipWithError("a face was lost or a detection ran while timing");
      return;
    }
  }
  if (warp_times.empty()) return;
  const double w = Median(warp_times);
  state.counters["A_W"] = Median(a_times) / w;
  state.counters["B_W"] = Median(b_times) / w;
  state.counters["B_minus_A_W"] = (Median(b_times) - Median(a_times)) / w;
  state.counters["B_over_A"] = Median(b_times) / Median(a_times);
}

void BM_Warp(benchmark::State& state) {
  const cv::Mat frame = MakeFrame({1, 0});
  cv::Mat gray;
  cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
  cv::Mat warped;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    state.SetIterationTime(TimeUnitWarp(gray, warped).wall);
  }
}

// The engine's conversion of the BGR frame to gray, in W.
void BM_Conversion(benchmark::State& state) {
  const cv::Mat frame = MakeFrame({1, 0});
  cv::Mat gray;
  cv::Mat warped;
  std::vector<double> conversion_times;
  std::vector<double> warp_times;
  for (auto _ : state) {  // NOLINT(clang-analyzer-deadcode.DeadStores)
    const Timing converted = Time([&] {
      cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
      benchmark::DoNotOptimize(gray.data);
    });
    state.SetIterationTime(converted.wall);
    conversion_times.push_back(converted.wall);
    warp_times.push_back(TimeUnitWarp(gray, warped).wall);
  }
  state.counters["W"] = Median(conversion_times) / Median(warp_times);
}

void BM_Frame(benchmark::State& state, Scene scene, Outputs outputs) {
  RunFrames(state, scene, outputs, static_cast<int>(state.range(0)));
}

void BM_Pair(benchmark::State& state, Scene a, Scene b, Outputs outputs) {
  RunPair(state, a, b, outputs, static_cast<int>(state.range(0)));
}

// Frames per run: enough for a stable median, few enough that set-up (some 0.3 s) is not the
// run.
constexpr int kFramesPerRun = 400;

void RegisterAll() {
  benchmark::RegisterBenchmark("Warp", BM_Warp)
      ->Iterations(kFramesPerRun)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("Conversion", BM_Conversion)
      ->Iterations(kFramesPerRun)
      ->UseManualTime()
      ->Unit(benchmark::kMicrosecond);
  const struct {
    const char* name;
    Scene scene;
    Outputs outputs;
  } cases[] = {
      {"Upright1_points", {1, 0}, Outputs::kPoints},
      {"Upright1_metrics", {1, 0}, Outputs::kMetrics},
      {"Tilted1_points", {1, kTiltDegrees}, Outputs::kPoints},
      {"Tilted1_metrics", {1, kTiltDegrees}, Outputs::kMetrics},
      {"Upright6_points", {6, 0}, Outputs::kPoints},
      {"Upright6_metrics", {6, 0}, Outputs::kMetrics},
      {"Tilted6_metrics", {6, kTiltDegrees}, Outputs::kMetrics},
      {"Upright1_framework", {1, 0}, Outputs::kFramework},
      {"Upright6_framework", {6, 0}, Outputs::kFramework},
  };
  for (const auto& c : cases) {
    benchmark::RegisterBenchmark(c.name, BM_Frame, c.scene, c.outputs)
        ->ArgName("pool")
        ->Arg(0)
        ->Arg(3)
        ->Iterations(kFramesPerRun)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
  // What a tilt adds to one face, and six faces against one.
  const struct {
    const char* name;
    Scene a;
    Scene b;
    Outputs outputs;
  } pairs[] = {
      {"Tilt_points", {1, 0}, {1, kTiltDegrees}, Outputs::kPoints},
      {"Tilt_metrics", {1, 0}, {1, kTiltDegrees}, Outputs::kMetrics},
      {"SixVsOne_points", {1, 0}, {6, 0}, Outputs::kPoints},
      {"SixVsOne_metrics", {1, 0}, {6, 0}, Outputs::kMetrics},
  };
  for (const auto& p : pairs) {
    benchmark::RegisterBenchmark(p.name, BM_Pair, p.a, p.b, p.outputs)
        ->ArgName("pool")
        ->Arg(0)
        ->Arg(3)
        ->Iterations(kFramesPerRun)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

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
  tavlix::bench::RegisterAll();
  benchmark::Initialize(&rest_count, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_count, rest.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
