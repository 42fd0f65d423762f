/*
 * Passes six positions through one filter call over a 3 x 3 mask and compares the survivors, order
 * included, with the cases marked as inside.
 */
#include "cvext/KeypointMask.h"

#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace tavlix::testing {
namespace {

TEST(KeepKeypointsInMask, ReadsThePixelOfThePositionPlusAHalfTruncated) {
  cv::Mat mask(3, 3, CV_8UC1, cv::Scalar(0));
  mask.at<uchar>(0, 0) = 1;
  // The set pixels hold 1 and 255, so a filter that accepted only 255 would lose the first two
  // cases.
  mask.at<uchar>(2, 2) = 255;
  const std::pair<cv::Point2f, bool> cases[] = {
      {{0.4f, 0.4f}, true},
      // -0.2 truncates to pixel 0.
      {{-0.7f, -0.7f}, true},
      {{-1.6f, 0.0f}, false},
      {{1.0f, 1.0f}, false},
      {{2.4f, 2.4f}, true},
      // Column 3 lies outside the mask.
      {{2.6f, 2.0f}, false},
  };
  std::vector<cv::KeyPoint> keypoints;
  std::vector<cv::Point2f> kept;
  for (const auto& [position, inside] : cases) {
    keypoints.emplace_back(position, 1.0f);
    if (inside) kept.push_back(position);
  }
  KeepKeypointsInMask(mask, mask.size(), keypoints);
  std::vector<cv::Point2f> found;
  found.reserve(keypoints.size());
  for (const auto& keypoint : keypoints) found.push_back(keypoint.pt);
  EXPECT_EQ(found, kept);
}

}  // namespace
}  // namespace tavlix::testing
