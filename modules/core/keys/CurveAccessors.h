// Feature-key operators that map every element through a response curve. All give float results of
// the input's shape.
//
//   {"operator": {"name": "Sigmoid", "inputs": "smile", "params": {"midpoint_": 50, "decay_": 10}}}
//   {"operator": {"name": "PiecewiseLinear", "inputs": "smile",
//                 "params": {"x_": 0, "x_": 10, "y_": 0, "y_": 100}}}
//   {"operator": {"name": "HeavisideStep", "inputs": "smile", "params": {"n": 50}}}
#pragma once

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// 1 / (1 + exp(-(x - midpoint_) / decay_)).  params: {"midpoint_": float, "decay_": float}
class SigmoidAccessor {
 public:
  explicit SigmoidAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float midpoint_;
  float decay_;
};

// A sigmoid whose upper and lower halves have their own decay and which passes through
// output_midpoint_ at midpoint_; with d = x - midpoint_ and o = output_midpoint_:
//   x > midpoint_:  (2o - 1) + 2(1 - o) / (1 + exp(-d / upper_decay_))
//   otherwise:      2o / (1 + exp(-d / lower_decay_))
// params: {"midpoint_", "output_midpoint_", "upper_decay_", "lower_decay_": float}
class PiecewiseSigmoidAccessor {
 public:
  explicit PiecewiseSigmoidAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float midpoint_;
  float output_midpoint_;
  float upper_decay_;
  float lower_decay_;
};

// The polyline through the points (x_[i], y_[i]); values outside the x_ range extrapolate along the
// first or the last segment. params: "x_" and "y_" repeated, one number each, x_ strictly
// increasing, at least two points; anything else is a ConfigurationError.
class PiecewiseLinearAccessor {
 public:
  explicit PiecewiseLinearAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  VecF x_;
  VecF y_;
  VecF dx_;  // x_[k + 1] - x_[k]
  VecF dy_;  // y_[k + 1] - y_[k]
};

// 1 where x >= n, 0 where x < n (and for NaN).  params: {"n": float}, 0 when absent or not a
// number.
class HeavisideStepAccessor {
 public:
  explicit HeavisideStepAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float n_;
};

}  // namespace tavlix
