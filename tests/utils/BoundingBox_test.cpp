#include "utils/BoundingBox.h"

#include <gtest/gtest.h>

#include "utils/errors.h"

namespace tavlix {
namespace {

TEST(BoundingBox, ConstructorsAgreeOnCornersAndSize) {
  const BoundingBox from_corners(1, 2, 11, 22);
  EXPECT_EQ(from_corners.x, 1);
  EXPECT_EQ(from_corners.y, 2);
  EXPECT_EQ(from_corners.width, 10);
  EXPECT_EQ(from_corners.height, 20);
  EXPECT_EQ(BoundingBox(MatF((MatF(1, 6) << 1, 2, 11, 22, 99, 99))), from_corners);
  EXPECT_EQ(BoundingBox(cv::Rect(1, 2, 10, 20)), from_corners);
  EXPECT_EQ(BoundingBox(cv::Point2f(11, 2), cv::Point2f(1, 22)), from_corners);
  EXPECT_EQ(BoundingBox(), BoundingBox(0, 0, 0, 0));
  EXPECT_THROW(BoundingBox(MatF(1, 3, 0.0f)), RuntimeError);
}

TEST(BoundingBox, RowConversionRoundTrips) {
  const BoundingBox box(-3.5f, 2, 40, 60.25f);
  const MatF row = box;
  ASSERT_EQ(row.size(), cv::Size(4, 1));
  EXPECT_EQ(row(0, 2), 40);
  EXPECT_EQ(row(0, 3), 60.25f);
  EXPECT_EQ(BoundingBox(row), box);
}

TEST(BoundingBox, OverlapIsIntersectionOverUnion) {
  const BoundingBox a(0, 0, 10, 10);
  const std::pair<BoundingBox, float> cases[] = {
      {a, 1.0f},
      {BoundingBox(10, 0, 20, 10), 0.0f},  // touching along an edge
      {BoundingBox(5, 0, 15, 10), 50.0f / 150.0f},
      {BoundingBox(2, 2, 4, 4), 4.0f / 100.0f},  // inside
      {BoundingBox(3, 3, 3, 8), 0.0f},           // no area
      {BoundingBox(-20, -20, -1, -1), 0.0f},
  };
  for (const auto& [other, ratio] : cases) {
    EXPECT_FLOAT_EQ(a.IntersectArea(other), ratio) << MatF(other);
    EXPECT_FLOAT_EQ(other.IntersectArea(a), ratio) << MatF(other);
  }
  EXPECT_EQ(BoundingBox(3, 3, 3, 3).IntersectArea(BoundingBox(3, 3, 3, 3)), 0.0f);
}

TEST(BoundingBox, EnclosesInterleavedPoints) {
  const MatF points = (MatF(1, 6) << 5, 7, -1, 9, 3, 2);
  EXPECT_EQ(BoundingBox::FromPoints(points), BoundingBox(-1, 2, 5, 9));
  const MatF two_rows = (MatF(2, 4) << 0, 0, 1, 1, 9, 9, 9, 9);
  EXPECT_EQ(BoundingBox::FromPoints(two_rows.row(0)), BoundingBox(0, 0, 1, 1));
  EXPECT_THROW(BoundingBox::FromPoints(MatF(1, 3, 0.0f)), RuntimeError);
  EXPECT_THROW(BoundingBox::FromPoints(MatF()), RuntimeError);
}

TEST(RoundBBxEdge, GrowsByAPixelNearAnInteger) {
  // The float 0.001f lies a little above the threshold 0.001.
  const std::pair<float, float> cases[] = {{10.0f, 11.0f}, {10.0005f, 11.0005f}, {10.2f, 11.0f},
                                           {10.9f, 11.0f}, {-0.5f, 0.0f},        {0.001f, 1.0f}};
  for (auto [v, rounded] : cases) EXPECT_FLOAT_EQ(RoundBBxEdge(v), rounded) << v;
}

TEST(BoundingBox, RegionOfInterestIsFlooredClampedAndCut) {
  const std::pair<BoundingBox, cv::Rect> cases[] = {
      {BoundingBox(10, 20, 30, 50), cv::Rect(10, 20, 21, 31)},
      {BoundingBox(10.25f, 20.5f, 30.25f, 50.5f), cv::Rect(10, 20, 21, 31)},
      // The part cut off at the left is not subtracted from the width.
      {BoundingBox(-4.5f, 10, 15.5f, 30), cv::Rect(0, 10, 21, 21)},
      {BoundingBox(90, 95, 120, 130), cv::Rect(90, 95, 10, 5)},
  };
  for (const auto& [box, rect] : cases) EXPECT_EQ(box.GetRoiRect(100, 100), rect) << MatF(box);

  // The width plus the fractional origin, 0.33256346 + (1 - 0.33256349), is 1 when the sum is made
  // in double and then rounded to float, so a whole pixel is added; taking the fraction in float
  // first gives 0.99999994 and a width of 1.
  BoundingBox fraction;
  fraction.x = -0.33256349f;
  fraction.width = 0.33256346f;
  fraction.height = 1;
  EXPECT_EQ(fraction.GetRoiRect(100, 100), cv::Rect(0, 0, 2, 2));
}

TEST(BoundingBoxMatcher, ReturnsTheBestOverlapOrMinusOne) {
  BoundingBoxMatcher matcher;
  const BoundingBox box(0, 0, 10, 10);
  EXPECT_EQ(matcher.BestMatch(box), -1.0f);
  matcher.AddBoundingBox(BoundingBox(50, 50, 60, 60));
  EXPECT_EQ(matcher.BestMatch(box), 0.0f);
  matcher.AddBoundingBox(BoundingBox(5, 0, 15, 10));
  matcher.AddBoundingBox(BoundingBox(20, 20, 30, 30));
  EXPECT_FLOAT_EQ(matcher.BestMatch(box), 1.0f / 3.0f);
}

}  // namespace
}  // namespace tavlix
