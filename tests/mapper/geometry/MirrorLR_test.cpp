/*
 * Checks that an image is flipped left to right and that point sets given with it are moved to
 * match, with x becoming width - 1 - x and y left alone. Results are read back from the series
 * under their output names, next to the inputs, which must stay unchanged. The last test covers
 * refused configurations.
 */
#include "mapper/geometry/MirrorLR.h"

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

// Point sets are paired with their outputs by position among the repeated points keys: lm goes to
// lm_m and eyes to eyes_m.
constexpr char kTwoSets[] = R"({"input": {"image": "img", "points": "lm", "points": "eyes"},
    "output": {"image": "img_m", "points": "lm_m", "points": "eyes_m"}})";

TEST(MirrorLR, MirrorsTheImageAndEveryPointSet) {
  auto mirror = MakeMapper("MirrorLR", "{}", kTwoSets);
  cv::Mat_<unsigned char> image(2, 100, static_cast<unsigned char>(0));
  image(0, 0) = 7;
  image(1, 99) = 9;
  // The image is 100 wide, so x becomes 99 - x: 0 and 99 trade places, 49.5 stays, and 20.25 in
  // the second set becomes 78.75. Both layouts must keep their shape.
  const MatF landmarks = Rows({{0, 5, 99, 6, 49.5f, 7}});  // one row of (x, y) pairs
  const MatF eyes = Rows({{10, 1}, {20.25f, 2}});          // one pair a row
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*mirror, series, 0, {{"img", image}, {"lm", landmarks}, {"eyes", eyes}}));

  const cv::Mat_<unsigned char> out = series("img_m", 0);
  EXPECT_EQ(out(0, 99), 7);
  EXPECT_EQ(out(1, 0), 9);
  const MatF lm = series("lm_m", 0);
  EXPECT_EQ(lm.size(), landmarks.size());
  EXPECT_EQ(Values(lm), (VecF{99, 5, 0, 6, 49.5f, 7}));
  const MatF e = series("eyes_m", 0);
  EXPECT_EQ(e.size(), eyes.size());
  EXPECT_EQ(Values(e), (VecF{89, 1, 78.75f, 2}));
  // The inputs in the series are untouched.
  EXPECT_EQ(Values(series("lm", 0)), Values(landmarks));
}

TEST(MirrorLR, WithoutPointsWritesOnlyTheImage) {
  auto mirror =
      MakeMapper("MirrorLR", "{}", R"({"input": {"image": "img"}, "output": {"image": "img_m"}})");
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*mirror, series, 0, {{"img", Rows({{1, 2, 3}})}}));
  EXPECT_EQ(Values(series("img_m", 0)), (VecF{3, 2, 1}));
  // The two features are img and img_m, so no points output was added.
  EXPECT_EQ(series.features().size(), 2u);
}

TEST(MirrorLR, RefusesBadConfigurations) {
  EXPECT_ERROR(MakeMapper("MirrorLR", R"({"axis": 1, "x": 2})", ""), ConfigurationError,
               "Unexpected key(s) found in MirrorLR initialization: axis,x");
  const std::pair<const char*, const char*> cases[] = {
      {R"({"input": {"points": "lm"}, "output": {"image": "o", "points": "p"}})",
       "Missing input: input.image"},
      {R"({"output": {"image": "o"}})", "Missing input: input.image"},
      {R"({"input": {"image": "i", "point": "lm"}, "output": {"image": "o"}})",
       "Unrecognized input key: point"},
      {R"({"input": {"image": "i", "points": "a", "points": "b"},
           "output": {"image": "o", "points": "p", "points": "p"}})",
       "Non-unique outputs provided: p,p"},
      {R"({"input": {"image": "i", "points": "a", "points": "b"},
           "output": {"image": "o", "points": "p"}})",
       "Mis-matched number of coordinate inputs/ouputs: 2 inputs, 1 outputs."},
  };
  for (const auto& [io, message] : cases) {
    EXPECT_ERROR(MakeMapper("MirrorLR", "{}", io), ConfigurationError, message);
  }
  // A missing image output surfaces as the property tree's own exception, unlike a missing image
  // input, which is a ConfigurationError with a message.
  EXPECT_THROW(MakeMapper("MirrorLR", "{}", R"({"input": {"image": "i"}, "output": {"x": "o"}})"),
               boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace tavlix::testing
