#include "jni/FrameConversion.h"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace tavlix::jni {
namespace {

std::vector<signed char> Bytes(std::size_t count, int value = 0) {
  return std::vector<signed char>(count, static_cast<signed char>(value));
}

TEST(JBytes2MatBGR, ColourLayoutsBecomeBgrAndGrayIsCopied) {
  // One pixel of each layout, in a 2 x 2 frame: the first pixel carries the colour.
  auto rgb = Bytes(12);
  rgb[0] = 10, rgb[1] = 20, rgb[2] = 30;
  auto rgba = Bytes(16);
  rgba[0] = 10, rgba[1] = 20, rgba[2] = 30, rgba[3] = 99;
  for (const auto* bytes : {&rgb, &rgba}) {
    cv::Mat out;
    ASSERT_TRUE(JBytes2MatBGR(bytes->data(), static_cast<std::int64_t>(bytes->size()), 2, 2, out));
    ASSERT_EQ(out.type(), CV_8UC3);
    ASSERT_EQ(out.size(), cv::Size(2, 2));
    EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(30, 20, 10));
    EXPECT_EQ(out.at<cv::Vec3b>(1, 1), cv::Vec3b(0, 0, 0));
  }
  auto gray = Bytes(4, 7);
  cv::Mat out;
  ASSERT_TRUE(JBytes2MatBGR(gray.data(), 4, 2, 2, out));
  ASSERT_EQ(out.type(), CV_8UC1);
  gray[0] = 1;  // the image owns its pixels
  EXPECT_EQ(out.at<unsigned char>(0, 0), 7);
}

TEST(JBytes2MatBGR, Nv21DecodesLumaAndChroma) {
  // 4 x 2 pixels: luma 100 everywhere; the left 2 x 2 block with V 200, U 110, the right one
  // neutral. BT.601 video range: (R, G, B) = (212.7, 46.3, 61.5) and (97.8, 97.8, 97.8).
  auto nv21 = Bytes(12, 100);
  nv21[8] = static_cast<signed char>(200), nv21[9] = 110;
  nv21[10] = static_cast<signed char>(128), nv21[11] = static_cast<signed char>(128);
  cv::Mat out;
  ASSERT_TRUE(JBytes2MatBGR(nv21.data(), 12, 4, 2, out));
  ASSERT_EQ(out.type(), CV_8UC3);
  ASSERT_EQ(out.size(), cv::Size(4, 2));
  const cv::Vec3b left = out.at<cv::Vec3b>(1, 1);
  const cv::Vec3b right = out.at<cv::Vec3b>(0, 3);
  EXPECT_NEAR(left[0], 61.5, 2);
  EXPECT_NEAR(left[1], 46.3, 2);
  EXPECT_NEAR(left[2], 212.7, 2);
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(right[c], 97.8, 2);
}

TEST(JBytes2MatBGR, RatiosOtherThanOneAndAHalfAreTruncated) {
  // A 2 x 2 frame of bytes 10, 20, 30, ... with spare bytes after its layout. The second pixel
  // tells the layouts apart: gray 20; RGB 40, 50, 60; RGBA 50, 60, 70 (alpha 80 dropped).
  struct Case {
    int bytes;
    int channels;      // 0: refused
    cv::Vec3b second;  // BGR
  };
  const Case cases[] = {
      {5, 1, {20, 20, 20}},  {7, 1, {20, 20, 20}},  {11, 0, {}},
      {14, 3, {60, 50, 40}}, {19, 3, {70, 60, 50}}, {20, 0, {}},
  };
  for (const Case& c : cases) {
    auto bytes = Bytes(static_cast<std::size_t>(c.bytes));
    for (int i = 0; i < c.bytes; ++i) bytes[i] = static_cast<signed char>(10 * (i + 1));
    cv::Mat out;
    const bool converted = JBytes2MatBGR(bytes.data(), c.bytes, 2, 2, out);
    ASSERT_EQ(converted, c.channels != 0) << c.bytes;
    if (!converted) continue;
    ASSERT_EQ(out.size(), cv::Size(2, 2)) << c.bytes;
    ASSERT_EQ(out.channels(), c.channels) << c.bytes;
    if (c.channels == 1) {
      EXPECT_EQ(out.at<unsigned char>(0, 1), c.second[0]) << c.bytes;
    } else {
      EXPECT_EQ(out.at<cv::Vec3b>(0, 1), c.second) << c.bytes;
    }
  }
}

TEST(JBytes2MatBGR, RefusesFramesItCannotReadSafely) {
  constexpr std::int64_t kBig = 4096LL * 4096LL;
  struct Case {
    int width, height;
    std::int64_t bytes;
    const char* what;
  };
  const Case cases[] = {
      {0, 4, 12, "zero width"},
      {4, -4, 48, "negative height"},
      {-4, -4, 48, "both negative"},
      {4, 4, 32, "two bytes a pixel"},
      {4, 4, 80, "five bytes a pixel"},
      {4, 4, 8, "half a byte a pixel"},
      {65536, 65536, 16, "pixel count overflowing an int to 0"},
      {46341, 46341, 64, "pixel count overflowing an int"},
      {3, 4, 18, "NV21 of odd width"},
      {4, 3, 18, "NV21 of odd height"},
      {4096, 4096, kBig * 3 / 2 - 1, "NV21 a byte short"},
      {4096, 4096, kBig * 3 - 1, "RGB a byte short"},
      {4096, 4096, kBig * 4 - 1, "RGBA a byte short"},
  };
  for (const Case& c : cases) {
    // The short frames are real, so that a read past their end would show under the sanitizers.
    auto bytes = Bytes(static_cast<std::size_t>(c.bytes));
    cv::Mat out;
    EXPECT_FALSE(JBytes2MatBGR(bytes.data(), c.bytes, c.width, c.height, out)) << c.what;
    EXPECT_TRUE(out.empty()) << c.what;
  }
  cv::Mat out;
  EXPECT_FALSE(JBytes2MatBGR(nullptr, 48, 4, 4, out));
}

TEST(JBytes2MatBGR, LargeFramesOfTheRightSizePass) {
  // 640 x 480: NV21, RGBA and gray by size.
  for (const auto& [bytes, channels] : {std::pair{460800, 3}, {1228800, 3}, {307200, 1}}) {
    auto frame = Bytes(static_cast<std::size_t>(bytes));
    cv::Mat out;
    ASSERT_TRUE(JBytes2MatBGR(frame.data(), bytes, 640, 480, out)) << bytes;
    EXPECT_EQ(out.size(), cv::Size(640, 480)) << bytes;
    EXPECT_EQ(out.channels(), channels) << bytes;
  }
}

TEST(Rotate, QuarterTurnsAndHalfTurns) {
  // 3 x 2: a b c / d e f.
  const cv::Mat in = (cv::Mat_<unsigned char>(2, 3) << 1, 2, 3, 4, 5, 6);
  struct Case {
    double degrees;
    cv::Mat expected;
  };
  const Case cases[] = {
      {0, in},
      {90, (cv::Mat_<unsigned char>(3, 2) << 4, 1, 5, 2, 6, 3)},   // clockwise
      {-90, (cv::Mat_<unsigned char>(3, 2) << 3, 6, 2, 5, 1, 4)},  // counter-clockwise
      {180, (cv::Mat_<unsigned char>(2, 3) << 6, 5, 4, 3, 2, 1)},
      {45, (cv::Mat_<unsigned char>(2, 3) << 6, 5, 4, 3, 2, 1)},  // any other angle: a half turn
      {270, (cv::Mat_<unsigned char>(2, 3) << 6, 5, 4, 3, 2, 1)},
  };
  for (const Case& c : cases) {
    cv::Mat out = in.clone();
    ASSERT_TRUE(rotate(out, c.degrees, out));
    ASSERT_EQ(out.size(), c.expected.size()) << c.degrees;
    EXPECT_EQ(cv::countNonZero(out != c.expected), 0) << c.degrees;
  }
}

}  // namespace
}  // namespace tavlix::jni
