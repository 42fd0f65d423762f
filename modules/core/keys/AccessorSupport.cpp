/*
 * Turns matrix elements and parameter values into the floats, ints and points that the operators
 * compute with, refusing an empty matrix or an out-of-range int where a single value is needed.
 */
#include "core/keys/AccessorSupport.h"

#include <cmath>
#include <limits>

#include "utils/errors.h"

namespace tavlix {

MatF ToFloat(const cv::Mat& m) {
  if (m.type() == CV_32FC1 || m.empty()) return MatF(m);
  cv::Mat converted;
  // The conversion keeps the channels; reshape then turns 1 x 4 with two channels into 1 x 8.
  m.convertTo(converted, CV_32F);
  return MatF(converted.reshape(1));
}

float FirstElementAsFloat(const cv::Mat& m) {
  if (m.empty()) TAVLIX_THROW(RuntimeError, "Element requested from an empty matrix");
  // A 1 x 1 header on the first element, read only.
  const cv::Mat first(1, 1, m.depth(), const_cast<uchar*>(m.data));
  cv::Mat value;
  first.convertTo(value, CV_32F);
  return value.at<float>(0);
}

template <typename T>
T Parameter(const PTree& params, const std::string& key) {
  return params.get<T>(key);
}

// The template body is visible here alone, so a further type needs its own line or linking fails.
template float Parameter<float>(const PTree&, const std::string&);
template int Parameter<int>(const PTree&, const std::string&);
template unsigned Parameter<unsigned>(const PTree&, const std::string&);
template bool Parameter<bool>(const PTree&, const std::string&);

float FloatParameter(const PTree& params, const std::string& key, float fallback) {
  return params.get<float>(key, fallback);
}

cv::Point2f RotationCentre(const cv::Size& size) {
  const int half_width = size.width / 2;
  const int half_height = size.height / 2;
  return {static_cast<float>(half_width), static_cast<float>(half_height)};
}

int TruncateToInt(double value) {
  const double truncated = std::trunc(value);
  // The negated test also catches NaN, and truncating first lets 2147483647.5 pass as 2147483647.
  if (!(truncated >= std::numeric_limits<int>::min() &&
        truncated <= std::numeric_limits<int>::max())) {
    TAVLIX_THROW(RuntimeError, "Value out of the integer range: ", value);
  }
  return static_cast<int>(truncated);
}

}  // namespace tavlix
