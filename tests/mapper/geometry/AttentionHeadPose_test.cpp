/*
 * Pins the curve that turns a head angle into a score between 0 and 100, first on single angles,
 * then on a whole matrix, and checks that parameters are refused.
 */
#include "mapper/geometry/AttentionHeadPose.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

TEST(AttentionHeadPose, FallsOffSymmetricallyAroundTheMidpoint) {
  auto attention = MakeMapper("AttentionHeadPose", "{}");
  // The scores fit 100 / (1 + exp(0.2 * (|angle| - 22))): at 30 the exponent is 1.6, giving 100 /
  // 5.953 = 16.798.
  const std::pair<float, float> cases[] = {{0, 98.7871f},  {22, 50},        {-22, 50},
                                           {30, 16.7982f}, {-30, 16.7982f}, {90, 0.000124f}};
  for (auto [angle, score] : cases) {
    EXPECT_NEAR(RunOnScalar(*attention, angle), score, 1e-4) << angle;
  }
}

TEST(AttentionHeadPose, ScoresEveryElement) {
  auto attention = MakeMapper("AttentionHeadPose", "{}");
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*attention, series, 0, {{kIn, Rows({{22, -22}, {0, 1000}})}}));
  const cv::Mat out = series(kOut, 0);
  EXPECT_EQ(out.size(), cv::Size(2, 2));
  const VecF values = Values(out);
  EXPECT_FLOAT_EQ(values[0], 50);
  EXPECT_FLOAT_EQ(values[1], 50);
  // At 1000 the score is far below the smallest float, so it is exactly 0.
  EXPECT_EQ(values[3], 0);
}

TEST(AttentionHeadPose, TakesNoParameters) {
  EXPECT_ERROR(MakeMapper("AttentionHeadPose", R"({"midpoint": 30})"), ConfigurationError,
               "Unexpected key(s) found in AttentionHeadPose initialization: midpoint");
}

}  // namespace
}  // namespace tavlix::testing
