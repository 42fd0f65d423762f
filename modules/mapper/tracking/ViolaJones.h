// Face detection with a Haar cascade.
//
// ViolaJones scans a whole 8-bit gray frame at every scale and reports the largest face box, or
// every box, and optionally how face-like the best window was:
//
//   {"type": "ViolaJones",
//    "params": {"cascade_path": "haarcascade_frontalface_alt.xml", "scale_factor": 1.1,
//               "min_size_ratio": 0.2, "min_neighbors": 2, "multi_faces": false},
//    "io": {"input": "gray_frames", "output": {"bbox": "bounding box", "confidence": "fd_conf"}}}
//
// Parameters: "cascade_path" (required), "scale_factor" (1.1), "min_size_ratio" (-1: not used;
// else the smallest window side is that share of the frame's shorter side), "min_size_width" and
// "min_size_height" (50 each, read only without a ratio), "min_neighbors" (2; 0: no grouping),
// "multi_faces" (false, also when the text is not a boolean).
//
// Outputs, written only when a face is found:
//   "bbox"        1 x 4 float [x0, y0, x1, y1] of the largest box (the first found on a tie); with
//                 "multi_faces", 1 x 4n: that box first, then every other box in the order found
//   "confidence"  optional; 1 x 1 float. Old-layout cascade: the largest last-stage sum among the
//                 windows that passed the cascade. Other layouts: the largest weight that the
//                 library's detection with levels reports, per group (per window with
//                 "min_neighbors" 0); this takes a second scan of the frame.
// Asking for the confidence does not change the boxes.
//
// ViolaJonesConfidence scores one face crop for the landmark tracker: the crop is scaled to the
// cascade's window plus one pixel, and the single window at its corner is evaluated. It is not
// registered; the tracker builds it from {"cascade_path": ...} and sets its io with SetOutput
// alone: {"output": {"confidence": "fd_confidence"}}.
//
// Errors: a cascade that cannot be read raises RuntimeError "Error loading the cascade <path> for
// Viola Jones detector"; unknown parameters raise ConfigurationError "Unexpected key(s) in
// ViolaJones initialization: " (or "... ViolaJonesConfidence ...") and the keys; a missing
// "cascade_path" or output name raises the property tree's missing-node error; a frame that is not
// 8-bit single-channel raises the image library's error.
//
// Copies share the loaded cascade and may detect on different threads at the same time; one object
// is used by one thread at a time (a ratio rewrites the minimum size on every call).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "cvext/CascadeClassifierAtPOI.h"
#include "utils/types.h"

namespace tavlix {

// The cascade of a face detector; RuntimeError "Error loading the cascade <path> for Viola Jones
// detector" when it cannot be read.
CascadeClassifierAtPOI LoadFaceCascade(const BoostPath& path);

// The "bbox" row of detected boxes: [x0, y0, x1, y1] of the largest (the first on a tie), then,
// with `every_box`, of every other box in order. Empty when there is no box.
MatF BoxRow(const std::vector<cv::Rect>& boxes, bool every_box);

class ViolaJones : public StaticMapperOneInput {
 public:
  inline static const std::string OUTPUT_BBOX = "bbox";
  inline static const std::string OUTPUT_CONFIDENCE = "confidence";
  inline static const std::string PARAM_CASCADE_PATH = "cascade_path";
  inline static const std::string PARAM_MIN_SIZE_RATIO = "min_size_ratio";
  inline static const std::string PARAM_MIN_SIZE_WIDTH = "min_size_width";
  inline static const std::string PARAM_MIN_SIZE_HEIGHT = "min_size_height";
  inline static const std::string PARAM_MIN_NEIGHBORS = "min_neighbors";
  inline static const std::string PARAM_SCALE_FACTOR = "scale_factor";
  inline static const std::string PARAM_ENABLE_MULTIFACE = "multi_faces";

  // Detection mode of the cascade: the frame is scaled, not the window.
  static constexpr int kScaleImage = 2;
  static constexpr float kNoRatio = -1;

  explicit ViolaJones(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // "bbox" is required; "confidence" is optional and switches the confidence on.
  void SetOutput(const PTree& io) override;
  // False, and nothing in `out`, when no face is found.
  bool ApplyOneElement(const cv::Mat& frame, MapKeyMat& out) override;

 protected:
  cv::Size window_size() const { return cascade_.getOriginalWindowSize(); }

  CascadeClassifierAtPOI cascade_;
  std::string out_bbox_;
  std::string out_confidence_;
  float scale_factor_ = 1.1f;
  int min_neighbors_ = 2;
  cv::Size min_size_;
  float min_size_ratio_ = kNoRatio;
  bool use_ratio_ = false;
  bool multi_faces_ = false;
  bool want_confidence_ = false;

 private:
  // The boxes of an old-layout cascade, and the largest last-stage sum of the windows that passed.
  void DetectOldLayoutWithConfidence(const cv::Mat& equalized, std::vector<cv::Rect>& boxes,
                                     float& confidence) const;
  // The largest weight of the library's detection with levels, 0 when it finds nothing.
  float LibraryConfidence(const cv::Mat& equalized) const;
};

// Face-likeness of one crop, any size and aspect; see the file comment.
//
// Parameters: "cascade_path" only. The score is the last-stage sum the window reached (old-layout
// cascades), so it is given whether or not the window passed; the result says whether it did.
class ViolaJonesConfidence : public ViolaJones {
 public:
  // The corner of the scaled crop: the one window evaluated.
  inline static const std::vector<cv::Point> ORIGIN_ = {cv::Point(0, 0)};
  static constexpr float kSingleScale = 100;

  explicit ViolaJonesConfidence(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // "confidence" is required; nothing else is read.
  void SetOutput(const PTree& io) override;
  // Writes "confidence" (1 x 1 float) whatever the result; true only when the window passed the
  // cascade. A new-layout cascade reports no score for a window it rejects: 0 then. `crop` is
  // 8-bit gray and is not changed; an empty one raises RuntimeError.
  bool ApplyOneElement(const cv::Mat& crop, MapKeyMat& out) override;

 private:
  cv::Size target_size_;
  int target_area_ = 0;
  float target_aspect_ = 1;
};

}  // namespace tavlix
