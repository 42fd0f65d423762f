#include "video/WebcamVideoCapture.h"

#include <atomic>

#include "utils/errors.h"

namespace tavlix {

WebcamVideoCapture::WebcamVideoCapture(int device, int width, int height)
    : start_(std::chrono::steady_clock::now()) {
  capture_.open(device);
  if (width > 0) capture_.set(cv::CAP_PROP_FRAME_WIDTH, width);
  if (height > 0) capture_.set(cv::CAP_PROP_FRAME_HEIGHT, height);
  if (!capture_.isOpened()) {
    TAVLIX_THROW(RuntimeError, "Unable initialize webcam with device id: ", device);
  }
}

bool WebcamVideoCapture::GetFrame(cv::Mat& frame, float& seconds) {
  static std::atomic<bool> first_call{true};
  if (first_call.exchange(false)) start_ = std::chrono::steady_clock::now();
  capture_.grab();
  const bool read = capture_.retrieve(frame);
  seconds = std::chrono::duration<float>(std::chrono::steady_clock::now() - start_).count();
  return read;
}

}  // namespace tavlix
