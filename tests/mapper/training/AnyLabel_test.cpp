#include "mapper/training/AnyLabel.h"

#include <gtest/gtest.h>

#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kTwoInputs[] = R"({"input": "a", "input": "b", "output": "out"})";

TEST(AnyLabel, TakesTheLargestPresentValueAtTheIndexedFrames) {
  auto mapper = MakeMapper("AnyLabel", "{}", kTwoInputs);
  TimeSeries series =
      MakeSeries({0, 40, 80}, {{"a", Rows({{0}, {9}, {0.3f}})}, {"b", Rows({{1}, {9}, {0.2f}})}});
  mapper->Apply(series, VecI{0, 2});
  EXPECT_EQ(Values(series(kOut, series.IndxFeature(kOut))), (VecF{1, 0.3f}));

  TimeSeries only_b = MakeSeries({0, 40}, {{"b", Rows({{0.5f}, {-2}})}});
  mapper->Apply(only_b);
  EXPECT_EQ(Values(only_b(kOut, only_b.IndxFeature(kOut))), (VecF{0.5f, -2}));

  TimeSeries neither = MakeScalarSeries({1, 2}, "c");
  mapper->Apply(neither);
  EXPECT_EQ(neither.features().count(kOut), 0u);
}

}  // namespace
}  // namespace tavlix::testing
