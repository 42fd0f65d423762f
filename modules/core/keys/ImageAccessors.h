// Feature-key operators on images: crops, resizes, blur, mirror and rotation. All interpolate
// bilinearly.
//
//   {"operator": {"name": "ROI", "inputs": "gray",
//                 "params": {"top_": 10, "left_": 20, "width_": 64, "height_": 48}}}
//   {"operator": {"name": "Resize", "inputs": "gray", "inputs": "warp_params"}}
#pragma once

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// One frame's image resized by a parameter row of 3 or 7 floats, as the affine-parameter mappers
// write them: columns 0 and 1 are the horizontal and vertical factors; with 7 values the image is
// first cut to the box x0, y0, x1, y1 of columns 3 to 6 (pixels, truncated). The new width and
// height must come out within 0.001 of whole numbers.
cv::Mat ResizeAccessor(const VecMat& inputs);

// Gaussian blur with the same sigma in both directions (none when sigma is 0). With three inputs
// the image is first resized by the factors held by the second (width) and third (height).
// params: {"sigma": float}
class GaussianFilteringAccessor {
 public:
  explicit GaussianFilteringAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float sigma_;
};

// A copy of the rectangle of width_ x height_ pixels whose top-left corner is (left_, top_); it
// must lie inside the image. params: {"top_", "width_", "height_": unsigned, "left_": number}
class ROIAccessor {
 public:
  explicit ROIAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  unsigned top_;
  int left_;  // truncated toward zero; a negative one is refused when the key is evaluated
  unsigned width_;
  unsigned height_;
};

// The image resized to width_ x height_ pixels.  params: {"width_", "height_": unsigned}
class FixedResizeAccessor {
 public:
  explicit FixedResizeAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  unsigned width_;
  unsigned height_;
};

// The image resized by the factors scale_x_ (width) and scale_y_ (height).
// params: {"scale_x_", "scale_y_": float}
class FixedRescaleAccessor {
 public:
  explicit FixedRescaleAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float scale_x_;
  float scale_y_;
};

// A copy of one frame's image, mirrored left to right when asked, then rotated by `rotation`
// degrees (counter-clockwise) about (cols / 2, rows / 2) in whole pixels, keeping its size; what
// comes from outside the image is 0.  params: {"mirror": bool, "rotation": float}
class TransformImageAccessor {
 public:
  explicit TransformImageAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  bool mirror_;
  float rotation_;
};

}  // namespace tavlix
