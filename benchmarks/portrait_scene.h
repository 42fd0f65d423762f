// Scenes for the long-run and cascade benchmarks, made from the repository's 200 x 200 portrait
// fixture (tests/data/cvext/face.pgm), and the process figures they report.
//
//   cv::Mat frame = PortraitScene(kSoftBackground, {0, 0});  // 640 x 480 BGR, one face
//   HeapBytesInUse();  ThreadCount();
//
// kSoftBackground puts the portrait in the middle of a blurred enlargement of itself: one face, a
// background with little texture, like a wall. kMirroredBackground surrounds it with its own mirror
// images: texture everywhere, with mirrored and cut faces around the real one.
#pragma once

#include <malloc.h>
#include <unistd.h>

#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>

#include <boost/filesystem/operations.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace tavlix::bench {

inline constexpr int kFrameWidth = 640;
inline constexpr int kFrameHeight = 480;

enum SceneBackground { kSoftBackground, kMirroredBackground };

// The 8-bit gray portrait; throws when the fixture cannot be read.
inline cv::Mat Portrait() {
  const std::string path = std::string(TAVLIX_TEST_DATA_DIR) + "/cvext/face.pgm";
  cv::Mat gray = cv::imread(path, cv::IMREAD_GRAYSCALE);
  if (gray.empty()) throw std::runtime_error("cannot read " + path);
  return gray;
}

// A 640 x 480 BGR frame with the portrait's top-left corner `shift` pixels away from the middle
// position.
inline cv::Mat PortraitScene(SceneBackground background, cv::Point shift) {
  const cv::Mat portrait = Portrait();
  const cv::Point corner((kFrameWidth - portrait.cols) / 2 + shift.x,
                         (kFrameHeight - portrait.rows) / 2 + shift.y);
  cv::Mat gray;
  if (background == kSoftBackground) {
    cv::resize(portrait, gray, {kFrameWidth, kFrameHeight}, 0, 0, cv::INTER_LINEAR);
    cv::GaussianBlur(gray, gray, {0, 0}, 12.0);
  } else {
    cv::copyMakeBorder(portrait, gray, corner.y, kFrameHeight - portrait.rows - corner.y, corner.x,
                       kFrameWidth - portrait.cols - corner.x, cv::BORDER_REFLECT);
  }
  portrait.copyTo(gray(cv::Rect(corner, portrait.size())));
  cv::Mat bgr;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  return bgr;
}

// The sample data directory that the build assembles.
inline std::string SampleDataDir() {
  const std::string dir = TAVLIX_SAMPLE_DATA_DIR;
  if (!boost::filesystem::is_directory(dir + "/production_config/tracker")) {
    throw std::runtime_error("no sample data directory in " + dir + ": build the project first");
  }
  return dir;
}

// Bytes the C heap has handed out and not taken back, in every arena and in mapped chunks; the
// standard library's operator new and OpenCV's matrices both allocate there.
inline double HeapBytesInUse() {
  const struct mallinfo2 info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

// Resident set size in bytes.
inline double ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  double size = 0;
  double resident = 0;
  statm >> size >> resident;
  return resident * static_cast<double>(sysconf(_SC_PAGESIZE));
}

// Threads of this process.
inline int ThreadCount() {
  int count = 0;
  for (const auto& entry : boost::filesystem::directory_iterator("/proc/self/task")) {
    (void)entry;
    ++count;
  }
  return count;
}

}  // namespace tavlix::bench
