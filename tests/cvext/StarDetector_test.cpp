/*
 * Checks the detector against stored reference keypoints of face.pgm, a brute-force recount of its
 * filter responses, and drawn blobs whose outcome follows from symmetry. The keypoint tests go
 * through Detect, which reduces the results to x, y and size so that whole lists compare at once,
 * order included. Responses are compared separately on random pixels, which tells an error in the
 * sums from one in picking extrema. No response exists within 69 pixels of an edge, which decides
 * the sizes of the crops and drawn images.
 */
#include "cvext/StarDetector.h"

#include <cmath>
#include <cstdint>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/keypoint_reference.h"

namespace tavlix::testing {
namespace {

using Point3 = cv::Point3f;

// Size travels as the third coordinate, so one vector comparison covers position, size and order;
// the response is not compared.
std::vector<Point3> Positions(const std::vector<cv::KeyPoint>& keypoints) {
  std::vector<Point3> out;
  out.reserve(keypoints.size());
  for (const auto& k : keypoints) out.emplace_back(k.pt.x, k.pt.y, k.size);
  return out;
}

std::vector<Point3> Detect(const cv::Mat& image, const cv::Mat& mask = cv::Mat()) {
  std::vector<cv::KeyPoint> keypoints;
  StarDetector::create()->detect(image, keypoints, mask);
  return Positions(keypoints);
}

TEST(StarDetector, FindsTheReferencePointsInOrderFromGrayAndColour) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  ASSERT_EQ(ReferenceImage("STAR"), "face.pgm");
  const std::vector<Point3> expected = Positions(ReferenceKeypoints("STAR"));
  ASSERT_EQ(expected.size(), 33u);

  // Gray pixels copied into every channel convert back to themselves.
  cv::Mat bgr;
  cv::Mat bgra;
  cv::cvtColor(face, bgr, cv::COLOR_GRAY2BGR);
  cv::cvtColor(face, bgra, cv::COLOR_GRAY2BGRA);
  for (const cv::Mat& image : {face, bgr, bgra}) {
    EXPECT_EQ(Detect(image), expected) << image.channels() << " channel(s)";
  }
  // A view into a larger picture reads its own pixels.
  cv::Mat framed(260, 240, CV_8UC1, cv::Scalar(0));
  // The view's rows lie 240 bytes apart instead of 200, so code that assumed continuous rows would
  // fail here. Positions must count from the view's corner, not the frame's.
  face.copyTo(framed(cv::Rect(17, 33, 200, 200)));
  EXPECT_EQ(Detect(framed(cv::Rect(17, 33, 200, 200))), expected);
}

// V(s) counted pixel by pixel: the square |dx|, |dy| <= s, then the diamond |dx| + |dy| <= s + s/2.
int64_t StarSum(const cv::Mat& gray, int x, int y, int s) {
  // Reads reach t pixels each way and are not clipped, so the caller must keep (x, y) that far
  // from every edge: s = 46 gives t = 46 + 23 = 69.
  const int t = s + s / 2;
  int64_t sum = 0;
  for (int dy = -t; dy <= t; ++dy) {
    for (int dx = -t; dx <= t; ++dx) {
      const int value = gray.at<uchar>(y + dy, x + dx);
      if (std::abs(dx) <= s && std::abs(dy) <= s) sum += value;
      if (std::abs(dx) + std::abs(dy) <= t) sum += value;
    }
  }
  return sum;
}

// Number of pixel values StarSum adds, with those in both shapes counted twice: s = 1 gives 9 + 5
// = 14, s = 2 gives 25 + 25 = 50.
float Area(int s) {
  const int t = s + s / 2;
  return static_cast<float>((2 * s + 1) * (2 * s + 1) + 2 * t * t + 2 * t + 1);
}

TEST(StarDetector, ResponsesEqualStarSumsCountedPixelByPixel) {
  // Odd sizes and random pixels, so that no symmetry hides a misplaced row or column.
  cv::Mat gray(149, 157, CV_8UC1);
  cv::RNG rng(7);
  rng.fill(gray, cv::RNG::UNIFORM, 0, 256);
  cv::Mat responses;
  cv::Mat sizes;
  StarDetector::Responses(gray, responses, sizes);
  ASSERT_EQ(responses.type(), CV_32F);
  ASSERT_EQ(sizes.type(), CV_32S);
  int computed = 0;
  for (int y = 0; y < gray.rows; ++y) {
    for (int x = 0; x < gray.cols; ++x) {
      float expected = 0.0f;
      int expected_size = 0;
      const bool inside = x >= 69 && y >= 69 && x < gray.cols - 69 && y < gray.rows - 69;
      for (int o : {2, 4, 6, 8, 12, 16, 22, 32, 46}) {
        if (!inside) break;
        const int i = o / 2;
        const auto inner = static_cast<float>(StarSum(gray, x, y, i));
        const auto outer = static_cast<float>(StarSum(gray, x, y, o));
        // Mean of the inner star minus mean of the ring around it, zero on flat ground: for o = 2
        // the divisors are 14 and 50 - 14 = 36. The results are compared exactly, so regrouping
        // this float arithmetic can break the test in the last bit.
        const float r = inner * (1.0f / Area(i)) - (outer - inner) * (1.0f / (Area(o) - Area(i)));
        // The first size is taken even when its response is 0; after that only a strictly larger
        // magnitude replaces it, so a tie keeps the smaller size.
        if (expected_size == 0 || std::fabs(r) > std::fabs(expected)) {
          expected = r;
          expected_size = o;
        }
      }
      computed += inside ? 1 : 0;
      ASSERT_EQ(responses.at<float>(y, x), expected) << x << ", " << y;
      ASSERT_EQ(sizes.at<int>(y, x), expected_size) << x << ", " << y;
    }
  }
  // 19 x 11 = 209 pixels, which proves that the loop did not merely compare zeros.
  EXPECT_EQ(computed, (157 - 138) * (149 - 138));
}

TEST(StarDetector, NeedsBothSidesLongerThanTwiceTheBorder) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  // The crops keep a reference point well inside: (100, 107) of size 6.
  const cv::Rect crops[] = {{31, 0, 138, 200}, {0, 38, 200, 138}, {31, 38, 138, 138}};
  for (const cv::Rect& crop : crops) EXPECT_TRUE(Detect(face(crop)).empty()) << crop;
  // Three columns remain, 69 to 71 of the crop. The reference point falls on the middle one, 100 -
  // 30 = 70, with a computed neighbour on either side.
  const std::vector<Point3> wider = Detect(face(cv::Rect(30, 0, 141, 200)));
  EXPECT_FALSE(wider.empty());
  EXPECT_TRUE(Detect(cv::Mat()).empty());
}

TEST(StarDetector, AnExtremumTiedWithANeighbourIsNoKeypoint) {
  // A square blob on a flat ground: an odd side has one centre pixel, an even side two centre
  // pixels along that axis whose responses are equal by symmetry, so neither is strict.
  struct Case {
    cv::Size blob;
    std::vector<cv::Point2f> expected;
  };
  const Case cases[] = {
      {{5, 5}, {{80, 80}}},
      {{6, 6}, {}},
      {{5, 6}, {}},
      {{6, 5}, {}},
  };
  for (const bool bright : {true, false}) {
    for (const auto& [blob, expected] : cases) {
      cv::Mat image(160, 160, CV_8UC1, cv::Scalar(bright ? 0 : 255));
      // Side 5 covers pixels 78 to 82 with its centre at 80; side 6 reaches 83, which makes 80 and
      // 81 mirror images. Both lie within 69 to 90, the range that has responses in a 160-pixel
      // image.
      image(cv::Rect(cv::Point(78, 78), blob)).setTo(bright ? 255 : 0);
      std::vector<cv::Point2f> found;
      for (const Point3& p : Detect(image)) found.emplace_back(p.x, p.y);
      EXPECT_EQ(found, expected) << blob << (bright ? " bright" : " dark");
    }
  }
}

TEST(StarDetector, KeepsOnlyThePointsOfTheMask) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  cv::Mat mask(face.size(), CV_8UC1, cv::Scalar(0));
  mask(cv::Rect(0, 0, 100, 200)).setTo(255);
  std::vector<Point3> expected;
  for (const Point3& p : Positions(ReferenceKeypoints("STAR"))) {
    // Equals the mask's columns 0 to 99 for whole-pixel positions; the mask lookup adds a half, so
    // 99.5 would already read column 100.
    if (p.x < 100) expected.push_back(p);
  }
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(Detect(face, mask), expected);
}

TEST(StarDetector, RefusesOtherImageTypesAndMasks) {
  const cv::Mat face = ReadPgm("face.pgm");
  cv::Mat floats;
  face.convertTo(floats, CV_32F);
  EXPECT_ERROR(Detect(floats), RuntimeError,
               "STAR needs an 8-bit gray, BGR or BGRA image, not 1 channel(s) of depth 5");
  EXPECT_ERROR(Detect(face, cv::Mat(100, 200, CV_8UC1, cv::Scalar(1))), RuntimeError,
               "A keypoint mask must be 8-bit single-channel of the image size 200x200, not "
               "200x100 of type 0");
  StarDetector::Settings settings;
  // Only this setting is changed, so the 46 and 30 in the message are the defaults. An even window
  // has no centre pixel to compare with its neighbours.
  settings.suppression_size = 4;
  EXPECT_ERROR(StarDetector::create(settings), RuntimeError,
               "STAR needs a largest size of at least 2, an odd suppression size and a threshold "
               "of at least 0, not 46, 4 and 30");
}

}  // namespace
}  // namespace tavlix::testing
