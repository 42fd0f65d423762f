/*
 * Runs a mapper that turns two groups of annotations into one value per frame, here -1, 1, 0 or
 * -999, and checks its errors when a group has no annotation in the series.
 */
#include "mapper/training/ValenceLabel.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

// The name "missing" is in no series here, which is accepted as long as joy is present.
constexpr char kGroups[] = R"({"input": {"positive_labels": "joy", "positive_labels": "missing",
                                         "negative_labels": "anger", "negative_labels": "fear"},
                               "output": "out"})";

TEST(ValenceLabel, TheNegativeSideWinsThenThePositiveThenZero) {
  // p is the larger of joy; n the larger of anger and fear.
  TimeSeries series =
      MakeSeries({0, 40, 80, 120, 160}, {{"joy", Rows({{0.7f}, {0.7f}, {0}, {0.3f}, {0.9f}})},
                                         {"anger", Rows({{0.6f}, {0.2f}, {0}, {0.1f}, {0}})},
                                         {"fear", Rows({{0}, {0}, {0}, {0}, {0.5f}})}});
  MakeMapper("ValenceLabel", "{}", kGroups)->Apply(series);
  // In the first frame 0.6 from anger beats 0.7 from joy; 0.3 against 0.1 gives -999; in the last,
  // 0.5 from fear beats 0.9.
  EXPECT_EQ(Values(series(kOut)), (VecF{-1, 1, 0, -999, -1}));
}

TEST(ValenceLabel, EachGroupNeedsOnePresentAnnotation) {
  auto mapper = MakeMapper("ValenceLabel", "{}", kGroups);
  TimeSeries no_negative = MakeScalarSeries({0.7f}, "joy");
  EXPECT_ERROR(mapper->Apply(no_negative), RuntimeError,
               "no data found for any negative label in valence mapper");
  TimeSeries no_positive = MakeScalarSeries({0.7f}, "fear");
  EXPECT_ERROR(mapper->Apply(no_positive), RuntimeError,
               "no data found for any positive label in valence mapper");
}

}  // namespace
}  // namespace tavlix::testing
