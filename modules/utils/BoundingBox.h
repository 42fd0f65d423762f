// A face box in frame pixels, its overlap ratio with another box, and the matcher that compares a
// new box against the boxes already accepted.
//
// Between mappers a box travels as a 1 x 4 MatF row [x0, y0, x1, y1] (left, top, right, bottom).
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// ceil(v) when v lies more than 0.001 above floor(v); otherwise v + 1, so that a value within 0.001
// above an integer grows by a whole pixel and keeps its fraction.
float RoundBBxEdge(float v);

class BoundingBox {
 public:
  BoundingBox() = default;
  // From a row [x0, y0, x1, y1, ...]: the first four values are read. Raises RuntimeError when the
  // matrix holds fewer.
  explicit BoundingBox(const MatF& row);
  BoundingBox(float x0, float y0, float x1, float y1);
  explicit BoundingBox(const cv::Rect_<int>& rect);
  // The smallest box holding both corners, in either order.
  BoundingBox(const cv::Point2f& a, const cv::Point2f& b);

  // A new 1 x 4 row [x, y, x + width, y + height].
  operator MatF() const;

  float area() const { return width * height; }

  // The intersection over union of the two boxes (0 when they do not overlap), despite the name.
  float IntersectArea(const BoundingBox& other) const;

  bool operator==(const BoundingBox& other) const;
  bool operator!=(const BoundingBox& other) const { return !(*this == other); }

  // Sets the box to the smallest one holding every point of an interleaved row x0, y0, x1, y1, ...
  // Raises RuntimeError for an empty row or an odd number of values.
  void FindBBX(const MatF& points);
  static BoundingBox FromPoints(const MatF& points);

  // The pixel region of the box in an image of rows x cols. The origin is floored and clamped at 0;
  // the size covers the fractional origin (RoundBBxEdge) and is cut at the right and bottom edges,
  // but not shortened by what the clamp cut off at the left or top.
  cv::Rect GetRoiRect(int rows, int cols) const;

  float x = 0.0f;
  float y = 0.0f;
  float width = 0.0f;
  float height = 0.0f;
};

// The boxes accepted so far, in the order of their addition.
class BoundingBoxMatcher {
 public:
  void AddBoundingBox(const BoundingBox& box) { boxes_.push_back(box); }

  // The largest overlap ratio between box and a stored box; -1 when none is stored.
  float BestMatch(const BoundingBox& box) const;

 private:
  std::vector<BoundingBox> boxes_;
};

}  // namespace tavlix
