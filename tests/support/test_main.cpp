// The main function of every test program.
#include <gtest/gtest.h>
#include <opencv2/core/utility.hpp>

int main(int argc, char** argv) {
#if defined(__SANITIZE_THREAD__)
  // OpenCV's worker pool is not instrumented, so ThreadSanitizer cannot see how it hands work to
  // and from its threads and reports every parallel loop as a race. Under it, OpenCV's loops run on
  // the calling thread; the threads that the tests start themselves are still checked.
  cv::setNumThreads(0);
#endif
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
