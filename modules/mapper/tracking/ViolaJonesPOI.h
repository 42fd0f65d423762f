// Face detection with a Haar cascade whose window is placed only at given points of interest: at
// every scale, the one window whose top-left corner is the point (old-layout cascades; any other
// layout searches the whole frame). Reports the largest box.
//
//   {"type": "ViolaJonesPOI",
//    "params": {"cascade_path": "haarcascade_frontalface_alt.xml", "scale_factor": 1.1,
//               "min_size_width": 30, "min_size_height": 30, "min_neighbors": 2},
//    "io": {"input": {"frame": "gray_frames", "poi": "corners", "poi": "more_corners"},
//           "output": {"bbox": "bbox"}}}
//
// Parameters: "cascade_path", or "cascade" when it is absent (one of them required), the others as
// shown, with those defaults.
//
// Inputs: "frame", the 8-bit gray frame; "poi", one or more keys (the key repeats) of point
// matrices: one point per row, x and y in frame pixels in its first two values, rounded to the
// nearest pixel. Points with no rows at all search the whole frame. A point that is not a number or
// beyond the range of pixel coordinates has no window and is left out.
//
// Output, written only when a face is found: "bbox", 1 x 4 float [x0, y0, x1, y1] of the largest
// box (the first found on a tie).
//
// Errors: those of ViolaJones for the cascade and the parameters (message "Unexpected key(s) in
// ViolaJonesPOI initialization: "); no "poi" input raises ConfigurationError "No keypoints given
// for ViolaJones at POI"; a point matrix with rows of fewer than two values raises RuntimeError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "core/keys/TSKey.h"
#include "cvext/CascadeClassifierAtPOI.h"
#include "utils/types.h"

namespace tavlix {

class ViolaJonesPOI : public StaticMapper {
 public:
  inline static const std::string INPUT_FRAME = "frame";
  inline static const std::string INPUT_POI = "poi";
  inline static const std::string OUTPUT_BBOX = "bbox";
  inline static const std::string PARAM_CASCADE = "cascade";

  explicit ViolaJonesPOI(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // "frame" (the property tree's missing-node error when absent) and every "poi", in order.
  void SetInput(const PTree& io) override;
  // "bbox" is required.
  void SetOutput(const PTree& io) override;
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;

  // Detects on `frame` with windows at `points` (every window when empty); false when nothing is
  // found.
  bool detectFaces(const cv::Mat& frame, const std::vector<cv::Point>& points, MapKeyMat& out);

 private:
  CascadeClassifierAtPOI cascade_;
  std::string out_bbox_;
  float scale_factor_ = 1.1f;
  int min_neighbors_ = 2;
  cv::Size min_size_;
  std::vector<TSKey> poi_keys_;
  TSKey frame_key_;
};

}  // namespace tavlix
