// Frames of a video file, thinned to a sampling rate, and a probe of a video's frame size and
// frame rate. For desktop dataset tools: this module links OpenCV's video I/O, which the engine
// library never does.
//
//   FileVideoCapture video(path, 10);  // at most 10 frames a second; -1 keeps every frame
//   cv::Mat frame;
//   float seconds;
//   while (video.GetFrame(frame, seconds)) { ... }
#pragma once

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include "utils/types.h"

namespace tavlix {

class FileVideoCapture {
 public:
  static constexpr int READ_ATTEMPTS = 3;

  // RuntimeError when the file does not exist ("File does not exist: <path>"), does not open as a
  // video ("Error opening video file: <path>") or `rate` is neither -1 nor positive ("Specified
  // Sampling rate is <= 0").
  FileVideoCapture(const BoostPath& file, float rate);

  // The next frame and its time in seconds (the capture's position; for the last frames of a
  // stream that OpenCV gives without a time, their number over the frame rate). Up to three
  // attempts; false when all fail, at the end of the video for instance.
  bool GetFrameData(cv::Mat& frame, float& seconds);
  // The next frame that comes at least 1 / rate seconds after the last one returned (the first
  // frame always does); false when a read fails before such a frame.
  bool GetFrame(cv::Mat& frame, float& seconds);

 private:
  double Position() const;

  cv::VideoCapture capture_;
  float last_seconds_;
  float rate_;  // frames per second; -1 for every frame
};

// The frame size and the frame rate of a video, from its first ten kept frames: fps is the number
// of frames divided by the time their times span (so slightly above the true rate). RuntimeError
// "Unable to estimate fps from video: <path>" with fewer than two frames, and the errors of
// FileVideoCapture.
void SniffResolution(const BoostPath& file, int& rows, int& cols, float& fps, float rate);

}  // namespace tavlix
