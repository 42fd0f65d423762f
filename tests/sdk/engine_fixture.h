// A data directory for the engine written by the test, and scenes to show it: frames of 320 x 240
// dark pixels with patches of uniform gray, one level per face, that the test detector and tracker
// of engine_mappers.h find.
//
//   EngineData data;                          // version "v1": tracker, detector, two metrics
//   TavlixMultiFace engine;
//   ASSERT_TRUE(engine.Initialize(data.Params()));
//   Show(engine, 1.0f, {{{10, 10, 40, 40}, 200}});   // the detector reports the patch
//   EXPECT_EQ(Boxes(engine), (FaceBoxes{{0, {10, 10, 50, 50}}}));
#pragma once

#include <cmath>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <opencv2/core.hpp>

#include "engine_mappers.h"
#include "sdk/TavlixMultiFace.h"
#include "support/scratch_dir.h"

namespace tavlix::testing {

inline constexpr char kVersion[] = "v1";

// The per-face graph's tracker, the detector, and metrics on the tracked box: "face_width" (float
// unless `width_depth` says otherwise) and its running sum "width_sum".
inline constexpr char kLandmarks[] = R"({"tracker": {"type": "PatchTracker",
  "params": {"th_confidence": 0.1},
  "io": {"input": "gray_frames", "input": "bounding box",
         "output": "pt_tavlix_tracker", "output": "bbox", "output": "confidence"}}})";
inline constexpr char kDetector[] = R"({"detector": {"type": "ScriptedDetector",
  "params": {"min_size_width": 0, "min_size_height": 0, "min_size_ratio": -1.0},
  "io": {"input": "gray_frames", "output": "bounding box"}}})";
inline std::string Metrics(int width_depth = CV_32F) {
  return R"({"width": {"type": "BoxWidth", "params": {"depth": )" + std::to_string(width_depth) +
         R"(}, "io": {"input": "bbox", "output": "face_width"}},
  "sum": {"type": "RunningSum", "params": {}, "io": {"input": "face_width", "output": "width_sum"}}})";
}

class EngineData {
 public:
  EngineData() {
    Write("tracker", "landmarks.json", kLandmarks);
    Write("tracker", "facedet.json", kDetector);
    Write("raw", "linear.json", Metrics());
  }

  // Writes (or replaces) version/folder/file.
  void Write(const std::string& folder, const std::string& file, const std::string& text) const {
    const BoostPath dir = dir_ / kVersion / folder;
    boost::filesystem::create_directories(dir);
    std::ofstream((dir / file).string()) << text;
  }
  void Remove(const std::string& folder, const std::string& file) const {
    boost::filesystem::remove(dir_ / kVersion / folder / file);
  }

  // One thread, detection on every other frame, every other parameter at its default.
  IntegrationLayerParams Params() const {
    IntegrationLayerParams params;
    params.data_dir = dir_.path();
    params.config_version = kVersion;
    params.facedet_config = "facedet";
    params.landmark_config = "landmarks";
    params.num_threads = 1;
    params.detect_period_faces = 0.0f;
    params.detect_period_no_faces = 0.0f;
    return params;
  }

 private:
  ScratchDir dir_;
};

struct Patch {
  cv::Rect rect;
  int level;
};

inline cv::Mat DrawFrame(const std::vector<Patch>& patches) {
  cv::Mat frame(240, 320, CV_8UC1, cv::Scalar(0));
  for (const Patch& patch : patches) frame(patch.rect).setTo(patch.level);
  return frame;
}

// [x0, y0, x1, y1] of a rectangle.
inline VecF Corners(const cv::Rect& r) {
  return {static_cast<float>(r.x), static_cast<float>(r.y), static_cast<float>(r.br().x),
          static_cast<float>(r.br().y)};
}

// Pushes a frame at `seconds` (a multiple of 1/8 s, so that its millisecond is exact) showing
// `patches`. Should the detector run on it, it reports `detections`, by default the patches in
// their order.
inline bool Show(TavlixMultiFace& engine, float seconds, const std::vector<Patch>& patches,
                 std::optional<std::vector<cv::Rect>> detections = std::nullopt) {
  if (!detections) {
    detections.emplace();
    for (const Patch& patch : patches) detections->push_back(patch.rect);
  }
  // A time the engine refuses has no millisecond to script.
  if (std::isfinite(seconds) && std::abs(seconds) < 1e6f) {
    VecF& boxes = ScriptedDetector::script[static_cast<int>(std::lround(seconds * 1000.0))];
    boxes.clear();
    for (const cv::Rect& rect : *detections) {
      const VecF corners = Corners(rect);
      boxes.insert(boxes.end(), corners.begin(), corners.end());
    }
  }
  return engine.PushFrame(DrawFrame(patches), seconds);
}

// The milliseconds at which the detector ran.
inline VecI DetectorRuns() { return ScriptedDetector::runs; }

using FaceBoxes = std::map<FaceId, VecF>;

// Tracked faces by id, each with the extent of its landmarks.
inline FaceBoxes Boxes(const TavlixMultiFace& engine) {
  FaceBoxes boxes;
  engine.GetBoundingBoxes(boxes);
  return boxes;
}

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ScriptedDetector::script.clear();
    ScriptedDetector::runs.clear();
  }
};

}  // namespace tavlix::testing
