#include "mapper/geometry/CompAff.h"

#include <cmath>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kIO[] =
    R"({"input": {"point1": "p1", "point2": "p2", "frame": "frame"}, "output": "out"})";

// The output for eyes at p1 and p2 in a frame of `cols` x `rows`.
VecF Normalise(Mapper& comp, cv::Point2f p1, cv::Point2f p2, int cols = 200, int rows = 100) {
  RTTimeSeries series(kRTCapacity);
  EXPECT_TRUE(Step(comp, series, 0,
                   {{"frame", cv::Mat(rows, cols, CV_8U, cv::Scalar(0))},
                    {"p1", Rows({{p1.x, p1.y}})},
                    {"p2", Rows({{p2.x, p2.y}})}}));
  return Values(series(kOut, 0));
}

TEST(CompAff, AngleRunsClockwiseFromZeroTo360) {
  auto comp = MakeMapper("CompAff", R"({"length": 40})", kIO);
  const std::pair<cv::Point2f, float> cases[] = {
      {{60, 50}, 0},    // straight right
      {{50, 60}, 270},  // straight below: 90 in image terms
      {{50, 40}, 90},   // straight above
      {{40, 50}, 180},  // straight left
      {{60, 60}, 315},  // right and below
  };
  for (auto [p2, angle] : cases) {
    const VecF out = Normalise(*comp, {50, 50}, p2);
    ASSERT_EQ(out.size(), 3u);
    EXPECT_NEAR(out[2], angle, 1e-4) << p2;
  }
  // The coordinate differences are rounded to float before atan2; taken in double they would give
  // 28.595211 here, one step of a float lower.
  const VecF out = Normalise(*comp, {28.15787696838379f, 129.8301239013672f},
                             {250.7295379638672f, 8.504242897033691f});
  EXPECT_EQ(out[2], 28.595212936401367f);
}

TEST(CompAff, ScalesKeepTheOutputSizeWhole) {
  // Eyes 30 apart, length 40: f = 4 / 3; 200 x 4 / 3 = 266.67 -> 266, 100 x 4 / 3 -> 133.
  auto comp = MakeMapper("CompAff", R"({"length": 40, "other": 1})", kIO);
  const VecF out = Normalise(*comp, {50, 50}, {80, 50});
  EXPECT_FLOAT_EQ(out[0], 266.0f / 200);
  EXPECT_FLOAT_EQ(out[1], 133.0f / 100);
}

TEST(CompAff, CropsAroundTheEyesWithinTheFrame) {
  auto comp = MakeMapper("CompAff", R"({"length": 20, "crop": true})", kIO);
  struct Case {
    cv::Point2f p1, p2;
    VecF box;  // x0, y0, x1, y1
  };
  const Case cases[] = {
      // Eyes 10 apart around (100, 50): 25 to each side and below, 15 above.
      {{95, 50}, {105, 50}, {75, 35, 125, 75}},
      // Near the top left corner: clipped at 0.
      {{5, 5}, {15, 5}, {0, 0, 35, 30}},
      // Near the bottom right corner: clipped at cols - 1 and rows - 1.
      {{185, 95}, {195, 95}, {165, 80, 199, 99}},
  };
  for (const auto& c : cases) {
    const VecF out = Normalise(*comp, c.p1, c.p2);
    ASSERT_EQ(out.size(), 7u);
    EXPECT_EQ(VecF(out.begin() + 3, out.end()), c.box) << c.p1;
    // The scales are those of the cropped frame: f = 2.
    const float cols = c.box[2] - c.box[0];
    const float rows = c.box[3] - c.box[1];
    EXPECT_FLOAT_EQ(out[0], std::trunc(cols * 2) / cols);
    EXPECT_FLOAT_EQ(out[1], std::trunc(rows * 2) / rows);
  }
  // Eyes outside the frame, or not numbers (a lost track), leave no box.
  EXPECT_ERROR(Normalise(*comp, {400, 50}, {410, 50}), RuntimeError,
               "The crop box around the eyes holds no pixel of the 200 x 100 frame: x 380 to "
               "199, y 35 to 75");
  EXPECT_ERROR(Normalise(*comp, {NAN, 50}, {110, 50}), RuntimeError,
               "The crop box around the eyes holds no pixel of the 200 x 100 frame: x 0 to "
               "199, y 0 to 99");
}

TEST(CompAff, ReadsOperatorKeys) {
  // point2 is the absolute value of the stored p2.
  auto comp = MakeMapper("CompAff", R"({"length": 40})",
                         R"({"input": {"point1": "p1", "frame": "frame",
                             "point2": {"operator": {"name": "Abs", "inputs": "p2"}}},
                             "output": "out"})");
  EXPECT_NEAR(Normalise(*comp, {50, 50}, {-60, -50})[2], 0, 1e-4);
}

TEST(CompAff, RefusesMissingKeys) {
  EXPECT_THROW(MakeMapper("CompAff", R"({"crop": true})", kIO),
               boost::property_tree::ptree_bad_path);
  EXPECT_THROW(MakeMapper("CompAff", R"({"length": 40})",
                          R"({"input": {"point1": "p1", "frame": "f"}, "output": "o"})"),
               boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace tavlix::testing
