// HOG descriptors at given window positions, from an image or from a gradient computed once
// beforehand (see HOGGradient), so that several descriptors of one frame share one gradient step.
//
// Gradient pair, as cv::HOGDescriptor::computeGradient makes it with zero padding:
//   gradient  CV_32FC2, per pixel the magnitude split between the two orientation bins nearest to
//             the gradient angle (the bin below, then the next one, wrapping to bin 0);
//   qangle    CV_8UC2, the same size, the indices of those two bins.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace tavlix {

class GradientHOGDescriptor : public cv::HOGDescriptor {
 public:
  GradientHOGDescriptor() = default;
  // Takes every setting of `settings`.
  explicit GradientHOGDescriptor(const cv::HOGDescriptor& settings);

  using cv::HOGDescriptor::compute;

  // The descriptors of the windows whose top-left corners are `locations` (an empty list scans
  // every window of the padded image at `win_stride`), descriptor size floats per window.
  //
  // With an empty `qangle`, `img` is the image and the result is the library's. Otherwise `img` is
  // the gradient and `qangle` its angles: the gradient step is skipped and the result equals
  // computing on the source image of the gradient. The pair carries no padding, so a positive
  // `padding` raises RuntimeError there: the library would read blocks beyond the pair's edges.
  //
  // A window that does not lie inside the padded image is skipped and its floats are zero. A pair
  // of the wrong types or sizes, or an angle index not below nbins, raises RuntimeError: the
  // indices address histogram bins. A pair that is a view into larger matrices is copied first,
  // since blocks are addressed by offsets computed from the width.
  void compute(const cv::Mat& img, std::vector<float>& descriptors, cv::Size win_stride,
               cv::Size padding, const std::vector<cv::Point>& locations,
               const cv::Mat& qangle) const;

 private:
  void CheckGradientPair(const cv::Mat& gradient, const cv::Mat& qangle) const;
};

}  // namespace tavlix
