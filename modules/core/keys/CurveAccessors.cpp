/*
 * Applies a scalar response curve to every element of a single input. Each class reads its curve
 * parameters in the constructor, and its call operator passes a small lambda to MapElements, which
 * makes the float copy and overwrites it element by element. The piecewise linear curve also
 * checks its points and prepares segment differences up front, so evaluation relies on those
 * checks.
 */
#include "core/keys/CurveAccessors.h"

#include <cmath>
#include <cstddef>

#include "core/keys/AccessorSupport.h"
#include "utils/errors.h"
#include "utils/ptree_utils.h"

namespace tavlix {

namespace {

// A float copy of the input, channels kept, with every element (every channel) replaced by f(it).
template <typename F>
cv::Mat MapElements(const cv::Mat& input, F f) {
  cv::Mat out;
  // convertTo copies even when the input is already float, so the in-place loop below leaves the
  // caller's matrix unchanged.
  input.convertTo(out, CV_32F);
  MatF elements(out.reshape(1));  // shares out's pixels
  for (float& x : elements) x = f(x);
  return out;
}

}  // namespace

SigmoidAccessor::SigmoidAccessor(const PTree& params)
    : midpoint_(Parameter<float>(params, "midpoint_")),
      decay_(Parameter<float>(params, "decay_")) {}

cv::Mat SigmoidAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) TAVLIX_THROW(RuntimeError, "Wrong number of inputs for Sigmoid accessor");
  // The lambda captures this and must not outlive the call; MapElements is done with it on return.
  // With midpoint_ 50 and decay_ 10, x = 50 gives 0.5 and x = 60 about 0.73.
  return MapElements(
      inputs[0], [this](float x) { return 1.0f / (1.0f + std::exp(-(x - midpoint_) / decay_)); });
}

PiecewiseSigmoidAccessor::PiecewiseSigmoidAccessor(const PTree& params)
    : midpoint_(Parameter<float>(params, "midpoint_")),
      output_midpoint_(Parameter<float>(params, "output_midpoint_")),
      upper_decay_(Parameter<float>(params, "upper_decay_")),
      lower_decay_(Parameter<float>(params, "lower_decay_")) {}

cv::Mat PiecewiseSigmoidAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for PiecewiseSigmoid accessor");
  }
  // Both branches meet at the midpoint: for d = 0 the upper one is (2o - 1) + (1 - o) = o and the
  // lower one 2o / 2 = o. With positive decays the curve runs from 0 through o to 1.
  return MapElements(inputs[0], [this](float x) {
    const float o = output_midpoint_;
    const float d = x - midpoint_;
    return x > midpoint_ ? (2 * o - 1) + 2 * (1 - o) / (1 + std::exp(-d / upper_decay_))
                         : 2 * o / (1 + std::exp(-d / lower_decay_));
  });
}

PiecewiseLinearAccessor::PiecewiseLinearAccessor(const PTree& params)
    : x_(ValuesFromIdenticalKey<float>(params, "x_")),
      y_(ValuesFromIdenticalKey<float>(params, "y_")) {
  // The loop below indexes y_ by positions in x_, so the sizes must match first.
  if (x_.size() != y_.size()) {
    TAVLIX_THROW(ConfigurationError, "Inconsistent number of values provided: x_ = ", x_.size(),
                 " y_ = ", y_.size());
  }
  if (x_.size() < 2) {
    TAVLIX_THROW(ConfigurationError,
                 "PiecewiseLinear accessor requires at least 2 reference values.");
  }
  for (std::size_t k = 0; k + 1 < x_.size(); ++k) {
    // Written so that a NaN fails too.
    if (!(x_[k] < x_[k + 1])) {
      TAVLIX_THROW(ConfigurationError,
                   "PiecewiseLinear accessor requires monotonically increasing values");
    }
    // The strict increase just checked keeps dx_ above zero, and the call operator divides by it.
    dx_.push_back(x_[k + 1] - x_[k]);
    dy_.push_back(y_[k + 1] - y_[k]);
  }
}

cv::Mat PiecewiseLinearAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for PiecewiseLinear accessor");
  }
  return MapElements(inputs[0], [this](float v) {
    // At least two points are guaranteed, so this unsigned subtraction cannot wrap. For points (0,
    // 0), (10, 100), (30, 0), v = 20 moves to segment 1 and gives 10 * -100 / 20 + 100 = 50; v =
    // 40 stays on that last segment and gives -50.
    const std::size_t last_segment = x_.size() - 2;
    std::size_t k = 0;
    while (k < last_segment && !(x_[k + 1] >= v)) ++k;
    return (v - x_[k]) * dy_[k] / dx_[k] + y_[k];
  });
}

HeavisideStepAccessor::HeavisideStepAccessor(const PTree& params)
    : n_(FloatParameter(params, "n", 0.0f)) {}

cv::Mat HeavisideStepAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for HeavisideStep accessor");
  }
  return MapElements(inputs[0], [this](float x) { return x >= n_ ? 1.0f : 0.0f; });
}

}  // namespace tavlix
