#include "cvext/BlobDetector.h"

#include "cvext/KeypointMask.h"

namespace tavlix {

BlobDetector::BlobDetector()
    : blobs_(cv::SimpleBlobDetector::create(cv::SimpleBlobDetector::Params())) {}

cv::Ptr<BlobDetector> BlobDetector::create() { return cv::makePtr<BlobDetector>(); }

cv::String BlobDetector::getDefaultName() const { return "Feature2D.SimpleBlob"; }

void BlobDetector::detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                          cv::InputArray mask) {
  keypoints.clear();
  if (image.empty()) return;
  cv::Mat framed = image.getMat().clone();
  framed.row(0).setTo(cv::Scalar::all(0));
  framed.row(framed.rows - 1).setTo(cv::Scalar::all(0));
  framed.col(0).setTo(cv::Scalar::all(0));
  framed.col(framed.cols - 1).setTo(cv::Scalar::all(0));
  blobs_->detect(framed, keypoints);
  for (cv::KeyPoint& keypoint : keypoints) keypoint.size *= 0.5f;
  KeepKeypointsInMask(mask, framed.size(), keypoints);
}

}  // namespace tavlix
