#include "cvext/KeypointMask.h"

#include "utils/errors.h"

namespace tavlix {

void KeepKeypointsInMask(cv::InputArray mask, cv::Size image_size,
                         std::vector<cv::KeyPoint>& keypoints) {
  if (mask.empty()) return;
  const cv::Mat pixels = mask.getMat();
  if (pixels.type() != CV_8UC1 || pixels.size() != image_size) {
    TAVLIX_THROW(RuntimeError, "A keypoint mask must be 8-bit single-channel of the image size ",
                 image_size.width, "x", image_size.height, ", not ", pixels.cols, "x", pixels.rows,
                 " of type ", pixels.type());
  }
  cv::KeyPointsFilter::runByPixelsMask(keypoints, pixels);
}

}  // namespace tavlix
