/*
 * Checks a mapper that writes a frame's gradient and its matrix of orientation bins, from which a
 * HOG mapper can build descriptors without seeing the frame. The outputs are compared with
 * OpenCV's own computeGradient, then fed to a HOG mapper whose result must equal the one taken
 * from the frame directly. In such a chain the gradient mapper has to run first on each element,
 * because HOG reads what it wrote there. The remaining tests cover bin counts that do not fit
 * together and refused configurations.
 */
#include "mapper/features/HOGGradient.h"

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>
#include <opencv2/objdetect.hpp>

#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kGradientIO[] =
    R"({"input": "face", "output": {"gradient": "grad", "qangle": "angle"}})";
// A 32-pixel window holds 3 x 3 blocks of 16 pixels at a step of 8, each of 2 x 2 cells with 9
// bins: 324 values.
constexpr char kHogParams[] =
    R"({"w_winsize": 32, "h_winsize": 32, "w_cell": 8, "h_cell": 8, "w_block": 16,
        "h_block": 16, "w_overlap": 8, "h_overlap": 8, "nb_bins": 9, "do_gammacorrection": 1})";

// Makes three channels with different content, so that the choice of the strongest channel per
// pixel matters. The picture must be square, since merge needs its transpose to have the same
// size.
cv::Mat Colour(const cv::Mat& gray) {
  cv::Mat colour;
  cv::merge(std::vector<cv::Mat>{gray, gray.t(), 255 - gray}, colour);
  return colour;
}

// Size and type are compared first because cv::norm throws when they differ.
bool Same(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

TEST(HOGGradient, WritesTheLibrarysGradientOfGrayAndColourFrames) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  auto mapper =
      MakeMapper("HOGGradient", R"({"nb_bins": 9, "do_gammacorrection": "true"})", kGradientIO);
  // Only the 9 bins and the final gamma flag bear on computeGradient; window, block and cell sizes
  // do not.
  const cv::HOGDescriptor library(cv::Size(64, 128), cv::Size(16, 16), cv::Size(8, 8),
                                  cv::Size(8, 8), 9, 1, -1, cv::HOGDescriptor::L2Hys, 0.2, true);
  RTTimeSeries series(kRTCapacity);
  int timestamp = 0;
  // The colour frame is a crop, so its rows are not contiguous in memory, and its size differs
  // from that of the frame before it in the same series.
  for (const cv::Mat& image : {face, Colour(face)(cv::Rect(3, 5, 150, 120))}) {
    ASSERT_TRUE(Step(*mapper, series, timestamp, {{"face", image}}));
    const cv::Mat gradient = series("grad", series.LastIndex());
    const cv::Mat angle = series("angle", series.LastIndex());
    // Two channels each, because a pixel's gradient is shared between two neighbouring bins: their
    // weights here, their indexes in the angle matrix.
    EXPECT_EQ(gradient.type(), CV_32FC2);
    EXPECT_EQ(angle.type(), CV_8UC2);
    EXPECT_EQ(gradient.size(), image.size());
    cv::Mat expected_gradient;
    cv::Mat expected_angle;
    library.computeGradient(image, expected_gradient, expected_angle);
    EXPECT_TRUE(Same(gradient, expected_gradient)) << timestamp;
    EXPECT_TRUE(Same(angle, expected_angle)) << timestamp;
    timestamp += 100;
  }
}

// HOGGradient then HOG on its outputs, frame by frame, against HOG on the frame itself.
TEST(HOGGradient, FeedsHOGWithTheDescriptorsOfTheFrame) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  auto gradient =
      MakeMapper("HOGGradient", R"({"nb_bins": 9, "do_gammacorrection": true})", kGradientIO);
  auto from_gradient =
      MakeMapper("HOG", kHogParams,
                 R"({"input": {"gradient": "grad", "qangle": "angle", "point": "landmarks"},
                     "output": "from_gradient"})");
  auto from_frame =
      MakeMapper("HOG", kHogParams,
                 R"({"input": {"frame": "face", "point": "landmarks"}, "output": "direct"})");
  // Three points as x, y pairs. The window around (16, 16) just touches the picture's corner,
  // while the one around (190, 30) spans x from 174 to 206 in a picture 200 wide.
  const MatF landmarks = (MatF(1, 6) << 100, 100, 16, 16, 190, 30);
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*gradient, series, 0, {{"face", face}, {"landmarks", landmarks}}));
  // Step has added the element and its gradient; the two HOG mappers now work on that same last
  // element.
  ASSERT_TRUE(dynamic_cast<RTMapper&>(*from_gradient).ApplyLastElement(series));
  ASSERT_TRUE(dynamic_cast<RTMapper&>(*from_frame).ApplyLastElement(series));
  const VecF direct = Values(series("direct", 0));
  ASSERT_EQ(direct.size(), 3u * 324);
  EXPECT_EQ(Values(series("from_gradient", 0)), direct);
  // The third window leaves the picture.
  EXPECT_EQ(VecF(direct.begin() + 648, direct.end()), VecF(324, 0.0f));
}

TEST(HOGGradient, AHOGWithFewerBinsRefusesItsAngles) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  // Twelve bins give indexes up to 11, beyond the nine bins of the HOG below. Neither
  // configuration shows the mismatch, so it can only come out when the angles are read.
  auto gradient =
      MakeMapper("HOGGradient", R"({"nb_bins": 12, "do_gammacorrection": true})", kGradientIO);
  auto hog = MakeMapper("HOG", kHogParams,
                        R"({"input": {"gradient": "grad", "qangle": "angle", "point": "p"},
                            "output": "out"})");
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*gradient, series, 0, {{"face", face}, {"p", MatF(1, 2, 50.0f)}}));
  EXPECT_ERROR(dynamic_cast<RTMapper&>(*hog).ApplyLastElement(series), RuntimeError,
               "HOG angle index 11 is not below the descriptor's bin count 9");
}

TEST(HOGGradient, RefusesBadConfigurations) {
  // "w_cell" is a HOG parameter, but the gradient mapper does not take it.
  EXPECT_ERROR(
      MakeMapper("HOGGradient", R"({"nb_bins": 9, "do_gammacorrection": true, "w_cell": 8})", ""),
      RuntimeError, "Unexpected key(s) found in HOGGradient initialization: w_cell");
  EXPECT_ERROR(MakeMapper("HOGGradient", R"({"nb_bins": 0, "do_gammacorrection": true})", ""),
               ConfigurationError,
               "HOGGradient parameter nb_bins must be positive. Value provided: 0");
  EXPECT_THROW(MakeMapper("HOGGradient", R"({"nb_bins": 9})", ""),
               boost::property_tree::ptree_bad_path);
  // "yes" does not parse as a bool, whereas the string "true" is accepted in the first test.
  EXPECT_THROW(MakeMapper("HOGGradient", R"({"nb_bins": 9, "do_gammacorrection": "yes"})", ""),
               boost::property_tree::ptree_bad_data);
  // Both outputs are required: leaving out "qangle" is an error even with "gradient" given.
  EXPECT_THROW(MakeMapper("HOGGradient", R"({"nb_bins": 9, "do_gammacorrection": true})",
                          R"({"input": "face", "output": {"gradient": "grad"}})"),
               boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace tavlix::testing
