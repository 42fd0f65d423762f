// Landmark rows for tests: points as the one 1 x 2N float row x0, y0, x1, y1, ... that the
// geometry tools take.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix::testing {

inline MatF Row(const std::vector<cv::Point2f>& points) {
  MatF row(1, 2 * static_cast<int>(points.size()));
  for (std::size_t i = 0; i < points.size(); ++i) {
    row(static_cast<int>(2 * i)) = points[i].x;
    row(static_cast<int>(2 * i + 1)) = points[i].y;
  }
  return row;
}

}  // namespace tavlix::testing
