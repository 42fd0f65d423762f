// Small conversions shared by the feature-key operators and the key evaluation.
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// The matrix as single-channel floats: shared when it already is, converted otherwise. The channels
// of a pixel become neighbouring columns, so the element count is kept.
MatF ToFloat(const cv::Mat& m);

// The first element of a non-empty matrix (its first channel), converted to float whatever its
// depth.
float FirstElementAsFloat(const cv::Mat& m);

// The parameter `key` as T: float, int, unsigned or bool. The property tree's missing-path or
// conversion error when it is absent or does not convert.
template <typename T>
T Parameter(const PTree& params, const std::string& key);

// The float parameter `key`, or `fallback` when it is absent or not a number.
float FloatParameter(const PTree& params, const std::string& key, float fallback);

// The point about which TransformImage and TransformPoints rotate an image of `size`: its halves in
// whole pixels, (cols / 2, rows / 2) rounded down.
cv::Point2f RotationCentre(const cv::Size& size);

// A real number from a parameter or a parameter row, truncated toward zero. Throws RuntimeError
// when it is not finite or does not fit an int, so that no conversion goes out of range.
int TruncateToInt(double value);

}  // namespace tavlix
