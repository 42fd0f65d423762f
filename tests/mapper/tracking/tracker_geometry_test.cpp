#include "mapper/tracking/tracker_geometry.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include "core/keys/TSKey.h"
#include "core/series/TimeSeries.h"
#include "support/mapper_testing.h"
#include "utils/errors.h"

namespace tavlix::testing {
namespace {

MatF Rotation(cv::Point2f centre, double degrees) {
  MatF m;
  cv::getRotationMatrix2D(centre, degrees, 1.0).convertTo(m, CV_32F);
  return m;
}

double MaxDiff(const MatF& a, const MatF& b) { return cv::norm(a, b, cv::NORM_INF); }

// A positive angle turns the picture anticlockwise as it is seen, y pointing down: a point right
// of the centre moves up.
TEST(TrackerGeometry, PointsFollowTheAffineMatrix) {
  const MatF quarter = Rotation({10, 20}, 90);
  EXPECT_LT(MaxDiff(ApplyPointRotation(Rows({{11, 20, 10, 23, 10, 20}}), quarter),
                    Rows({{10, 19, 13, 20, 10, 20}})),
            1e-5);
  const MatF shift = Rows({{2, 0, 5}, {0, 0.5f, -1}});
  EXPECT_EQ(Values(ApplyPointRotation(Rows({{1, 4, -3, 0}}), shift)), (VecF{7, 1, -1, -1}));

  // A turn and its opposite give the points back.
  const MatF points = Rows({{3.5f, -7, 120, 44, 0, 0}});
  const MatF back = ApplyPointRotation(ApplyPointRotation(points, Rotation({64, 48}, 17.5)),
                                       Rotation({64, 48}, -17.5));
  EXPECT_LT(MaxDiff(back, points), 1e-4);
}

TEST(TrackerGeometry, BoxesMoveWithTheirCentreAndKeepTheirSize) {
  struct Case {
    MatF m;
    VecF expected;
  };
  const Case cases[] = {
      {Rows({{1, 0, 0}, {0, 1, 0}}), {10, 18, 14, 22}},
      {Rotation({12, 20}, 33), {10, 18, 14, 22}},        // about the box's own centre
      {Rotation({10, 20}, 90), {8, 16, 12, 20}},         // centre (12, 20) goes to (10, 18)
      {Rows({{1, 0, -3}, {0, 1, 7}}), {7, 25, 11, 29}},  // a shift
  };
  for (const auto& c : cases) {
    MatF box = Rows({{10, 18, 14, 22}});
    ApplyRectRotation(box, c.m);
    EXPECT_LT(MaxDiff(box, MatF(c.expected, true).reshape(1, 1)), 1e-5) << c.m;
  }
}

TEST(TrackerGeometry, SubsetKeyTakesThePointsInListOrder) {
  TimeSeries series(VecI{0, 40});
  series.SetFeature("landmarks", Rows({{0, 1, 2, 3, 4, 5, 6, 7}, {10, 11, 12, 13, 14, 15, 16, 17}}),
                    Indexes());
  const TSKey key(SubsetPointPT("landmarks", {3, 0, 2}));
  EXPECT_EQ(Values(key.Evaluate(series, 1)), (VecF{16, 17, 10, 11, 14, 15}));
  EXPECT_EQ(key.GetUniqueFeatureNames(), (SetS{"landmarks"}));
  // A single point is a list too.
  EXPECT_EQ(Values(TSKey(SubsetPointPT("landmarks", {1})).Evaluate(series, 0)), (VecF{2, 3}));
}

// Extent (0, 0) to (10, 20); the values are the ratios worked out apart in double precision.
TEST(TrackerGeometry, DetectorBoxFromLandmarks) {
  const MatF box = GuessFDBbox(Rows({{10, 0, 4, 20, 0, 7}}));
  const VecF expected = {-1.03403184f, -4.28026807f, 11.1973921f, 19.6556029f};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(box(i), expected[i], 1e-5) << i;
}

TEST(TrackerGeometry, RefusesRowsAndMatricesOfTheWrongShape) {
  const MatF identity = Rows({{1, 0, 0}, {0, 1, 0}});
  EXPECT_THROW(ApplyPointRotation(Rows({{1, 2, 3}}), identity), RuntimeError);
  EXPECT_THROW(ApplyPointRotation(Rows({{1, 2}}), MatF::eye(2, 2)), RuntimeError);
  MatF short_box = Rows({{1, 2, 3}});
  EXPECT_THROW(ApplyRectRotation(short_box, identity), RuntimeError);
  EXPECT_THROW(GuessFDBbox(MatF()), RuntimeError);
}

}  // namespace
}  // namespace tavlix::testing
