#include "cvext/GradientHOGDescriptor.h"

#include "utils/errors.h"

namespace tavlix {
namespace {

// A descriptor whose gradient step hands back a pair computed beforehand. The library's block
// cache obtains the gradient only through computeGradient and uses the image passed to compute
// for its size alone, so the rest of the computation is the library's own.
class PrecomputedGradientHOG : public cv::HOGDescriptor {
 public:
  PrecomputedGradientHOG(const cv::HOGDescriptor& settings, const cv::Mat& gradient,
                         const cv::Mat& qangle)
      : gradient_(gradient), qangle_(qangle) {
    settings.copyTo(*this);
  }

  // Ignores the image and both paddings; the headers share the caller's pixels.
  void computeGradient(cv::InputArray /*img*/, cv::InputOutputArray grad,
                       cv::InputOutputArray angle_ofs, cv::Size /*padding_tl*/,
                       cv::Size /*padding_br*/) const override {
    grad.assign(gradient_);
    angle_ofs.assign(qangle_);
  }

 private:
  cv::Mat gradient_;
  cv::Mat qangle_;
};

cv::Mat Continuous(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

}  // namespace

GradientHOGDescriptor::GradientHOGDescriptor(const cv::HOGDescriptor& settings) {
  settings.copyTo(*this);
}

void GradientHOGDescriptor::compute(const cv::Mat& img, std::vector<float>& descriptors,
                                    cv::Size win_stride, cv::Size padding,
                                    const std::vector<cv::Point>& locations,
                                    const cv::Mat& qangle) const {
  // The library leaves the floats of a skipped window as they were.
  descriptors.clear();
  if (qangle.empty()) {
    cv::HOGDescriptor::compute(img, descriptors, win_stride, padding, locations);
    return;
  }
  // The pair is not padded, so blocks read at an offset would leave it at the far edges.
  if (padding.width > 0 || padding.height > 0) {
    TAVLIX_THROW(RuntimeError,
                 "HOG from a gradient takes no padding. Padding provided: ", padding.width, "x",
                 padding.height);
  }
  const cv::Mat gradient = Continuous(img);
  const cv::Mat angles = Continuous(qangle);
  CheckGradientPair(gradient, angles);
  const PrecomputedGradientHOG precomputed(*this, gradient, angles);
  precomputed.compute(gradient, descriptors, win_stride, padding, locations);
}

void GradientHOGDescriptor::CheckGradientPair(const cv::Mat& gradient,
                                              const cv::Mat& qangle) const {
  if (gradient.type() != CV_32FC2 || qangle.type() != CV_8UC2 || gradient.dims != 2 ||
      qangle.dims != 2) {
    TAVLIX_THROW(RuntimeError,
                 "HOG gradient must be 2-channel float and angles 2-channel 8-bit. Types "
                 "provided: ",
                 gradient.type(), ", ", qangle.type());
  }
  if (gradient.size() != qangle.size()) {
    TAVLIX_THROW(RuntimeError, "HOG gradient and angles differ in size: ", gradient.cols, "x",
                 gradient.rows, " and ", qangle.cols, "x", qangle.rows);
  }
  double highest = 0;
  cv::minMaxLoc(qangle.reshape(1), nullptr, &highest);
  if (highest >= nbins) {
    TAVLIX_THROW(RuntimeError, "HOG angle index ", static_cast<int>(highest),
                 " is not below the descriptor's bin count ", nbins);
  }
}

}  // namespace tavlix
