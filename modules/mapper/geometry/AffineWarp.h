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
//
// SimiliarityWarp, below, is the two-point form of that mode with one scale for both axes.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

// What the warps of this file share: the output size, read at construction, and the inputs, a
// "frame" feature and a fixed number of repeated "src_points" that name 1 x 2 float points.
class PointWarp : public StaticMapperOneOutput {
 public:
  inline static const std::string PARAM_WIDTH = "width";
  inline static const std::string PARAM_HEIGHT = "height";
  inline static const std::string PARAM_DEST_POINTS = "dest_points";
  inline static const std::string INPUT_FRAME = "frame";
  inline static const std::string INPUT_SRC_POINTS = "src_points";

  // Exactly nb_points "src_points"; another count or another key raises ConfigurationError.
  void SetInput(const PTree& io) override;

 protected:
  // Reads "width" and "height" (ints of at least 1).
  PointWarp(const MapperParams& params, int nb_points);

  int width_;
  int height_;
  std::string frame_name_;
  VecS src_names_;

 private:
  int nb_points_;
};

class AffineWarp : public PointWarp {
 public:
  inline static const std::string PARAM_SIMPLE_RESIZE = "simple_resize";
  static constexpr int NB_POINTS = 3;

  explicit AffineWarp(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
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
};

// Normalises a face from its two eye points alone: the eye line is levelled, both axes are scaled
// by one factor so that the eyes lie as far apart as their destinations, and the first eye lands on
// its destination, in a "width" x "height" image (bicubic, border 0). Not registered: no
// configuration can name it.
//
//   {"params": {"width": 64, "height": 64, "dest_points": "12 16 52 16"},
//    "io": {"input": {"frame": "gray", "src_points": "eye_r", "src_points": "eye_l"},
//           "output": "face"}}
//
// "dest_points" holds x0 y0 x1 y1 in output pixels; both destinations need the same height.
class SimiliarityWarp : public PointWarp {
 public:
  static constexpr int NB_POINTS = 2;

  explicit SimiliarityWarp(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 private:
  cv::Point2f dst_[NB_POINTS];
};

}  // namespace tavlix
