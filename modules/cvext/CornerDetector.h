// Corners to track: the strongest MAX_CORNERS corners whose quality is at least QUALITY_LEVEL of
// the best one's and which lie MIN_DISTANCE pixels or more from a stronger one, best first. The
// quality is the smallest eigenvalue of the gradients' covariance over BLOCK_SIZE x BLOCK_SIZE
// blocks, or with `harris` the Harris score of k HARRIS_K.
//
// Every corner's response is 0, as these detectors have always reported it: the ranking is their
// order, and a Grid cell that keeps a share of them sees all of them tied.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace tavlix {

class CornerDetector : public cv::Feature2D {
 public:
  static constexpr int MAX_CORNERS = 1000;
  static constexpr double QUALITY_LEVEL = 0.01;
  static constexpr double MIN_DISTANCE = 1.0;
  static constexpr int BLOCK_SIZE = 3;
  static constexpr double HARRIS_K = 0.04;

  explicit CornerDetector(bool harris);
  static cv::Ptr<CornerDetector> create(bool harris);

  using cv::Feature2D::detect;
  // The image and mask types are the library's corner finder's, and so are its errors.
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask = cv::noArray()) override;
  cv::String getDefaultName() const override;

 private:
  bool harris_;
  cv::Ptr<cv::GFTTDetector> corners_;
};

}  // namespace tavlix
