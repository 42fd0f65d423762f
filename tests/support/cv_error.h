// The text of the OpenCV error that an action raises, for the checks of the ported OpenCV code,
// which reports its failures as the library does.
#pragma once

#include <functional>
#include <string>

#include <opencv2/core.hpp>

namespace tavlix::testing {

// The message of the cv::Exception that `action` raises, or "(no cv::Exception)"; `code`, when
// given, receives its error code.
inline std::string CvErrorOf(const std::function<void()>& action, int* code = nullptr) {
  try {
    action();
  } catch (const cv::Exception& e) {
    if (code != nullptr) *code = e.code;
    return e.err;
  }
  return "(no cv::Exception)";
}

}  // namespace tavlix::testing
