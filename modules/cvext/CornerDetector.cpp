#include "cvext/CornerDetector.h"

namespace tavlix {

CornerDetector::CornerDetector(bool harris)
    : harris_(harris),
      corners_(cv::GFTTDetector::create(MAX_CORNERS, QUALITY_LEVEL, MIN_DISTANCE, BLOCK_SIZE,
                                        harris, HARRIS_K)) {}

cv::Ptr<CornerDetector> CornerDetector::create(bool harris) {
  return cv::makePtr<CornerDetector>(harris);
}

cv::String CornerDetector::getDefaultName() const {
  return harris_ ? "Feature2D.HARRIS" : "Feature2D.GFTT";
}

void CornerDetector::detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                            cv::InputArray mask) {
  corners_->detect(image, keypoints, mask);
  for (cv::KeyPoint& keypoint : keypoints) keypoint.response = 0.0f;
}

}  // namespace tavlix
