#include "cvext/KeypointMask.h"

#include <algorithm>
#include <cmath>

#include "utils/errors.h"

namespace tavlix {

void CheckKeypointMask(const cv::Mat& mask, cv::Size image_size) {
  if (mask.empty()) return;
  if (mask.type() != CV_8UC1 || mask.size() != image_size) {
    TAVLIX_THROW(RuntimeError, "A keypoint mask must be 8-bit single-channel of the image size ",
                 image_size.width, "x", image_size.height, ", not ", mask.cols, "x", mask.rows,
                 " of type ", mask.type());
  }
}

void KeepKeypointsInMask(cv::InputArray mask, cv::Size image_size,
                         std::vector<cv::KeyPoint>& keypoints) {
  if (mask.empty()) return;
  const cv::Mat pixels = mask.getMat();
  CheckKeypointMask(pixels, image_size);
  const auto outside = [&pixels](const cv::KeyPoint& keypoint) {
    // Truncated towards zero, not rounded down: a point just left of or above the image reads
    // column or row 0, as masks have always been read.
    const auto row = static_cast<int>(std::trunc(keypoint.pt.y + 0.5f));
    const auto col = static_cast<int>(std::trunc(keypoint.pt.x + 0.5f));
    if (row < 0 || col < 0 || row >= pixels.rows || col >= pixels.cols) return true;
    return pixels.at<uchar>(row, col) == 0;
  };
  keypoints.erase(std::remove_if(keypoints.begin(), keypoints.end(), outside), keypoints.end());
}

}  // namespace tavlix
