#include "jni/FrameConversion.h"

#include <limits>

#include <opencv2/imgproc.hpp>

namespace tavlix::jni {
namespace {

// Largest pixel count taken: four bytes a pixel, and the NV21 view's rows, must fit an int.
constexpr std::int64_t kMaxPixels = std::numeric_limits<int>::max() / 4;

}  // namespace

bool JBytes2MatBGR(const signed char* data, std::int64_t bytes, int width, int height,
                   cv::Mat& out) {
  if (data == nullptr || width <= 0 || height <= 0 || bytes <= 0) return false;
  const std::int64_t pixels = static_cast<std::int64_t>(width) * height;
  if (pixels > kMaxPixels) return false;
  // OpenCV only reads through these views.
  auto* const pixels_data = const_cast<signed char*>(data);  // NOLINT(*-const-cast)

  const float bytes_per_pixel = static_cast<float>(bytes) / static_cast<float>(pixels);
  cv::Mat converted;
  if (bytes_per_pixel == 1.5f) {
    // The chroma plane holds one V, U pair for every 2 x 2 block of pixels.
    if (width % 2 != 0 || height % 2 != 0 || bytes < pixels * 3 / 2) return false;
    const cv::Mat yuv(height + height / 2, width, CV_8UC1, pixels_data);
    cv::cvtColor(yuv, converted, cv::COLOR_YUV2BGR_NV21);
    out = converted;
    return true;
  }
  if (bytes_per_pixel >= 5.0f) return false;
  const int channels = static_cast<int>(bytes_per_pixel);
  if ((channels != 1 && channels != 3 && channels != 4) || bytes < pixels * channels) {
    return false;
  }
  const cv::Mat view(height, width, CV_8UC(channels), pixels_data);
  if (channels == 1) {
    converted = view.clone();
  } else {
    cv::cvtColor(view, converted, channels == 3 ? cv::COLOR_RGB2BGR : cv::COLOR_RGBA2BGR);
  }
  out = converted;
  return true;
}

bool rotate(const cv::Mat& in, double degrees, cv::Mat& out) {
  cv::Mat turned;
  if (degrees == 0.0) {
    turned = in;
  } else if (degrees == 90.0 || degrees == -90.0) {
    cv::Mat transposed;
    cv::transpose(in, transposed);
    cv::flip(transposed, turned, degrees == 90.0 ? 1 : 0);
  } else {
    cv::flip(in, turned, -1);
  }
  out = turned;
  return true;
}

}  // namespace tavlix::jni
