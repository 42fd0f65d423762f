/*
 * Derives resize factors, a rotation angle and an optional crop box from two points and the size
 * of a frame, whose pixels are not read. SetInput stores the three feature keys that
 * ApplyOneElement looks up at each position. The angle and distance come first; the crop box then
 * uses the distance, and the scales use the size left after cropping.
 */
#include "mapper/geometry/CompAff.h"

#include <algorithm>
#include <cmath>

#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"

namespace tavlix {
namespace {

constexpr double kPi = 3.141592653589793;

cv::Point2f PointOf(const cv::Mat& sample) {
  MatF point;
  sample.convertTo(point, CV_32F);
  return MatF2Pointf(point);
}

}  // namespace

CompAff::CompAff(const MapperParams& params)
    : length_(params.get<int>(PARAM_LENGTH)), crop_(params.get<bool>(PARAM_CROP, false)) {}

std::shared_ptr<Mapper> CompAff::CloneShared() { return std::make_shared<CompAff>(*this); }

void CompAff::SetInput(const PTree& io) {
  const PTree& input = io.get_child(KEY_INPUT);
  point1_ = TSKey(input.get_child(INPUT_POINT1));
  point2_ = TSKey(input.get_child(INPUT_POINT2));
  frame_key_ = TSKey(input.get_child(INPUT_FRAME));
}

bool CompAff::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  const cv::Mat frame = series(frame_key_, position);
  const cv::Point2f p1 = PointOf(series(point1_, position));
  const cv::Point2f p2 = PointOf(series(point2_, position));
  MatF out(1, crop_ ? 7 : 3, 0.0f);

  // The differences are taken in float, as the points are; only atan2 and the degrees in double.
  const auto angle = static_cast<float>(
      std::atan2(static_cast<double>(p2.y - p1.y), static_cast<double>(p2.x - p1.x)) * 180 / kPi);
  // Maps atan2's range into [0, 360) with the sign reversed: from (0, 0) to (10, 10) atan2 gives
  // 45 and the output is 315, while to (10, -10) it gives -45 and the output is 45.
  out(2) = angle > 0 ? 360 - angle : -angle;
  const auto dist = static_cast<float>(cv::norm(p1 - p2));

  int cols = frame.cols;
  int rows = frame.rows;
  if (crop_) {
    // For a midpoint of (100, 80) and a distance of 20 the unclipped box is x 50 to 150 and y 50
    // to 130, a cropped frame of 100 x 80.
    const cv::Point2f c = (p1 + p2) / 2;
    const double h = dist;
    const double l = CROP_SIDE * h;
    const double x0 = std::max(0.0, std::rint(c.x - l));
    const double x1 = std::min(frame.cols - 1.0, std::rint(c.x + l));
    const double y0 = std::max(0.0, std::rint(c.y - CROP_ABOVE * h));
    const double y1 = std::min(frame.rows - 1.0, std::rint(c.y + l));
    // Also refuses a point that is not a number, which the clipping above would hide.
    if (!std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(h) || x1 <= x0 || y1 <= y0) {
      TAVLIX_THROW(RuntimeError, "The crop box around the eyes holds no pixel of the ", frame.cols,
                   " x ", frame.rows, " frame: x ", x0, " to ", x1, ", y ", y0, " to ", y1);
    }
    out(3) = static_cast<float>(x0);
    out(4) = static_cast<float>(y0);
    out(5) = static_cast<float>(x1);
    out(6) = static_cast<float>(y1);
    cols = static_cast<int>(x1 - x0);  // the size of the cropped frame is all that the scales need
    rows = static_cast<int>(y1 - y0);
  }
  const float f = static_cast<float>(length_) / dist;
  // Truncating first makes the resized size whole: 640 columns with f = 2/3 give 426.67, cut to
  // 426, so the factor is 426 / 640 = 0.665625 rather than f.
  out(0) = std::trunc(static_cast<float>(cols) * f) / static_cast<float>(cols);
  out(1) = std::trunc(static_cast<float>(rows) * f) / static_cast<float>(rows);
  output = out;
  return true;
}

}  // namespace tavlix
