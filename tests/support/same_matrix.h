// Comparing the matrices that a test reads back with those it wrote.
#pragma once

#include <opencv2/core.hpp>

namespace tavlix::testing {

// The same size, type and elements; two empty matrices of one size and type are the same.
inline bool SameMatrix(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() &&
         (a.empty() || cv::norm(a, b, cv::NORM_INF) == 0);
}

}  // namespace tavlix::testing
