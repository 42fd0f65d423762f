// The landmark tracker: follows one face from frame to frame and places its 34 landmarks.
//
//   {"type": "DynamicTracker",
//    "params": {"th_confidence": 0.2, "confidence_fd_path": "cascades/face_alt.xml",
//               "detector_path": "tracker/quorvel0.83", "pose3d_path": "face_model_3d.bin",
//               "nb_pca_components": 0},
//    "io": {"input": {"gray_frames": "gray_frames", "bounding box": "bounding box"},
//           "output": {"all_points": "pt_tavlix_tracker", "confidence": "confidence",
//                      "bbox": "bbox", "roll": "roll", "rotation": "rotation"}}}
//
// The points come from the "Detector" chain, a configuration file of real-time mappers found in
// "detector_path" (Detector.json, else Detector.conf). The chain runs on a private series whose
// frame is the input frame turned by the roll found so far, so that it always sees an upright face.
// It must write the landmark row "pt_prediction_all" (at least 34 points), its own confidence
// "confidence_lr", and, in one of its records, the box "new_bbox" from the landmarks; that record's
// mapper must be a row mapper, which the tracker also runs on the landmarks after a roll update.
// On the first frame after a reset the chain gets the input box ("bounding box" of the face
// series, the detector's box); later it gets its own box of the frame before.
//
// Per frame, around the chain:
//   - roll: the slope between the mean points of the two face halves; beyond 5 degrees it is added
//     to the roll and the frame and points are turned by it at once;
//   - a box that leaves the frame (an edge within 10 pixels of the border on the wrong side) or
//     whose diagonal exceeds the frame's larger side ends the track, and so does an empty crop;
//   - confidence: face-likeness score of the crop (a one-window cascade), the chain's confidence
//     and the yaw, combined per frame; the track ends when the mean of the last 500 ms (at most 30
//     frames) falls below "th_confidence", or one frame below "th_confidence" - 5, or either is
//     not a number, as also a roll estimate that is not a number;
//   - head pose by Pose3D on the chain's points (model "pose3d_path", jaw choice on).
// An ended track resets the tracker and reports nothing for the frame.
//
// Outputs ("all_points" and "confidence" required; every point and box in input-frame pixels):
//   "all_points"         1 x 68 landmark row
//   "pt_eye_outer_r", "pt_eye_outer_l", "pt_mouth_center_top"   1 x 2: points 16, 19, 22
//   "bbox"               1 x 4 [x0, y0, x1, y1]
//   "confidence"         1 x 1 mean confidence; "confidence_lr", "confidence_fd" its parts
//   "confidence_angle"   1 x 1 Pose3D's first angle, of the face as the chain saw it, degrees
//   "roll"               1 x 1 the roll after this frame's update, degrees
//   "rotation"           1 x 3 Pose3D's angles, the first plus the roll the frame was turned by
//   "mat_rot", "src_warp", "dest_warp"   Pose3D's rotation matrix and warp point sets
//
// Versions: a "detector_path" containing "quorvel0.81" is version 1, "quorvel0.82" or "quorvel0.83"
// version 2 (case ignored). Version 1's "bbox", when it is an output, moves the box by the roll
// before this frame's update, and the moved box becomes the next frame's chain box: models trained
// on that version expect it.
//
// A copy (CloneShared) has its own chain and series and shares the Pose3D model and the scorer's
// cascade; it starts reset.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/RowSampleMapper.h"
#include "core/base/StaticMapper.h"
#include "core/keys/TSKey.h"
#include "core/series/RTTimeSeries.h"
#include "mapper/tracking/ViolaJones.h"
#include "utils/types.h"

namespace tavlix {

// Names inside the tracker and between it and the engine.
class TrackerInternals {
 public:
  inline static const std::string INT_INPUT_GRAY_FRAME = "gray_frames";
  inline static const std::string INT_INPUT_BGR_FRAME = "bgr_frames";
  inline static const std::string INT_INPUT_BBOX = "bounding box";
  inline static const std::string INT_OUTPUT_CONFIDENCE = "confidence";
  inline static const std::string INT_OUTPUT_FD_CONFIDENCE = "fd_confidence";
  inline static const std::string INT_OUTPUT_PRED_PT = "pt_prediction_all";
  inline static const std::string INT_OUTPUT_PRED_BBOX = "new_bbox";
  inline static const std::string INT_OUTPUT_TRANSFORM = "par_trans";  // read by nothing
  static constexpr float CONFIDENCE_INITIAL = 1000.0f;                 // read by nothing

  // The landmarks of either half of the face, for the roll estimate.
  inline static const VecI RIGHT_HALF = {0, 1, 5, 6, 7, 13, 16, 17, 20, 21, 27, 30, 31};
  inline static const VecI LEFT_HALF = {3, 4, 8, 9, 10, 15, 18, 19, 23, 24, 25, 32, 33};
};

// Parameter and output keys of the trackers.
class TrackerExternals {
 public:
  inline static const std::string PARAM_DETECTOR_JSON_PATH = "detector_path";
  inline static const std::string PARAM_CONFIDENCE_FD_PATH = "confidence_fd_path";
  inline static const std::string PARAM_CONFIDENCE = "th_confidence";
  inline static const std::string PARAM_TIME_FD_MSEC = "time_fd";
  inline static const std::string PARAM_BBOX_FRICTION = "bbox_friction";  // read by nothing

  inline static const std::string OUTPUT_ALL_POINTS = "all_points";
  inline static const std::string OUTPUT_EYE_OUTER_L = "pt_eye_outer_l";
  inline static const std::string OUTPUT_EYE_OUTER_R = "pt_eye_outer_r";
  inline static const std::string OUTPUT_MOUTH_CENTER_TOP = "pt_mouth_center_top";
  inline static const std::string OUTPUT_BBOX = "bbox";
  inline static const std::string OUTPUT_CONFIDENCE = "confidence";
  inline static const std::string OUTPUT_CONFIDENCE_LR = "confidence_lr";
  inline static const std::string OUTPUT_CONFIDENCE_FD = "confidence_fd";
  inline static const std::string OUTPUT_CONFIDENCE_ANGLE = "confidence_angle";
  inline static const std::string OUTPUT_HEAD_ANGLE_ROLL = "roll";
};

class DynamicTracker : public StaticMapper, public TrackerExternals, public TrackerInternals {
 public:
  inline static const std::string PATH_STATIC = "Detector";
  inline static const std::string PARAM_POSE3D_PATH = "pose3d_path";
  inline static const std::string PARAM_NB_PCA_COMPONENTS = "nb_pca_components";
  inline static const std::string DEFAULT_POSE3D_PATH = "data/face_model_3d.bin";
  inline static const VecI SUBSET_PTS_FACE_DETECTOR = {0,  4,  11, 16,
                                                       17, 18, 22};  // read by nothing

  // The outputs that Pose3D and the io record name, besides the tracker's own.
  inline static const std::string OUTPUT_SRC_WARP = "src_warp";
  inline static const std::string OUTPUT_DEST_WARP = "dest_warp";
  inline static const std::string OUTPUT_ROTATION = "rotation";
  inline static const std::string OUTPUT_MAT_ROT = "mat_rot";

  // Frames kept per feature of the private series, and confidences kept for the mean.
  static constexpr unsigned kSeriesCapacity = 2;
  static constexpr unsigned kConfidenceCapacity = 30;
  // Mean confidence: values less than this many milliseconds older than the newest one.
  static constexpr int kConfidenceWindowMsec = 500;
  // A single frame may fall this far below "th_confidence".
  static constexpr float kLowConfidenceMargin = 5.0f;
  // Roll changes up to this many degrees are left to the chain.
  static constexpr float kRollStep = 5.0f;
  // A box edge must stay this many pixels inside the frame.
  static constexpr float kBorder = 10.0f;

  // Errors: "th_confidence", "confidence_fd_path" or "detector_path" absent: the property tree's
  // missing-path error; no Detector file: FileError; a path of no known version, or no record
  // writing "new_bbox": RuntimeError; a record that does not run frame by frame, or a box record
  // that is not a row mapper: ConfigurationError (each of ours logged first); the errors of the
  // cascade, of the chain's mappers and of Pose3D pass through. Other keys are ignored.
  explicit DynamicTracker(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // "gray_frames" required (the property tree's error); "bounding box" defaults to the feature of
  // that name.
  void SetInput(const PTree& io) override;
  // The outputs above; "all_points" and "confidence" required (the property tree's error), any
  // other key: ConfigurationError. Also names Pose3D's io, on the shared Pose3D.
  void SetOutput(const PTree& io) override;
  void Reset() override { ResetTracker(); }
  // One frame, in time order after the previous one. False when the track ended: the tracker has
  // then been reset and `out` is left empty. The input box is read only on the first frame after a
  // reset (the series' lookup error when it is absent then). A frame that raises an error (a
  // feature that the chain or Pose3D did not write, say) resets the tracker too, then passes the
  // error on.
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;

  // Roll 0, an empty private series, and the next frame starts from the input box.
  void ResetTracker();

  bool needs_detection() const { return needs_detection_; }
  float roll() const { return roll_; }
  int version() const { return version_; }

 private:
  void LoadChain(const BoostPath& detector_dir);
  bool TrackFrame(const TimeSeries& series, int position, MapKeyMat& out);
  void RunChain();
  // Degrees between the halves' mean points; NaN when they coincide.
  float EstimateRoll() const;
  // The crop (a view of `frame`) that the box covers; empty when it covers no pixel.
  static cv::Mat FaceCrop(const cv::Mat& frame, const MatF& box);
  // The mean of the confidences of the last kConfidenceWindowMsec, newest included.
  float MeanConfidence() const;
  // The newest sample of the private series' feature `name`.
  cv::Mat Newest(const std::string& name) const;
  // The outputs of a tracked frame. Version 1 moves `box`, which the private series holds, in
  // place.
  void WriteOutputs(const MatF& all_points, const MatF& angles, float roll_before,
                    const cv::Point2f& centre, MatF& box, MapKeyMat& out) const;

  float th_confidence_ = 0;
  float th_confidence_low_ = 0;
  RTTimeSeries internal_series_{kSeriesCapacity};
  float roll_ = 0;
  bool needs_detection_ = true;
  int version_ = 0;
  // Output names; empty when not configured.
  std::string out_all_points_;
  std::string out_eye_outer_l_;
  std::string out_eye_outer_r_;
  std::string out_mouth_center_top_;
  std::string out_confidence_;
  std::string out_confidence_lr_;
  std::string out_confidence_fd_;
  std::string out_confidence_angle_;
  std::string out_bbox_;
  std::string out_roll_;
  std::string out_src_warp_;
  std::string out_dest_warp_;
  std::string out_rotation_;
  std::string out_mat_rot_;
  TSKey in_bbox_{INT_INPUT_BBOX};
  TSKey in_gray_;
  std::shared_ptr<RTMapper> pose_;
  ViolaJonesConfidence fd_scorer_;
  std::shared_ptr<RowSampleMapper> bbox_mapper_;
  std::vector<std::shared_ptr<RTMapper>> internal_mappers_;
  std::vector<VecS> internal_outputs_;
};

}  // namespace tavlix
