#include "cvext/DenseDetector.h"

#include "cvext/KeypointMask.h"

namespace tavlix {

cv::Ptr<DenseDetector> DenseDetector::create() { return cv::makePtr<DenseDetector>(); }

cv::String DenseDetector::getDefaultName() const { return "Feature2D.Dense"; }

void DenseDetector::detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                           cv::InputArray mask) {
  keypoints.clear();
  if (image.empty()) return;
  const cv::Size size = image.size();
  keypoints.reserve(static_cast<size_t>((size.width + STEP - 1) / STEP) *
                    static_cast<size_t>((size.height + STEP - 1) / STEP));
  for (int x = 0; x < size.width; x += STEP) {
    for (int y = 0; y < size.height; y += STEP) {
      keypoints.emplace_back(static_cast<float>(x), static_cast<float>(y), SIZE);
    }
  }
  KeepKeypointsInMask(mask, size, keypoints);
}

}  // namespace tavlix
