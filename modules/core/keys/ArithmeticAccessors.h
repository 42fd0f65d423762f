// Feature-key operators that do arithmetic on their inputs, element by element unless stated.
//
// Without parameters ("Diff", "Multiply", "Concatenate", "Negate", "Abs", "Norm", "Normalize",
// "MaxOp", "MinOp", "MinOpWithThreshold"):
//
//   {"operator": {"name": "Diff", "inputs": "a", "inputs": "b"}}
//
// With parameters ("Add", "WeightedSum", "ScalarAdd", "ScalarMultiply", "ColRange"):
//
//   {"operator": {"name": "Add", "inputs": "a", "inputs": "b", "params": {"scale": -0.5}}}
//
// Results keep OpenCV's result type (an 8-bit difference saturates), except where a float is named.
#pragma once

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// One input, returned as it is. In neither registry.
cv::Mat IdentityAccessor(const VecMat& inputs);

// in0 - in1.
cv::Mat DiffAccessor(const VecMat& inputs);

// in0 x in1, element by element.
cv::Mat MultiplyAccessor(const VecMat& inputs);

// The inputs side by side, converted to the type of the first; all must have the same row count.
cv::Mat ConcatenateAccessor(const VecMat& inputs);

// 100 - x, the complement of a score on the 0..100 scale.
cv::Mat NegateAccessor(const VecMat& inputs);

// |x|.
cv::Mat AbsAccessor(const VecMat& inputs);

// 1 x 1 float: the L2 norm of in0, or of in0 - in1.
cv::Mat NormAccessor(const VecMat& inputs);

// x divided by its L2 norm (a zero input gives NaN).
cv::Mat NormalizeAccessor(const VecMat& inputs);

// 1 x 1 float: the largest, or the smallest, of the first elements of the inputs; with the
// threshold, never more than 100.
cv::Mat MaxOpAccessor(const VecMat& inputs);
cv::Mat MinOpAccessor(const VecMat& inputs);
cv::Mat MinOpWithThresholdAccessor(const VecMat& inputs);

// in0 + scale x in1.  params: {"scale": float}
class AddAccessor {
 public:
  explicit AddAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float scale_;
};

// weight1_ x in0 + weight2_ x in1.  params: {"weight1_": float, "weight2_": float}
class WeightedSumAccessor {
 public:
  explicit WeightedSumAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float weight1_;
  float weight2_;
};

// x + value_ on every channel.  params: {"value_": float}
class ScalarAddAccessor {
 public:
  explicit ScalarAddAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float value_;
};

// x x weight_.  params: {"weight_": float}
class ScalarMultiplyAccessor {
 public:
  explicit ScalarMultiplyAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  float weight_;
};

// A copy of the columns start_ .. end_ - 1 of every row. Both bounds are read as reals and
// truncated.  params: {"start_": number, "end_": number}
class ColRangeAccessor {
 public:
  explicit ColRangeAccessor(const PTree& params);
  cv::Mat operator()(const VecMat& inputs) const;

 private:
  int start_;
  int end_;
};

}  // namespace tavlix
