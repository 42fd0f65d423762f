// Frames of a camera, each with the wall-clock seconds since the first frame was asked for. For
// desktop tools, like FileVideoCapture.
#pragma once

#include <chrono>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

namespace tavlix {

class WebcamVideoCapture {
 public:
  // Opens camera `device`; a positive width or height is asked of the camera. RuntimeError "Unable
  // initialize webcam with device id: <device>" when it does not open.
  WebcamVideoCapture(int device, int width, int height);

  // The next frame and the seconds elapsed on the timer, which the first call in the process
  // restarts; false when no frame could be read.
  bool GetFrame(cv::Mat& frame, float& seconds);

 private:
  cv::VideoCapture capture_;
  std::chrono::steady_clock::time_point start_;
};

}  // namespace tavlix
