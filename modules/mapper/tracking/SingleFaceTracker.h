// Follows one face with a detector of its own, for a pipeline without the engine's detection: the
// face detector runs while there is no face, at most once per "time_fd" milliseconds, and the
// landmark tracker (DynamicTracker) takes over from the box it finds until the track ends.
//
//   {"type": "SingleFaceTracker",
//    "params": {"face_det_config": {"cascade_path": "haarcascade_frontalface_alt.xml",
//                                   "min_size_ratio": 0.2},
//               "time_fd": 400,
//               "th_confidence": 0.2, "detector_path": "tracker/quorvel0.83"},
//    "io": {"input": {"gray_frames": "gray_frames"},
//           "output": {"fd_bbox": "bounding box", "all_points": "pt_tavlix_tracker",
//                      "confidence": "confidence", "bbox": "bbox"}}}
//
// "face_det_config" (required) configures the ViolaJones detector, which reads the tracker's gray
// frame; "time_fd" defaults to 400 ms. Every other parameter goes to the landmark tracker, whose
// face-likeness cascade ("confidence_fd_path") defaults to the detector's. The output "fd_bbox"
// (default "bounding box") names the feature into which the detector writes its box and from
// which the landmark tracker starts; the other inputs and outputs are the landmark tracker's.
// Frames without a track and without a detection due report nothing.
#pragma once

#include <memory>
#include <string>

#include "core/base/Mapper.h"
#include "mapper/tracking/Tracker.h"
#include "mapper/tracking/ViolaJones.h"
#include "utils/types.h"

namespace tavlix {

class SingleFaceTracker : public RTMapper, public TrackerExternals, public TrackerInternals {
 public:
  inline static const std::string PARAM_FACE_DET_CONFIG = "face_det_config";
  inline static const std::string OUTPUT_FD_BBOX = "fd_bbox";
  static constexpr int kDefaultTimeFdMsec = 400;

  // The errors of the detector's and the landmark tracker's construction pass through; a missing
  // "face_det_config" raises the property tree's missing-path error.
  explicit SingleFaceTracker(const MapperParams& params);

  using Mapper::Apply;
  // From a reset, over the positions in order, storing each output at its position as the
  // per-element mappers do: the detector when due, then the landmark tracker.
  void Apply(TimeSeries& series, const Indexes& indexes) override;
  std::shared_ptr<Mapper> CloneShared() override;
  void SetInput(const PTree& io) override;
  void SetOutput(const PTree& io) override;
  bool ApplyLastElement(RTTimeSeries& series) override;
  // The landmark tracker is reset, and the next frame attempts a detection.
  void Reset() override;

 private:
  // Whether a detection is due at `timestamp`; it is then counted as attempted.
  bool DetectionDue(int timestamp);

  int time_fd_;
  std::shared_ptr<DynamicTracker> tracker_;
  ViolaJones detector_;
  int last_fd_time_;
  std::string fd_bbox_name_ = INT_INPUT_BBOX;
};

}  // namespace tavlix
