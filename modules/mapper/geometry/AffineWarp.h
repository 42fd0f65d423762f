// Normalises a face by one affine transform: the three tracked points "src_points" (two eyes, then
// a point off their line) land on the three "dest_points" of a "width" x "height" output image.
// Bicubic interpolation; pixels from outside the frame are 0.
//
//   {"type": "AffineWarp",
//    "params": {"width": 64, "height": 64, "dest_points": "12 16 52 16 32 44"},
//    "io": {"input": {"frame": "gray", "src_points": "eye_r", "src_points": "eye_l",
//                     "src_points": "mouth_top"},
//           "output": "face"}}
//
// "dest_points" holds x0 y0 x1 y1 x2 y2 separated by spaces; when none exceeds 1 they are fractions
// of the output size. With "simple_resize" (default false) the eye line is made level instead and
// the axes scaled apart: x so that the eyes lie as far apart as their destinations, y so that the
// third point lies as far from the eyes' midpoint as its destination. That mode needs the two eye
// destinations at the same height.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class AffineWarp : public StaticMapperOneOutput {
 public:
  inline static const std::string PARAM_WIDTH = "width";
  inline static const std::string PARAM_HEIGHT = "height";
  inline static const std::string PARAM_SIMPLE_RESIZE = "simple_resize";
  inline static const std::string PARAM_DEST_POINTS = "dest_points";
  inline static const std::string INPUT_FRAME = "frame";
  inline static const std::string INPUT_SRC_POINTS = "src_points";
  static constexpr int NB_POINTS = 3;

  explicit AffineWarp(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // "frame" names one feature; "src_points" repeats, naming exactly three 1 x 2 float points.
  void SetInput(const PTree& io) override;
  // The warped frame; a missing frame or point raises RuntimeError.
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

  // The eye-aligned transform: s[0] lands on d[0], the s[0]-s[1] line becomes horizontal, x is
  // scaled by |d1 - d0| / |s1 - s0| and y by the distance of the third point from the eyes'
  // midpoint. Raises NotImplementedError unless d[0] and d[1] have the same height.
  static cv::Mat EyeAlignedTransform(const cv::Point2f s[NB_POINTS],
                                     const cv::Point2f d[NB_POINTS]);

 private:
  bool simple_resize_;
  cv::Point2f dst_[NB_POINTS];
  int width_;
  int height_;
  std::string frame_name_;
  VecS src_names_;
};

}  // namespace tavlix
