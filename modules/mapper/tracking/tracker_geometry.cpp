/*
 * Moves landmark rows and boxes through affine matrices, estimates a detector-like box from
 * landmarks, and builds the key that picks some landmarks. The functions keep no state;
 * ApplyRectRotation sends the box centre through ApplyPointRotation, so both share its matrix
 * convention and its 2 x 3 check.
 */
#include "mapper/tracking/tracker_geometry.h"

#include <algorithm>

#include <opencv2/core.hpp>

#include "core/keys/TSKey.h"
#include "utils/errors.h"
#include "utils/ptree_utils.h"

namespace tavlix {
namespace {

constexpr char kSubsetPoint[] = "SubsetPoint";

// Ratios of a detector box to the extent of the landmarks in it: the box is the extent divided by
// the width (height) ratio, split left and right (above and below) of the centre by the shares.
constexpr double kWidthRatio = 0.8175663;
constexpr double kHeightRatio = 0.835566;
// Each pair of shares sums to 1, so they shift the box around the centre without changing its
// size.
constexpr double kLeftShare = 0.4933221088235294;
constexpr double kRightShare = 0.5066778911764707;
constexpr double kTopShare = 0.5966053235294118;
constexpr double kBottomShare = 0.40339467647058824;

}  // namespace

MatF ApplyPointRotation(const MatF& points, const MatF& m) {
  const int values = static_cast<int>(points.total());
  if (values % 2 != 0) {
    TAVLIX_THROW(RuntimeError, "A point row needs x and y for every point, not ", values,
                 " values");
  }
  if (m.rows != 2 || m.cols != 3) {
    TAVLIX_THROW(RuntimeError, "An affine matrix is 2 x 3, not ", m.rows, " x ", m.cols);
  }
  const MatF row = points.isContinuous() ? points : MatF(points.clone());
  MatF out(1, values);
  for (int i = 0; i < values; i += 2) {
    const float x = row(i);
    const float y = row(i + 1);
    out(i) = m(0, 0) * x + m(0, 1) * y + m(0, 2);
    out(i + 1) = m(1, 0) * x + m(1, 1) * y + m(1, 2);
  }
  return out;
}

void ApplyRectRotation(MatF& box, const MatF& m) {
  if (box.total() != 4) {
    TAVLIX_THROW(RuntimeError, "A box row holds 4 values, not ", static_cast<int>(box.total()));
  }
  // The edges are rewritten through one pointer into the caller's data; working on a packed copy,
  // as is done for points, would leave the box itself unmoved.
  if (!box.isContinuous()) TAVLIX_THROW(RuntimeError, "A box row must be continuous");
  float* edges = box.ptr<float>();
  // The half sizes are taken before any edge is overwritten. A box [10, 20, 30, 60] has halves 10
  // and 20 and centre (20, 40); a pure shift of 5 in x gives [15, 20, 35, 60].
  const float half_width = (edges[2] - edges[0]) / 2;
  const float half_height = (edges[3] - edges[1]) / 2;
  const MatF centre = (MatF(1, 2) << (edges[0] + edges[2]) / 2, (edges[1] + edges[3]) / 2);
  const MatF moved = ApplyPointRotation(centre, m);
  edges[0] = moved(0) - half_width;
  edges[1] = moved(1) - half_height;
  edges[2] = moved(0) + half_width;
  edges[3] = moved(1) + half_height;
}

PTree SubsetPointPT(const std::string& name, const VecI& indices) {
  PTree op;
  op.put(TSKey::OPERATOR_NAME_KEY, kSubsetPoint);
  op.put(TSKey::OPERATOR_INPUTS_KEY, name);
  op.put(TSKey::OPERATOR_PARAMS_KEY, indices);
  PTree node;
  node.add_child(TSKey::OPERATOR_KEY, op);
  return node;
}

MatF GuessFDBbox(const MatF& points) {
  const int values = static_cast<int>(points.total());
  if (values < 2 || values % 2 != 0) {
    TAVLIX_THROW(RuntimeError, "A point row needs x and y for every point, not ", values,
                 " values");
  }
  // reshape cannot change the number of rows of a matrix with gaps between its rows, hence the
  // copy.
  const MatF row = points.isContinuous() ? points : MatF(points.clone());
  const MatF xy = row.reshape(1, values / 2);
  double min_x = 0;
  double max_x = 0;
  double min_y = 0;
  double max_y = 0;
  cv::minMaxLoc(xy.col(0), &min_x, &max_x);
  cv::minMaxLoc(xy.col(1), &min_y, &max_y);
  const double cx = (min_x + max_x) / 2;
  const double cy = (min_y + max_y) / 2;
  // For x from 100 to 200, cx is 150 and w about 122.3, so the box runs from about 89.7 to 212.0.
  // A single point has no extent and gives a box of zero size.
  const double w = (max_x - min_x) / kWidthRatio;
  const double h = (max_y - min_y) / kHeightRatio;
  return (MatF(1, 4) << static_cast<float>(cx - w * kLeftShare),
          static_cast<float>(cy - h * kTopShare), static_cast<float>(cx + w * kRightShare),
          static_cast<float>(cy + h * kBottomShare));
}

}  // namespace tavlix
