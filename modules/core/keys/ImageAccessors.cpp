/*
 * Crops, scales, blurs, mirrors and rotates images for feature keys. Geometry comes either from
 * the constructor's parameters or, for Resize and GaussianFiltering, from further input matrices
 * that can change with each sample. Sizes computed here pass through TruncateToInt, so an
 * out-of-range value raises an error before it reaches OpenCV. Crops are taken as views first and
 * copied or resampled afterwards.
 */
#include "core/keys/ImageAccessors.h"

#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "core/keys/AccessorSupport.h"
#include "utils/errors.h"

namespace tavlix {

namespace {

// In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
int RoundToInt(double value) { return TruncateToInt(std::nearbyint(value)); }

}  // namespace

cv::Mat ResizeAccessor(const VecMat& inputs) {
  if (inputs.size() != 2) TAVLIX_THROW(RuntimeError, "Wrong number of inputs for Resize accessor");
  const MatF row = ToFloat(inputs[1]);
  const VecF q(row.begin(), row.end());
  if (q.size() != 3 && q.size() != 7) {
    TAVLIX_THROW(RuntimeError, "Wrong size for transformation parameters");
  }
  cv::Mat image = inputs[0];
  // Entries 3 to 6 are left, top, right and bottom, with right and bottom exclusive. The crop must
  // precede the scaling because q[0] and q[1] apply to the cropped size: columns 10 to 50 at scale
  // 0.5 give a width of 20.
  if (q.size() == 7) {
    image = image.colRange(TruncateToInt(q[3]), TruncateToInt(q[5]))
                .rowRange(TruncateToInt(q[4]), TruncateToInt(q[6]));
  }
  const float width = static_cast<float>(image.cols) * q[0];
  const float height = static_cast<float>(image.rows) * q[1];
  // Float products rarely land exactly on a whole number, hence the small tolerance below. The
  // rounded value is then used as the size, as truncating 19.9999 would lose a pixel. A width of
  // 33 at scale 0.1 gives 3.3 and is refused.
  const float whole_width = std::nearbyint(width);
  const float whole_height = std::nearbyint(height);
  // Written so that a NaN fails too.
  if (!(std::abs(width - whole_width) <= 0.001f && std::abs(height - whole_height) <= 0.001f)) {
    TAVLIX_THROW(RuntimeError, "These numbers should be integer: ", width, " ", height);
  }
  cv::Mat out;
  cv::resize(image, out, cv::Size(TruncateToInt(whole_width), TruncateToInt(whole_height)), 0, 0,
             cv::INTER_LINEAR);
  return out;
}

GaussianFilteringAccessor::GaussianFilteringAccessor(const PTree& params)
    : sigma_(Parameter<float>(params, "sigma")) {}

cv::Mat GaussianFilteringAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1 && inputs.size() != 3) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for GaussianFiltering accessor");
  }
  cv::Mat image = inputs[0];
  if (inputs.size() == 3) {
    if (inputs[1].total() != 1 || inputs[2].total() != 1) {
      TAVLIX_THROW(RuntimeError, "Wrong size for parameters");
    }
    const float horizontal = FirstElementAsFloat(inputs[1]);
    const float vertical = FirstElementAsFloat(inputs[2]);
    // Unlike Resize, fractional sizes are rounded here: 101 columns at scale 0.5 give 50.5 and so
    // 50.
    const cv::Size size(RoundToInt(static_cast<float>(image.cols) * horizontal),
                        RoundToInt(static_cast<float>(image.rows) * vertical));
    cv::resize(inputs[0], image, size, 0, 0, cv::INTER_LINEAR);
  }
  // A zero sigma must skip the blur, since OpenCV derives the kernel size from sigma below and
  // cannot do so from zero. With a single input, the result then shares the input's pixels.
  if (sigma_ == 0) return image;
  cv::Mat out;
  cv::GaussianBlur(image, out, cv::Size(0, 0), sigma_, sigma_);
  return out;
}

ROIAccessor::ROIAccessor(const PTree& params)
    : top_(Parameter<unsigned>(params, "top_")),
      left_(TruncateToInt(Parameter<float>(params, "left_"))),
      width_(Parameter<unsigned>(params, "width_")),
      height_(Parameter<unsigned>(params, "height_")) {}

cv::Mat ROIAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) TAVLIX_THROW(RuntimeError, "Wrong number of inputs for ROI accessor");
  const cv::Mat& image = inputs[0];
  // In 64 bits, so that no sum of the parameters wraps around.
  const std::int64_t right = std::int64_t{left_} + width_;
  const std::int64_t bottom = std::int64_t{top_} + height_;
  // Only left_ can be negative, as the other three are unsigned. Passing this test also means that
  // the casts to int below fit. With left_ 90 and width_ 20, right is 110, which fails on 100
  // columns.
  if (left_ < 0 || right > image.cols || bottom > image.rows) {
    TAVLIX_THROW(RuntimeError, "ROI outside the image: columns ", left_, " to ", right, " of ",
                 image.cols, ", rows ", top_, " to ", bottom, " of ", image.rows);
  }
  return image(cv::Rect(left_, static_cast<int>(top_), static_cast<int>(width_),
                        static_cast<int>(height_)))
      .clone();
}

FixedResizeAccessor::FixedResizeAccessor(const PTree& params)
    : width_(Parameter<unsigned>(params, "width_")),
      height_(Parameter<unsigned>(params, "height_")) {}

cv::Mat FixedResizeAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for FixedResize accessor");
  }
  cv::Mat out;
  // The unsigned sizes go through TruncateToInt so that one above the int range raises an error
  // instead of turning negative. Width and height are set independently, so the aspect ratio may
  // change.
  cv::resize(inputs[0], out, cv::Size(TruncateToInt(width_), TruncateToInt(height_)), 0, 0,
             cv::INTER_LINEAR);
  return out;
}

FixedRescaleAccessor::FixedRescaleAccessor(const PTree& params)
    : scale_x_(Parameter<float>(params, "scale_x_")),
      scale_y_(Parameter<float>(params, "scale_y_")) {}

cv::Mat FixedRescaleAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for FixedRescale accessor");
  }
  cv::Mat out;
  // The empty size makes OpenCV derive the output size from the two scales, rounding to whole
  // pixels.
  cv::resize(inputs[0], out, cv::Size(), scale_x_, scale_y_, cv::INTER_LINEAR);
  return out;
}

TransformImageAccessor::TransformImageAccessor(const PTree& params)
    : mirror_(Parameter<bool>(params, "mirror")), rotation_(Parameter<float>(params, "rotation")) {}

cv::Mat TransformImageAccessor::operator()(const VecMat& inputs) const {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for TransformImage accessor");
  }
  const cv::Mat& image = inputs[0];
  cv::Mat turned;
  // Mirroring comes before rotation, and the order matters: swapping the two steps would turn the
  // mirrored picture the other way. Flip code 1 exchanges left and right.
  if (mirror_) {
    cv::flip(image, turned, 1);
  } else {
    turned = image.clone();
  }
  // The angle is in degrees, and positive values turn counter-clockwise.
  const cv::Mat rotation = cv::getRotationMatrix2D(RotationCentre(image.size()), rotation_, 1.0);
  cv::Mat out;
  // The output keeps the input's size, so corners turned outside it are cut off and uncovered
  // areas become zero.
  cv::warpAffine(turned, out, rotation, turned.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  return out;
}

}  // namespace tavlix
