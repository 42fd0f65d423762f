#include "video/FileVideoCapture.h"

#include <fstream>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/expect_error.h"
#include "support/scratch_dir.h"

namespace tavlix::testing {
namespace {

// Writes `frames` frames of 64 x 48 at 25 frames a second (OpenCV's own Motion-JPEG writer, which
// needs no codec library) and returns the file.
BoostPath WriteVideo(const ScratchDir& dir, int frames) {
  BoostPath file = dir / "clip.avi";
  cv::VideoWriter writer(file.string(), cv::CAP_OPENCV_MJPEG,
                         cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(64, 48));
  EXPECT_TRUE(writer.isOpened());
  for (int i = 0; i < frames; ++i) {
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(0));
    cv::rectangle(frame, cv::Rect(i % 60, 10, 4, 4), cv::Scalar(255, 255, 255), cv::FILLED);
    writer.write(frame);
  }
  return file;
}

// The times of every frame that GetFrame returns until it fails.
VecF Times(FileVideoCapture& video) {
  VecF times;
  cv::Mat frame;
  float seconds = 0;
  while (video.GetFrame(frame, seconds)) {
    EXPECT_EQ(frame.size(), cv::Size(64, 48));
    times.push_back(seconds);
  }
  return times;
}

TEST(FileVideoCapture, ThinsFramesToTheSamplingRateAndStopsAtTheEnd) {
  ScratchDir dir;
  const BoostPath file = WriteVideo(dir, 20);

  FileVideoCapture every(file, -1);
  const VecF all = Times(every);
  ASSERT_EQ(all.size(), 20u);
  for (std::size_t i = 0; i < all.size(); ++i) EXPECT_NEAR(all[i], 0.04 * i, 1e-3) << i;

  FileVideoCapture tenth(file, 10);
  const VecF sampled = Times(tenth);
  ASSERT_EQ(sampled.size(), 7u);  // 0, 0.12, 0.24, ... 0.72
  EXPECT_NEAR(sampled.front(), 0, 1e-3);
  for (std::size_t i = 1; i < sampled.size(); ++i) {
    EXPECT_GE(sampled[i] - sampled[i - 1], 0.1f - 1e-4) << i;
  }
  cv::Mat frame;
  float seconds = 0;
  EXPECT_FALSE(tenth.GetFrame(frame, seconds));  // still at the end
}

// MPEG-4 through the video library's codec writer: the decoder holds frames back and gives the
// last of them at the end of the stream, where OpenCV reads their position as 0.
TEST(FileVideoCapture, FramesGivenAtTheEndOfTheStreamKeepTheirTimes) {
  ScratchDir dir;
  const BoostPath file = dir / "clip.mkv";
  cv::VideoWriter writer(file.string(), cv::CAP_FFMPEG, cv::VideoWriter::fourcc('m', 'p', '4', 'v'),
                         25, cv::Size(64, 48));
  if (!writer.isOpened()) GTEST_SKIP() << "this OpenCV writes no MPEG-4";
  for (int i = 0; i < 20; ++i) {
    cv::Mat frame(48, 64, CV_8UC3, cv::Scalar::all(0));
    cv::rectangle(frame, cv::Rect(i, 10, 4, 4), cv::Scalar(255, 255, 255), cv::FILLED);
    writer.write(frame);
  }
  writer.release();

  FileVideoCapture video(file, -1);
  const VecF times = Times(video);
  ASSERT_EQ(times.size(), 20u);
  for (std::size_t i = 0; i < times.size(); ++i) EXPECT_NEAR(times[i], 0.04 * i, 1e-3) << i;
}

TEST(FileVideoCapture, RefusesMissingFilesNonVideosAndBadRates) {
  ScratchDir dir;
  EXPECT_ERROR(FileVideoCapture(dir / "none.avi", -1), RuntimeError,
               "File does not exist: " + (dir / "none.avi").string());
  std::ofstream(dir / "text.avi") << "not a video";
  EXPECT_ERROR(FileVideoCapture(dir / "text.avi", -1), RuntimeError,
               "Error opening video file: " + (dir / "text.avi").string());
  const BoostPath file = WriteVideo(dir, 3);
  for (const float rate : {0.0f, -2.0f}) {
    EXPECT_ERROR(FileVideoCapture(file, rate), RuntimeError, "Specified Sampling rate is <= 0");
  }
}

TEST(SniffResolution, FrameSizeAndFrameRateOfAVideo) {
  ScratchDir dir;
  const BoostPath file = WriteVideo(dir, 30);
  int rows = -1;
  int cols = -1;
  float fps = 0;
  SniffResolution(file, rows, cols, fps, -1);
  EXPECT_EQ(rows, 48);
  EXPECT_EQ(cols, 64);
  EXPECT_NEAR(fps, 10 / 0.36, 0.01);  // ten times 0 .. 0.36 s: the count over the span

  SniffResolution(file, rows, cols, fps, 10);  // every third frame: 0, 0.12, ... 1.08
  EXPECT_NEAR(fps, 10 / 1.08, 0.01);

  const BoostPath single = WriteVideo(dir, 1);
  EXPECT_ERROR(SniffResolution(single, rows, cols, fps, -1), RuntimeError,
               "Unable to estimate fps from video: " + single.string());
}

}  // namespace
}  // namespace tavlix::testing
