// Dark blobs, found by the library's blob detector with its default settings and reported as
// these detectors have always reported them: a keypoint's size is the blob's radius (the library
// gives its diameter), and the image's outermost rows and columns are read as black, so that the
// outlines traced at each threshold never run along the image's edge.
//
// The mask keeps the blobs whose centre pixel is non-zero in it (see KeepKeypointsInMask).
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace tavlix {

class BlobDetector : public cv::Feature2D {
 public:
  BlobDetector();
  static cv::Ptr<BlobDetector> create();

  using cv::Feature2D::detect;
  // The image types are the library's blob detector's, and so are its errors. An empty image
  // gives none.
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask = cv::noArray()) override;
  cv::String getDefaultName() const override;

 private:
  cv::Ptr<cv::SimpleBlobDetector> blobs_;
};

}  // namespace tavlix
