// Keypoints on a regular grid: every STEP pixels across and down from the top-left pixel, column
// by column (x outer, y inner), each of size SIZE. Only the image's size is read, so any image type
// will do.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace tavlix {

class DenseDetector : public cv::Feature2D {
 public:
  static constexpr int STEP = 6;
  static constexpr float SIZE = 1.0f;

  static cv::Ptr<DenseDetector> create();

  using cv::Feature2D::detect;
  // With a `mask` (8-bit, the image's size), only the points on its non-zero pixels. An empty
  // image gives none.
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask = cv::noArray()) override;
  cv::String getDefaultName() const override;
};

}  // namespace tavlix
