#include "video/FileVideoCapture.h"

#include <boost/filesystem/operations.hpp>

#include "utils/errors.h"

namespace tavlix {

FileVideoCapture::FileVideoCapture(const BoostPath& file, float rate)
    : last_seconds_(-1.0f / rate), rate_(rate) {
  if (!boost::filesystem::exists(file)) {
    TAVLIX_THROW(RuntimeError, "File does not exist: ", file.string());
  }
  if (!capture_.open(file.string())) {
    TAVLIX_THROW(RuntimeError, "Error opening video file: ", file.string());
  }
  if (rate != -1.0f && !(rate > 0)) TAVLIX_THROW(RuntimeError, "Specified Sampling rate is <= 0");
}

double FileVideoCapture::Position() const {
  const double milliseconds = capture_.get(cv::CAP_PROP_POS_MSEC);
  // The decoder gives the frames it still held at the end of the stream without a time, and
  // OpenCV's position then reads 0; their number in the stream still tells when they come.
  const double frames = capture_.get(cv::CAP_PROP_POS_FRAMES);
  const double fps = capture_.get(cv::CAP_PROP_FPS);
  if (milliseconds == 0.0 && frames > 1.0 && fps > 0.0) return (frames - 1.0) / fps;
  return milliseconds / 1000.0;
}

bool FileVideoCapture::GetFrameData(cv::Mat& frame, float& seconds) {
  for (int attempt = 0; attempt < READ_ATTEMPTS; ++attempt) {
    const bool read = capture_.grab() && capture_.retrieve(frame);
    seconds = static_cast<float>(Position());
    if (read) return true;
  }
  return false;
}

bool FileVideoCapture::GetFrame(cv::Mat& frame, float& seconds) {
  bool read = false;
  while ((read = GetFrameData(frame, seconds))) {
    const bool too_soon = rate_ > 0 && seconds > 0 && seconds - last_seconds_ < 1.0f / rate_;
    if (!too_soon) break;
  }
  if (read) last_seconds_ = seconds;
  return read;
}

void SniffResolution(const BoostPath& file, int& rows, int& cols, float& fps, float rate) {
  static constexpr std::size_t kTimes = 10;
  FileVideoCapture video(file, rate);
  rows = 0;
  cols = 0;
  VecF times;
  cv::Mat frame;
  float seconds = 0;
  while (times.size() < kTimes && video.GetFrame(frame, seconds)) {
    if (seconds >= 0) times.push_back(seconds);
    if (!frame.empty()) {
      rows = frame.rows;
      cols = frame.cols;
    }
  }
  if (times.size() < 2) {
    TAVLIX_THROW(RuntimeError, "Unable to estimate fps from video: ", file.string());
  }
  // The count over the span, as callers have always received it: 10 frames of a 25 fps video
  // give 10 / 0.36, not the 9 intervals' 25.
  fps = static_cast<float>(times.size()) / (times.back() - times.front());
}

}  // namespace tavlix
