/*
 * Checks the grid of keypoints that DenseDetector lays over an image, comparing whole lists so
 * that order counts as well as position and size.
 */
#include "cvext/DenseDetector.h"

#include <gtest/gtest.h>

#include "cvext/cascade_support.h"
#include "support/keypoint_reference.h"

namespace tavlix::testing {
namespace {

using Points = std::vector<cv::Point3f>;

Points Detect(const cv::Mat& image, const cv::Mat& mask = cv::Mat()) {
  std::vector<cv::KeyPoint> keypoints;
  DenseDetector::create()->detect(image, keypoints, mask);
  Points out;
  for (const auto& k : keypoints) out.emplace_back(k.pt.x, k.pt.y, k.size);
  return out;
}

TEST(DenseDetector, FindsTheReferenceGridInOrder) {
  ASSERT_EQ(ReferenceImage("Dense"), "face_small.pgm");
  const cv::Mat small = ReadPgm("face_small.pgm");
  ASSERT_FALSE(small.empty());
  Points expected;
  for (const auto& k : ReferenceKeypoints("Dense")) expected.emplace_back(k.pt.x, k.pt.y, k.size);
  ASSERT_EQ(expected.size(), 64u);
  EXPECT_EQ(Detect(small), expected);
}

TEST(DenseDetector, StepsSixPixelsColumnByColumnWithinAnyImage) {
  // x is the outer loop and y the inner one: 13 rows by 7 columns give x 0 and 6, with y 0, 6 and
  // 12 for both. The pixels stay uninitialised, as the size alone decides the points.
  const std::pair<cv::Mat, Points> cases[] = {
      {cv::Mat(1, 1, CV_8UC1), {{0, 0, 1}}},
      {cv::Mat(13, 7, CV_32FC3),
       {{0, 0, 1}, {0, 6, 1}, {0, 12, 1}, {6, 0, 1}, {6, 6, 1}, {6, 12, 1}}},
      {cv::Mat(6, 6, CV_16UC1), {{0, 0, 1}}},
      {cv::Mat(), {}},
  };
  for (const auto& [image, expected] : cases) EXPECT_EQ(Detect(image), expected) << image.size;
}

TEST(DenseDetector, KeepsOnlyThePointsOfTheMask) {
  const cv::Mat image(13, 13, CV_8UC1, cv::Scalar(0));
  cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
  // at takes the row first, so this is the point (12, 6); a mask value of 1 keeps it as well as
  // 255 would.
  mask.at<uchar>(6, 12) = 1;
  mask.at<uchar>(0, 6) = 255;
  // (5, 5) lies off the grid, so the mask adds no point there.
  mask.at<uchar>(5, 5) = 255;
  EXPECT_EQ(Detect(image, mask), (Points{{6, 0, 1}, {12, 6, 1}}));
}

}  // namespace
}  // namespace tavlix::testing
