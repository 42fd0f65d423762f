#include "utils/BoundingBox.h"

#include <algorithm>
#include <cmath>

#include "utils/errors.h"
#include "utils/matrix_helpers.h"

namespace tavlix {

// The threshold is the double 0.001: a fraction of exactly 0.001f lies above it.
float RoundBBxEdge(float v) {
  return static_cast<double>(v - std::floor(v)) > 0.001 ? std::ceil(v) : v + 1.0f;
}

BoundingBox::BoundingBox(const MatF& row) {
  if (row.total() < 4) {
    TAVLIX_THROW(RuntimeError, "A bounding box needs four values, received ",
                 Mat2String(row, 0, 0));
  }
  const MatF flat = row.isContinuous() ? row : MatF(row.clone());
  const float* v = flat[0];
  *this = BoundingBox(v[0], v[1], v[2], v[3]);
}

BoundingBox::BoundingBox(float x0, float y0, float x1, float y1)
    : x(x0), y(y0), width(x1 - x0), height(y1 - y0) {}

BoundingBox::BoundingBox(const cv::Rect_<int>& rect)
    : x(static_cast<float>(rect.x)),
      y(static_cast<float>(rect.y)),
      width(static_cast<float>(rect.width)),
      height(static_cast<float>(rect.height)) {}

BoundingBox::BoundingBox(const cv::Point2f& a, const cv::Point2f& b)
    : x(std::min(a.x, b.x)),
      y(std::min(a.y, b.y)),
      width(std::max(a.x, b.x) - std::min(a.x, b.x)),
      height(std::max(a.y, b.y) - std::min(a.y, b.y)) {}

BoundingBox::operator MatF() const {
  MatF row(1, 4);
  row << x, y, x + width, y + height;
  return row;
}

float BoundingBox::IntersectArea(const BoundingBox& other) const {
  const float w = std::min(x + width, other.x + other.width) - std::max(x, other.x);
  const float h = std::min(y + height, other.y + other.height) - std::max(y, other.y);
  if (w <= 0.0f || h <= 0.0f) return 0.0f;
  const float intersection = w * h;
  if (intersection == 0.0f) return 0.0f;
  return intersection / (area() + other.area() - intersection);
}

bool BoundingBox::operator==(const BoundingBox& other) const {
  return x == other.x && y == other.y && width == other.width && height == other.height;
}

void BoundingBox::FindBBX(const MatF& points) {
  const std::size_t count = points.total();
  if (count == 0 || count % 2 != 0) {
    TAVLIX_THROW(RuntimeError, "A landmark row needs pairs of coordinates, received ",
                 Mat2String(points, 0, 0));
  }
  const MatF flat = points.isContinuous() ? points : MatF(points.clone());
  // One row of x values and one of y values.
  const MatF coordinates = flat.reshape(1, static_cast<int>(count / 2)).t();
  const MatF low = MinEveryRow(coordinates);
  const MatF high = MaxEveryRow(coordinates);
  x = low(0, 0);
  y = low(1, 0);
  width = high(0, 0) - low(0, 0);
  height = high(1, 0) - low(1, 0);
}

BoundingBox BoundingBox::FromPoints(const MatF& points) {
  BoundingBox box;
  box.FindBBX(points);
  return box;
}

cv::Rect BoundingBox::GetRoiRect(int rows, int cols) const {
  // The fractional origin and the size are summed in double and only the sum is rounded to float.
  const double fx = std::floor(static_cast<double>(x));
  const double fy = std::floor(static_cast<double>(y));
  float w = RoundBBxEdge(static_cast<float>(width + (x - fx)));
  float h = RoundBBxEdge(static_cast<float>(height + (y - fy)));
  const double x0 = std::max(fx, 0.0);
  const double y0 = std::max(fy, 0.0);
  if (x0 + w > cols) w = static_cast<float>(cols - x0);
  if (y0 + h > rows) h = static_cast<float>(rows - y0);
  return {static_cast<int>(std::lrint(x0)), static_cast<int>(std::lrint(y0)),
          static_cast<int>(std::lrint(w)), static_cast<int>(std::lrint(h))};
}

float BoundingBoxMatcher::BestMatch(const BoundingBox& box) const {
  float best = -1.0f;
  for (const BoundingBox& accepted : boxes_) best = std::max(best, box.IntersectArea(accepted));
  return best;
}

}  // namespace tavlix
