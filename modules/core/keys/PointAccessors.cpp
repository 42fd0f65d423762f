/*
 * Moves, selects and summarises points stored as x, y pairs in matrix rows. ChangeRefAccessor and
 * InvChangeRefAccessor share ReferenceOf, which widens the scale and origin of each parameter row
 * to the width of the point rows, so that both work element by element. MinMaxAccessor and
 * TransformPointsAccessor instead reshape to one point per matrix row through PointsAsRows. The
 * classes read their parameters once when constructed and check them against the width of the
 * input at each call.
 */
#include "core/keys/PointAccessors.h"

#include <string>

#include <opencv2/imgproc.hpp>

#include "core/keys/AccessorSupport.h"
#include "utils/errors.h"
#include "utils/ptree_utils.h"

namespace tavlix {

namespace {

// The scale factors (columns 0 and 1) of the parameter rows, repeated for every point, and whether
// the rows carry an origin (7 columns).
struct Reference {
  cv::Mat scale;
  cv::Mat origin;  // empty without one
};

// Repeats the (x, y) pair of each parameter row once per point: factors (2, 3) with 3 points
// become 2, 3, 2, 3, 2, 3. Row r of the parameters applies to row r of the points, hence the equal
// row counts. With any column count other than 7 the origin stays empty, which callers test.
Reference ReferenceOf(const cv::Mat& points, const cv::Mat& params) {
  if (params.rows != points.rows) TAVLIX_THROW(RuntimeError, "Wrong size for parameters");
  const int point_count = points.cols / 2;
  Reference reference;
  reference.scale = cv::repeat(params.colRange(0, 2), 1, point_count);
  if (params.cols == 7) reference.origin = cv::repeat(params.colRange(3, 5), 1, point_count);
  return reference;
}

// A contiguous copy of the points of a row as P rows of (x, y).
MatF PointsAsRows(const MatF& row) {
  if (row.total() % 2 != 0) {
    TAVLIX_THROW(RuntimeError, "A point row holds x and y pairs, not ", row.total(), " values");
  }
  // reshape can change the number of rows only on contiguous data, which a slice of a wider matrix
  // is not; the clone guarantees it.
  const MatF copy = row.clone();
  return MatF(copy.reshape(1, static_cast<int>(copy.total() / 2)));
}

[[noreturn]] void PointOutsideTheRow(int point, int point_count) {
  TAVLIX_THROW(RuntimeError, "Point number ", point, " outside a row of ", point_count, " points");
}

}  // namespace

cv::Mat ChangeRefAccessor(const VecMat& inputs) {
  if (inputs.size() != 2) TAVLIX_THROW(RuntimeError, "Wrong number of inputs");
  const cv::Mat& points = inputs[0];
  const Reference reference = ReferenceOf(points, inputs[1]);
  cv::Mat out;
  if (reference.origin.empty()) {
    cv::multiply(points, reference.scale, out);
  } else {
    // The origin is in unscaled pixels, so it is subtracted before scaling: x = 30 with origin 10
    // and factor 2 gives 40.
    cv::subtract(points, reference.origin, out);
    cv::multiply(out, reference.scale, out);
  }
  return out;
}

cv::Mat InvChangeRefAccessor(const VecMat& inputs) {
  if (inputs.size() != 2) TAVLIX_THROW(RuntimeError, "Wrong number of inputs");
  const cv::Mat& points = inputs[0];
  const Reference reference = ReferenceOf(points, inputs[1]);
  // Dividing by a zero element gives 0, as stored configurations were made with.
  cv::Mat inverse;
  cv::divide(1.0, reference.scale, inverse);
  // This must come before the multiplication, so that no infinite factor reaches the points. With
  // an origin, a coordinate whose factor is zero ends up on the origin.
  inverse.setTo(0, reference.scale == 0);
  cv::Mat out;
  cv::multiply(points, inverse, out);
  if (!reference.origin.empty()) cv::add(out, reference.origin, out);
  return out;
}

cv::Mat MinMaxAccessor(const VecMat& inputs) {
  if (inputs.size() != 1) TAVLIX_THROW(RuntimeError, "MinMax accessor expects one input");
  const MatF points = PointsAsRows(ToFloat(inputs[0]));
  cv::Mat smallest;
  cv::Mat largest;
  // Reducing along dimension 0 collapses the points and keeps x and y apart: points (1, 5) and (3,
  // 2) give (1, 2) and (3, 5), joined as 1, 2, 3, 5.
  cv::reduce(points, smallest, 0, cv::REDUCE_MIN);
  cv::reduce(points, largest, 0, cv::REDUCE_MAX);
  cv::Mat out;
  cv::hconcat(smallest, largest, out);
  return out;
}

DisplacementPointAccessor::DisplacementPointAccessor(const PTree& params)
    : magnitude_(Parameter<float>(params, "magnitude")), angle_(Parameter<int>(params, "angle")) {}

cv::Mat DisplacementPointAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for DisplacementPoint accessor");
  }
  MatF out;
  inputs[0].convertTo(out, CV_32F);  // a copy: the input stays as it is
  if (angle_ > 8 && out.cols != 4) {
    TAVLIX_THROW(RuntimeError, "bbox or 2 points expected in case of rescaling");
  }
  float magnitude = magnitude_;
  int angle = angle_;
  // Angle 20 becomes 9 at half the magnitude, and 22 becomes 0 at a quarter of it, which moves
  // nothing. Negative angles skip the loop.
  while (angle > 10) {
    angle -= 11;
    magnitude /= 2;
  }
  if (angle == 9 || angle == 10) {
    const float grow = angle == 9 ? magnitude : -magnitude;
    // Both corners are views into out, so changing them changes the returned matrix. Growing 10,
    // 10, 20, 20 by 2 gives 8, 8, 22, 22.
    MatF first_corner = out.colRange(0, 2);
    MatF second_corner = out.colRange(2, 4);
    first_corner -= grow;
    second_corner += grow;
    return out;
  }
  const float m = magnitude;
  // (dx, dy) of angles 0 to 8; y grows downwards, so "up" is -m.
  static const cv::Point2f kSteps[] = {{0, 0},  {1, 0},  {1, -1}, {0, -1}, {-1, -1},
                                       {-1, 0}, {-1, 1}, {0, 1},  {1, 1}};
  // Here the angle is at most 8, so it indexes kSteps within bounds once negative angles are set
  // apart. A diagonal moves by the full magnitude along both axes.
  const cv::Point2f step = angle < 0 ? cv::Point2f(-m, -m) : kSteps[angle] * m;
  for (int r = 0; r < out.rows; ++r) {
    for (int c = 0; c < out.cols; ++c) out(r, c) += c % 2 == 0 ? step.x : step.y;
  }
  return out;
}

SubsetPointAccessor::SubsetPointAccessor(const PTree& params)
    : points_(params.get_value<VecI>(VecITranslator())) {
  if (points_.empty()) {
    TAVLIX_THROW(ConfigurationError, "SubsetPoint accessor requires at least one point number");
  }
}

cv::Mat SubsetPointAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for SubsetPoint accessor");
  }
  const MatF rows = ToFloat(inputs[0]);
  const int point_count = rows.cols / 2;
  MatF out = MatF::zeros(rows.rows, 2 * static_cast<int>(points_.size()));
  for (std::size_t k = 0; k < points_.size(); ++k) {
    const int point = points_[k];
    // The row width is known only at evaluation, so the numbers are checked here and not in the
    // constructor.
    if (point < 0 || point >= point_count) PointOutsideTheRow(point, point_count);
    const int column = 2 * static_cast<int>(k);
    // Point p occupies columns 2p and 2p + 1: for the list 16,19 columns 38 and 39 go to columns 2
    // and 3. A number listed twice is copied twice.
    rows.colRange(2 * point, 2 * point + 2).copyTo(out.colRange(column, column + 2));
  }
  return out;
}

TransformPointsAccessor::TransformPointsAccessor(const PTree& params)
    : rotation_(Parameter<float>(params, "rotation")) {
  const std::string indx = params.get<std::string>("indx", "");
  if (!indx.empty()) indx_ = StringToVec<int>(indx, ',');
}

cv::Mat TransformPointsAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 2) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for TransformPoints accessor");
  }
  const MatF row = ToFloat(inputs[0]);
  if (row.rows != 1) TAVLIX_THROW(RuntimeError, "Wrong size for points input");
  const cv::Size image = inputs[1].size();
  MatF points = PointsAsRows(row);
  if (!indx_.empty()) {
    if (static_cast<int>(indx_.size()) != points.rows) {
      TAVLIX_THROW(RuntimeError,
                   "TransformPoints accessor expects one point number per point: ", indx_.size(),
                   " for ", points.rows, " points");
    }
    MatF mirrored(points.size());
    for (int i = 0; i < points.rows; ++i) {
      const int old = indx_[i];
      if (old < 0 || old >= points.rows) PointOutsideTheRow(old, points.rows);
      // Pixel columns run from 0 to width - 1, so in an image 100 wide x = 10 becomes 89. The
      // mirror comes before the rotation; swapping them would turn the points the other way.
      mirrored(i, 0) = static_cast<float>(image.width - 1) - points(old, 0);
      mirrored(i, 1) = points(old, 1);
    }
    points = mirrored;
  }
  MatF rotation;
  cv::getRotationMatrix2D(RotationCentre(image), rotation_, 1.0).convertTo(rotation, CV_32F);
  MatF homogeneous;
  // The column of ones lets the 2 x 3 matrix apply its translation too: P x 3 times the transposed
  // 3 x 2 gives P x 2, which is then laid out as one row again.
  cv::hconcat(points, MatF::ones(points.rows, 1), homogeneous);
  const MatF moved = homogeneous * rotation.t();
  return moved.reshape(1, 1);
}

}  // namespace tavlix
