// A cv::Mat that model files store as OpenCV's old C matrix: its records are those of
// utils/opencv_serialization.h ("CvMat", version 2), not the cv::Mat record. An empty matrix stands
// for the null matrix pointer of those files.
//
// Members that files save through a pointer to a CvMat are of this type, so that the pointer is
// the member's own address for as long as the archive lives.
#pragma once

#include <opencv2/core.hpp>

namespace tavlix {

class CvMat : public cv::Mat {
 public:
  CvMat() = default;
  // Implicit, as a cv::Mat is wherever one is expected.
  CvMat(const cv::Mat& m) : cv::Mat(m) {}
  CvMat& operator=(const cv::Mat& m) {
    cv::Mat::operator=(m);
    return *this;
  }
};

}  // namespace tavlix
