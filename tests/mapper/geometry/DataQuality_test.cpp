/*
 * Checks five lighting and sharpness measures of a gray image against values worked out by hand. A
 * helper runs one image through a new mapper and series and gathers the five named outputs, so the
 * measurements share no state. The images are simple enough for exact answers: flat, half black
 * and half white, three pixels wide, or a checkerboard. The remaining tests pin which frames are
 * refused when a sample is stepped, and which configurations are refused when the mapper is built.
 */
#include "mapper/geometry/DataQuality.h"

#include <cmath>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kIO[] = R"({"input": "face", "output": {"mean_intensity": "m", "variance": "v",
    "right_left_dev": "rl", "entropy": "e", "dft": "d"}})";

struct Quality {
  float mean, variance, right_left, entropy, dft;
};

Quality Measure(const cv::Mat& image) {
  auto quality = MakeMapper("DataQuality", "{}", kIO);
  RTTimeSeries series(kRTCapacity);
  EXPECT_TRUE(Step(*quality, series, 0, {{"face", image}}));
  // An output that was not written becomes NaN, which compares unequal to everything, so the
  // expectation on it fails instead of passing on a default of 0.
  auto at = [&](const char* name) { return NewestScalar(series, name).value_or(NAN); };
  return {at("m"), at("v"), at("rl"), at("e"), at("d")};
}

TEST(DataQuality, MeasuresLighting) {
  const Quality flat = Measure(cv::Mat(40, 40, CV_8U, cv::Scalar(80)));
  EXPECT_FLOAT_EQ(flat.mean, 80);
  EXPECT_EQ(flat.variance, 0);
  EXPECT_EQ(flat.right_left, 0);
  EXPECT_EQ(flat.entropy, 0);

  cv::Mat halves(40, 40, CV_8U, cv::Scalar(0));
  halves.colRange(20, 40).setTo(255);
  const Quality split = Measure(halves);
  // Each pixel lies 127.5 from the mean, and 127.5 squared is 16256.25: the variance divides by
  // the pixel count, not by one less. Two equally filled gray levels give an entropy of log10(2),
  // so the logarithm is to base 10.
  EXPECT_FLOAT_EQ(split.mean, 127.5f);
  EXPECT_FLOAT_EQ(split.variance, 16256.25f);
  EXPECT_FLOAT_EQ(split.right_left, 127.5f);
  EXPECT_FLOAT_EQ(split.entropy, std::log10(2.0f));
  // Mirrored, the difference changes sign.
  EXPECT_FLOAT_EQ(Measure(255 - halves).right_left, -127.5f);

  // An odd width: the middle column counts as right. Columns 0 | 1 2 of values 0 | 0 30.
  cv::Mat odd = (cv::Mat_<unsigned char>(1, 3) << 0, 0, 30);
  // The difference of the sums is divided by the pixels of the whole image, not of one side: (30 -
  // 0) / 3 = 10. Likewise the halves above give 255 * 800 / 1600 = 127.5.
  EXPECT_FLOAT_EQ(Measure(odd).right_left, 10);
}

TEST(DataQuality, DftMeasuresFineDetail) {
  // A flat image has all its energy at frequency 0, outside the box; a checkerboard at the
  // highest frequency, at the centre of the box: 40 x 40 x 100 / the box's 16 x 16 pixels.
  EXPECT_EQ(Measure(cv::Mat(40, 40, CV_8U, cv::Scalar(100))).dft, 0);
  // The values are 100 plus or minus 100; the alternating part puts 40 * 40 * 100 = 160000 into
  // one frequency, and 160000 / 256 = 625.
  cv::Mat_<unsigned char> checker(40, 40);
  for (int r = 0; r < 40; ++r) {
    for (int c = 0; c < 40; ++c) checker(r, c) = (r + c) % 2 == 0 ? 200 : 0;
  }
  EXPECT_NEAR(Measure(checker).dft, 40 * 40 * 100 / 256.0, 1e-2);
  // Under 20 pixels high the box is empty and its mean 0.
  EXPECT_EQ(Measure(checker.rowRange(0, 19)).dft, 0);
}

TEST(DataQuality, RefusesImagesThatAreNotGray) {
  auto quality = MakeMapper("DataQuality", "{}", kIO);
  const std::pair<cv::Mat, const char*> cases[] = {
      {cv::Mat(4, 4, CV_8UC3, cv::Scalar::all(1)),
       "Data Quality meterics can only be computed for a gray scale frame"},
      {cv::Mat(0, 4, CV_8U), "Encountered a 1-d image. Only 2D images are accepted as inputs"},
      {cv::Mat(4, 4, CV_8UC4, cv::Scalar::all(1)),
       "Data Quality meterics need an 8-bit gray frame, not 4 channel(s) of depth 0"},
      {cv::Mat(4, 4, CV_32F, cv::Scalar(1)),
       "Data Quality meterics need an 8-bit gray frame, not 1 channel(s) of depth 5"},
  };
  for (const auto& [image, message] : cases) {
    RTTimeSeries series(kRTCapacity);
    EXPECT_ERROR(Step(*quality, series, 0, {{"face", image}}), RuntimeError, message);
  }
}

TEST(DataQuality, RefusesBadConfigurations) {
  EXPECT_ERROR(MakeMapper("DataQuality", R"({"bins": 256})", kIO), ConfigurationError,
               "DataQuality mapaper does not need parameters");
  // The property tree keeps both entries called output. In the second case the extra one holds a
  // plain name, and that name is checked like the keys of the first.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"input": "f", "output": {"mean_intensity": "m", "variance": "v", "right_left_dev": "r",
           "entropy": "e", "dft": "d", "contrast": "c"}})",
       "Unacceptable output name: contrast"},
      {R"({"input": "f", "output": {"mean_intensity": "m", "variance": "v", "right_left_dev": "r",
           "entropy": "e", "dft": "d"}, "output": "sharpness"})",
       "Unacceptable output name: sharpness"},
  };
  for (const auto& [io, message] : cases) {
    EXPECT_ERROR(MakeMapper("DataQuality", "{}", io), ConfigurationError, message);
  }
  // A second entry naming one of the keys passes; a missing name is the property tree's error.
  EXPECT_NO_THROW(MakeMapper("DataQuality", "{}",
                             R"({"input": "f", "output": {"mean_intensity": "m", "variance": "v",
                                 "right_left_dev": "r", "entropy": "e", "dft": "d"},
                                 "output": "dft"})"));
  EXPECT_THROW(MakeMapper("DataQuality", "{}",
                          R"({"input": "f", "output": {"mean_intensity": "m", "variance": "v"}})"),
               boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace tavlix::testing
