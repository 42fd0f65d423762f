/*
 * Compares two ways to a HOG descriptor, from an image and from a gradient with its angles
 * computed beforehand, and checks the errors for pairs that cannot be read. GradientOf makes the
 * pair, FromImage and FromGradient pass their input to the same compute call, and the results are
 * held against stored descriptors within a tolerance or against each other exactly. The pair has
 * to be made with the settings of the descriptor that reads it, because its angles are already bin
 * indices.
 */
#include "cvext/GradientHOGDescriptor.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/hog_reference.h"

namespace tavlix::testing {
namespace {

struct GradientPair {
  cv::Mat gradient;
  cv::Mat qangle;
};

GradientPair GradientOf(const cv::HOGDescriptor& settings, const cv::Mat& image) {
  GradientPair pair;
  settings.computeGradient(image, pair.gradient, pair.qangle, cv::Size(), cv::Size());
  return pair;
}

// The empty last argument makes compute derive the gradient from the image itself.
std::vector<float> FromImage(const GradientHOGDescriptor& hog, const cv::Mat& image,
                             const std::vector<cv::Point>& locations) {
  std::vector<float> out;
  hog.compute(image, out, cv::Size(1, 1), cv::Size(), locations, cv::Mat());
  return out;
}

// The gradient takes the image's place and the angles come last; a non-empty last argument selects
// the gradient branch.
std::vector<float> FromGradient(const GradientHOGDescriptor& hog, const GradientPair& pair,
                                const std::vector<cv::Point>& locations) {
  std::vector<float> out;
  hog.compute(pair.gradient, out, cv::Size(1, 1), cv::Size(), locations, pair.qangle);
  return out;
}

void ExpectNear(const std::vector<float>& actual, const std::vector<float>& expected,
                const std::string& what) {
  // A failed ASSERT leaves this helper but not the calling test; here it keeps the loop from
  // indexing past the shorter vector.
  ASSERT_EQ(actual.size(), expected.size()) << what;
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_NEAR(actual[k], expected[k], kHogReferenceTolerance) << what << " value " << k;
  }
}

TEST(GradientHOGDescriptor, MatchesTheReferenceFromTheImageAndFromItsGradient) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  const auto rows = ReadHogReference();
  ASSERT_EQ(rows.size(), 8u);
  for (const auto& row : rows) {
    // Gamma correction happens while the gradient is computed, so a descriptor is built for each
    // row and the pair below is made with that same descriptor's settings.
    const GradientHOGDescriptor hog(HogReferenceSettings(row.gamma));
    const std::string what = "gamma " + std::to_string(row.gamma) + " at (" +
                             std::to_string(row.top_left.x) + ", " +
                             std::to_string(row.top_left.y) + ")";
    ExpectNear(FromImage(hog, face, {row.top_left}), row.descriptor, what + " from the image");
    ExpectNear(FromGradient(hog, GradientOf(hog, face), {row.top_left}), row.descriptor,
               what + " from the gradient");
  }
}

// Gray and colour, inside, on and beyond the edges, in one call; the floats of a skipped window
// are zero even when the vector held other values.
TEST(GradientHOGDescriptor, GradientBranchEqualsTheImageBranchAndSkipsOutsideWindows) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  cv::Mat colour;
  // Merging with the transposed face works only because the picture is square; the three channels
  // then differ, so the choice of channel per pixel matters.
  cv::merge(std::vector<cv::Mat>{face, face.t(), 255 - face}, colour);
  // Blocks per window: (16 - 8) / 4 + 1 = 3 across and (24 - 8) / 8 + 1 = 3 down. With 4 cells of
  // 7 bins in a block, that makes 9 x 28 = 252 floats.
  const cv::HOGDescriptor settings(cv::Size(16, 24), cv::Size(8, 8), cv::Size(4, 8), cv::Size(4, 4),
                                   7, 1, -1, cv::HOGDescriptor::L2Hys, 0.2, true);
  const GradientHOGDescriptor hog(settings);
  // The picture is 200 x 200 and the window 16 x 24, so (184, 176) is the last corner that fits,
  // while (185, 0) and (0, 177) are one pixel too far.
  const std::vector<cv::Point> locations = {{0, 0},   {-1, 10}, {33, 47},  {184, 176},
                                            {185, 0}, {0, 177}, {100, -3}, {91, 12}};
  const std::vector<bool> outside = {false, true, false, false, true, true, true, false};
  const size_t size = hog.getDescriptorSize();
  for (const cv::Mat& image : {face, colour}) {
    std::vector<float> from_image(size * locations.size(), 7.0f);
    hog.compute(image, from_image, cv::Size(1, 1), cv::Size(), locations, cv::Mat());
    EXPECT_EQ(FromGradient(hog, GradientOf(hog, image), locations), from_image);
    ASSERT_EQ(from_image.size(), size * locations.size());
    for (size_t w = 0; w < locations.size(); ++w) {
      // Wraps the floats of window w in place, without a copy; the results lie one after another
      // in the order of the locations.
      const cv::Mat window(1, static_cast<int>(size), CV_32F, &from_image[w * size]);
      EXPECT_EQ(cv::countNonZero(window) == 0, outside[w]) << locations[w];
    }
  }
}

TEST(GradientHOGDescriptor, CopiesAPairThatIsAView) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  const GradientHOGDescriptor hog(HogReferenceSettings(false));
  const GradientPair whole = GradientOf(hog, face);
  const cv::Rect crop(10, 20, 50, 40);
  // Cropping shares the data of the whole pair, so the rows of the view are not adjacent in
  // memory, while clone packs them. Reading the view as one continuous block would give different
  // values from the copy.
  const GradientPair view{whole.gradient(crop), whole.qangle(crop)};
  const GradientPair copy{view.gradient.clone(), view.qangle.clone()};
  const std::vector<cv::Point> locations = {{0, 0}, {38, 28}, {17, 5}};
  EXPECT_EQ(FromGradient(hog, view, locations), FromGradient(hog, copy, locations));
}

TEST(GradientHOGDescriptor, RefusesAPairItCannotRead) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  const GradientHOGDescriptor hog(HogReferenceSettings(false));
  const GradientPair pair = GradientOf(hog, face);
  // The angles of a 10-bin gradient, read by a 9-bin descriptor.
  cv::HOGDescriptor ten_bins = HogReferenceSettings(false);
  ten_bins.nbins = 10;
  GradientPair wider = GradientOf(ten_bins, face);
  double highest = 0;
  cv::minMaxLoc(wider.qangle.reshape(1), nullptr, &highest);
  // Ten bins allow the indices 0 to 9. The case below proves something only if index 9 really
  // occurs in this picture.
  ASSERT_EQ(highest, 9);

  struct Case {
    GradientPair pair;
    const char* message;
  };
  // The type numbers are OpenCV's depth plus 8 for a second channel: 5 + 8 = 13 is two-channel
  // float, 0 + 8 = 8 two-channel 8-bit and 0 one-channel 8-bit.
  const Case cases[] = {
      {wider, "HOG angle index 9 is not below the descriptor's bin count 9"},
      {{pair.gradient, pair.qangle(cv::Rect(0, 0, 100, 200))},
       "HOG gradient and angles differ in size: 200x200 and 100x200"},
      {{face, pair.qangle},
       "HOG gradient must be 2-channel float and angles 2-channel 8-bit. Types provided: 0, 8"},
      {{pair.gradient, cv::Mat(200, 200, CV_8UC1, cv::Scalar(0))},
       "HOG gradient must be 2-channel float and angles 2-channel 8-bit. Types provided: 13, 0"},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(FromGradient(hog, c.pair, {{0, 0}}), RuntimeError, c.message);
  }
  std::vector<float> out;
  // The pair itself is valid here, so the padding alone causes the error; it is printed as width x
  // height.
  EXPECT_ERROR(
      hog.compute(pair.gradient, out, cv::Size(1, 1), cv::Size(0, 4), {{0, 0}}, pair.qangle),
      RuntimeError, "HOG from a gradient takes no padding. Padding provided: 0x4");
}

}  // namespace
}  // namespace tavlix::testing
