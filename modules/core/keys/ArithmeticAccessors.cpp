/*
 * Computes new matrices from an operator's inputs with OpenCV arithmetic. Operators without
 * parameters are plain functions; the others are small function objects that read their parameters
 * in the constructor and change no state when called. Each one checks the number of inputs before
 * touching them, and the max and min operators share one fold over first elements. Element-wise
 * results stay in the input's depth, so integer data is rounded and saturated.
 */
#include "core/keys/ArithmeticAccessors.h"

#include <algorithm>
#include <functional>
#include <limits>

#include "core/keys/AccessorSupport.h"
#include "utils/errors.h"

namespace tavlix {

namespace {

// The first elements of the inputs folded with `pick`, starting from `start`.
cv::Mat FoldFirstElements(const VecMat& inputs, float start, const char* name,
                          const std::function<float(float, float)>& pick) {
  float result = start;
  for (const cv::Mat& input : inputs) {
    if (input.empty()) TAVLIX_THROW(RuntimeError, "Empty input for ", name, " accessor");
    // The running result must come first: std::max and std::min return their first argument when
    // the comparison fails, so a NaN input is skipped. For MaxOp, the inputs 3, NaN, 7 give 7; if
    // all are NaN, the start value comes back.
    result = pick(result, FirstElementAsFloat(input));
  }
  return MatF(1, 1, result);
}

// Larger and Smaller give the fold a plain function to take, because the overloaded templates
// std::max and std::min cannot be passed by name alone.
float Larger(float a, float b) { return std::max(a, b); }
float Smaller(float a, float b) { return std::min(a, b); }

}  // namespace

cv::Mat IdentityAccessor(const VecMat& inputs) {
  if (inputs.size() != 1)
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for Identity accessor");
  return inputs[0];
}

cv::Mat DiffAccessor(const VecMat& inputs) {
  if (inputs.size() != 2) TAVLIX_THROW(RuntimeError, "Wrong number of inputs for Diff accessor");
  cv::Mat out;
  // No output type is given, so OpenCV refuses inputs of the same shape but different depths.
  cv::subtract(inputs[0], inputs[1], out);
  return out;
}

cv::Mat MultiplyAccessor(const VecMat& inputs) {
  if (inputs.size() != 2) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for Multiply accessor");
  }
  cv::Mat out;
  // Integer products saturate as well: 20 x 20 in 8 bits gives 255, not 400.
  cv::multiply(inputs[0], inputs[1], out);
  return out;
}

cv::Mat ConcatenateAccessor(const VecMat& inputs) {
  if (inputs.empty()) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for Concatenate accessor");
  }
  VecMat parts;
  parts.reserve(inputs.size());
  for (const cv::Mat& input : inputs) {
    if (input.rows != inputs[0].rows) {
      TAVLIX_THROW(RuntimeError, "Inconsistent number of samples encountered.");
    }
    cv::Mat part;
    // hconcat needs equal types, and only the depth is converted here, so the channel counts must
    // already agree. The first input decides the precision: behind an 8-bit first input, 300.6
    // becomes 255.
    input.convertTo(part, inputs[0].depth());
    parts.push_back(part);
  }
  cv::Mat out;
  cv::hconcat(parts, out);
  return out;
}

cv::Mat NegateAccessor(const VecMat& inputs) {
  if (inputs.size() != 1) TAVLIX_THROW(RuntimeError, "Wrong number of inputs for Negate accessor");
  cv::Mat out;
  // Scalar::all covers up to four channels, whereas a bare 100 would apply to the first channel
  // alone. A score of 30 becomes 70.
  cv::subtract(cv::Scalar::all(100), inputs[0], out);
  return out;
}

cv::Mat AbsAccessor(const VecMat& inputs) {
  if (inputs.size() != 1) TAVLIX_THROW(RuntimeError, "Abs accessor expects one input");
  return cv::abs(inputs[0]);
}

cv::Mat NormAccessor(const VecMat& inputs) {
  // The sum of squares runs over all elements and channels, so a row (3, 4) gives 5.
  if (inputs.size() == 1) return MatF(1, 1, static_cast<float>(cv::norm(inputs[0], cv::NORM_L2)));
  if (inputs.size() == 2) {
    // The norm of the true difference: an 8-bit in0 - in1 would saturate first.
    return MatF(1, 1, static_cast<float>(cv::norm(inputs[0], inputs[1], cv::NORM_L2)));
  }
  TAVLIX_THROW(RuntimeError, "Norm accessor expects either one or two inputs");
}

cv::Mat NormalizeAccessor(const VecMat& inputs) {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Normalize accessor expects a single input (", inputs.size(),
                 " provided).");
  }
  // One norm serves the whole matrix, not each row, which is why the registry applies this
  // operator per sample. The float row (3, 4) becomes (0.6, 0.8).
  cv::Mat out = inputs[0] / cv::norm(inputs[0], cv::NORM_L2);
  return out;
}

cv::Mat MaxOpAccessor(const VecMat& inputs) {
  if (inputs.empty()) TAVLIX_THROW(RuntimeError, "Wrong number of inputs for MaxOp accessor");
  return FoldFirstElements(inputs, -std::numeric_limits<float>::infinity(), "MaxOp", Larger);
}

cv::Mat MinOpAccessor(const VecMat& inputs) {
  if (inputs.empty()) TAVLIX_THROW(RuntimeError, "Wrong number of inputs for MinOp accessor");
  return FoldFirstElements(inputs, std::numeric_limits<float>::infinity(), "MinOp", Smaller);
}

cv::Mat MinOpWithThresholdAccessor(const VecMat& inputs) {
  if (inputs.empty()) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for MinOpWithThreshold accessor");
  }
  // Starting the fold at 100 is what sets the cap: 120 and 130 give 100, while 120 and 40 give 40.
  return FoldFirstElements(inputs, 100.0f, "MinOpWithThreshold", Smaller);
}

AddAccessor::AddAccessor(const PTree& params) : scale_(Parameter<float>(params, "scale")) {}

cv::Mat AddAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 2) TAVLIX_THROW(RuntimeError, "Wrong number of inputs for Add accessor");
  cv::Mat out;
  cv::addWeighted(inputs[0], 1.0, inputs[1], scale_, 0.0, out);
  return out;
}

// The trailing underscores belong to the key names in the "params" tree, so renaming them would
// break existing keys.
WeightedSumAccessor::WeightedSumAccessor(const PTree& params)
    : weight1_(Parameter<float>(params, "weight1_")),
      weight2_(Parameter<float>(params, "weight2_")) {}

cv::Mat WeightedSumAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 2) {
    TAVLIX_THROW(RuntimeError, "WeightedSum expects 2 inputs. Number provided: ", inputs.size());
  }
  cv::Mat out;
  // The sum is formed before it is converted to the output depth. With weights 2 and -2, the 8-bit
  // values 200 and 100 give 200; scaling them separately would clip to 255 and 0 first.
  cv::addWeighted(inputs[0], weight1_, inputs[1], weight2_, 0.0, out);
  return out;
}

ScalarAddAccessor::ScalarAddAccessor(const PTree& params)
    : value_(Parameter<float>(params, "value_")) {}

cv::Mat ScalarAddAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "ScalarAdd expects 1 inputs. Number provided: ", inputs.size());
  }
  cv::Mat out;
  cv::add(inputs[0], cv::Scalar::all(value_), out);
  return out;
}

ScalarMultiplyAccessor::ScalarMultiplyAccessor(const PTree& params)
    : weight_(Parameter<float>(params, "weight_")) {}

cv::Mat ScalarMultiplyAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "ScalarMultiply expects 1 inputs. Number provided: ", inputs.size());
  }
  cv::Mat out;
  // The -1 keeps the input's depth, so an 8-bit 100 times 3 ends at 255.
  inputs[0].convertTo(out, -1, weight_);
  return out;
}

// Construction checks only that the bounds fit an int; OpenCV compares them with the column count
// when the operator runs. Bounds 1.9 and 4.2 become 1 and 4 and select columns 1, 2 and 3.
ColRangeAccessor::ColRangeAccessor(const PTree& params)
    : start_(TruncateToInt(Parameter<float>(params, "start_"))),
      end_(TruncateToInt(Parameter<float>(params, "end_"))) {}

cv::Mat ColRangeAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for ColRange accessor");
  }
  // colRange alone is a view on the input's pixels; the clone gives the result its own.
  return inputs[0].colRange(start_, end_).clone();
}

}  // namespace tavlix
