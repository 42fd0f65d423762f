// A data directory for the single-face engine and the stand-in for its tracker, on the scenes of
// engine_fixture.h (dark frames with patches of uniform gray).
//
//   ScriptedFaceTracker  reads one frame (its "input", "gray_frames" or "bgr_frames") and runs a
//                        ScriptedDetector built from "face_det_config" on it; from the first box
//                        [x0, y0, x1, y1] left it writes "bbox", the landmark row
//                        "pt_tavlix_tracker" (17 points spread over the top edge from corner
//                        to corner, 17 over the bottom) and the right-eye point "pt_right_eye" =
//                        (x0, y0). Nothing to report when the detector has nothing.
//
//   SingleFaceData data;          // the engine data of engine_fixture.h plus tracker/single.json
//   TavlixFace engine;
//   ASSERT_TRUE(engine.Initialize(data.Params()));
//   ShowFace(engine, 1.0f, {{{10, 10, 40, 40}, 200}});   // the tracker finds the patch
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/base/OneInputOutput.h"
#include "core/base/StaticMapper.h"
#include "core/series/TimeSeries.h"
#include "engine_fixture.h"
#include "engine_mappers.h"
#include "mapper/MapperRegistry.h"
#include "sdk/TavlixFace.h"
#include "sdk/TavlixMultiFace.h"
#include "utils/ptree_utils.h"

namespace tavlix::testing {

class ScriptedFaceTracker : public StaticMapper, public OneInputMapper {
 public:
  explicit ScriptedFaceTracker(const MapperParams& params)
      : detector_(params.get_child("face_det_config")) {
    RejectUnexpectedKeys(params, {"face_det_config"}, "ScriptedFaceTracker");
  }
  std::shared_ptr<Mapper> CloneShared() override {
    return std::make_shared<ScriptedFaceTracker>(*this);
  }
  void SetInput(const PTree& io) override {
    OneInputMapper::SetInput(io);
    detector_.SetInput(io);
  }
  void SetOutput(const PTree& /*io*/) override {}

  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override {
    cv::Mat boxes;
    if (!detector_.ApplyOneElement(series, position, boxes)) return false;
    const MatF box = MatF(boxes).colRange(0, 4).clone();
    MatF points(1, 68);
    for (int i = 0; i < 34; ++i) {
      const int k = i % 17;
      points(2 * i) = k == 16 ? box(2) : box(0) + (box(2) - box(0)) * static_cast<float>(k) / 16;
      points(2 * i + 1) = i < 17 ? box(1) : box(3);
    }
    out["bbox"] = box;
    out["pt_tavlix_tracker"] = points;
    out["pt_right_eye"] = (MatF(1, 2) << box(0), box(1));
    return true;
  }

 private:
  ScriptedDetector detector_;
};

inline const bool kScriptedFaceTrackerRegistered =
    RegisterMapper("ScriptedFaceTracker", CreateMapperInstance<ScriptedFaceTracker>);

// The tracker configuration, reading `input`.
inline std::string SingleTracker(const std::string& input = "gray_frames") {
  return R"({"tracker": {"type": "ScriptedFaceTracker",
    "params": {"face_det_config": {"min_size_width": 0, "min_size_height": 0,
                                   "min_size_ratio": -1.0}},
    "io": {"input": ")" +
         input + R"(", "output": "pt_tavlix_tracker", "output": "pt_right_eye",
           "output": "bbox"}}})";
}

class SingleFaceData : public EngineData {
 public:
  SingleFaceData() { Write("tracker", "single.json", SingleTracker()); }

  IntegrationLayerParams Params() const {
    IntegrationLayerParams params = EngineData::Params();
    params.single_tracker_config = "single";
    return params;
  }
};

// Has the tracker's detector report `patches`, in their order, on the frame at `ms`.
inline void ScriptFaces(int ms, const std::vector<Patch>& patches) {
  VecF& boxes = ScriptedDetector::script[ms];
  boxes.clear();
  for (const Patch& patch : patches) {
    const VecF corners = Corners(patch.rect);
    boxes.insert(boxes.end(), corners.begin(), corners.end());
  }
}

// Pushes a frame at `seconds` showing `patches`, with `channels` 1 (gray), 3 (BGR) or 4 (BGRA),
// on which the tracker's detector reports the patches.
inline bool ShowFace(TavlixFace& engine, float seconds, const std::vector<Patch>& patches,
                     int channels = 1) {
  // A time the engine refuses has no millisecond to script.
  if (const std::optional<int> ms = FrameMilliseconds(seconds)) ScriptFaces(*ms, patches);
  cv::Mat frame = DrawFrame(patches);
  if (channels == 3) cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
  if (channels == 4) cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGRA);
  return engine.PushFrame(frame, seconds);
}

// A still image showing `patches`.
inline bool ShowImage(TavlixFace& engine, const std::vector<Patch>& patches) {
  ScriptFaces(0, patches);
  return engine.ProcessImage(DrawFrame(patches));
}

}  // namespace tavlix::testing
