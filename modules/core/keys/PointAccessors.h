// Feature-key operators on point rows and box rows.
//
// A point row is 1 x 2P floats x0, y0, x1, y1, ... (pixels); over several frames the rows are
// stacked. A box row is x0, y0, x1, y1. A parameter row is 3 or 7 floats from the affine-parameter
// mappers: columns 0 and 1 are the horizontal and vertical scale factors, columns 3 to 6 a box in
// pixels whose corner (columns 3 and 4) is the origin of the reference frame.
//
//   {"operator": {"name": "SubsetPoint", "inputs": "landmarks", "params": "16,19,22"}}
//   {"operator": {"name": "ChangeRef", "inputs": "landmarks", "inputs": "warp_params"}}
#pragma once

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// Points into the reference frame of the parameter rows (one per point row): (points - origin) x
// scale with 7 parameters, points x scale otherwise.
cv::Mat ChangeRefAccessor(const VecMat& inputs);

// The inverse of ChangeRef: points / scale (+ origin with 7 parameters). A zero scale gives 0.
cv::Mat InvChangeRefAccessor(const VecMat& inputs);

// 1 x 4 float: the smallest x, the smallest y, the largest x and the largest y of one point row.
cv::Mat MinMaxAccessor(const VecMat& inputs);

// Moves every point by one step of `magnitude` in one of eight directions, or grows or shrinks a
// box by it. `angle`: 0 none; 1 right, 2 right and up, 3 up, 4 left and up, 5 left, 6 left and
// down, 7 down, 8 right and down (image axes: y grows downwards); a negative angle left and up;
// 9 grows a box, 10 shrinks it. Each 11 above that halves the magnitude (13 is direction 2 at half
// the magnitude). Angles above 8 need 4 columns (a box or two points).
// params: {"magnitude": float, "angle": int}
class DisplacementPointAccessor {
 public:
  explicit DisplacementPointAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float magnitude_;
  int angle_;
};

// The listed points of every point row, in list order: N x 2K floats. Every number must name a
// point of the row. params: the node's own text, a comma-separated list of point numbers.
class SubsetPointAccessor {
 public:
  explicit SubsetPointAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  VecI points_;
};

// One frame's point row (first input) carried along with the transformation of its image (second
// input, only its size is read), as TransformImage does it: with "indx", mirrored left to right and
// renumbered so that new point i is old point indx[i] (a mirror swaps the sides of a face); then
// rotated by `rotation` degrees about (cols / 2, rows / 2) in whole pixels.
// params: {"rotation": float, "indx": "comma-separated point numbers, one per point" (optional)}
class TransformPointsAccessor {
 public:
  explicit TransformPointsAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float rotation_;
  VecI indx_;  // empty: no mirror
};

}  // namespace tavlix
