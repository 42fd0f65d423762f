#include "video/WebcamVideoCapture.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"

namespace tavlix::testing {
namespace {

// Without a camera only the refusal can be tested; no machine has a device 99.
TEST(WebcamVideoCapture, ACameraThatDoesNotOpenIsRefused) {
  EXPECT_ERROR(WebcamVideoCapture(99, 640, 480), RuntimeError,
               "Unable initialize webcam with device id: 99");
}

}  // namespace
}  // namespace tavlix::testing
