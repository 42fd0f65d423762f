/*
 * Runs per-frame mappers in both modes: RunFrames and Step feed a growing series, while Apply goes
 * over a stored one. FrameCounter carries state between frames and so shows when Reset is called.
 * Scale and SplitSign return false for some or all frames, which shows how each mode treats output
 * reported that way.
 */
#include "core/base/StaticMapper.h"

#include <optional>

#include <gtest/gtest.h>

#include "core/base/toy_mappers.h"
#include "core/series/Indexes.h"
#include "support/expect_error.h"
#include "support/mapper_testing.h"

namespace tavlix::testing {
namespace {

TEST(StaticMapper, ResetsOnTheFirstFrameOfEachFaceOnly) {
  auto counter = MakeMapper<FrameCounter>("{}");
  EXPECT_EQ(RunFrames(*counter, {{0, 1}, {100, 1}, {200, 1}}), (Outputs{1, 2, 3}));
  // The next face: a new series, whose first frame resets the count.
  EXPECT_EQ(RunFrames(*counter, {{0, 1}, {100, 1}}), (Outputs{1, 2}));
}

TEST(StaticMapper, BatchRunResetsFirstAndVisitsTheGivenFramesInOrder) {
  auto counter = MakeMapper<FrameCounter>("{}");
  // The same mapper runs twice on new series. Without a reset at the start, the second run would
  // give 4, 5, 6.
  for (int run = 0; run < 2; ++run) {
    TimeSeries series = MakeScalarSeries({5, 5, 5, 5});
    counter->Apply(series, VecI{0, 2, 3});
    EXPECT_EQ(series.IndxFeature(kOut), Indexes({0, 2, 3}, 4));
    // The count follows visits, not positions: frame 1 is skipped, so frame 2 gets 2 and frame 3
    // gets 3.
    EXPECT_EQ(Values(series(kOut, series.IndxFeature(kOut))), (VecF{1, 2, 3})) << run;
  }
}

TEST(StaticMapper, FalseAppendsNothingInRealTime) {
  auto scale = MakeMapper<Scale>(R"({"factor": 2})");
  // The negative input yields no output for its frame, and the next frame carries on as usual: 1.5
  // * 2 = 3, nothing, 2 * 2 = 4.
  EXPECT_EQ(RunFrames(*scale, {{0, 1.5f}, {100, -1}, {200, 2}}), (Outputs{3, std::nullopt, 4}));

  RTTimeSeries series(kRTCapacity);
  EXPECT_FALSE(Step(*scale, series, 0, {{kIn, MatF(1, 1, -1.0f)}}));
  EXPECT_FALSE(series.FeatureExist(kOut, 0));
}

TEST(StaticMapper, BatchRunStoresWhatEachFrameProduced) {
  // The one-output variant stores nothing for a false result.
  auto scale = MakeMapper<Scale>(R"({"factor": 2})");
  TimeSeries scaled = MakeScalarSeries({-1, 2, -3, 4});
  scale->Apply(scaled);
  // Frames 0 and 2 are negative and leave gaps, so the output exists at positions 1 and 3 with the
  // values 4 and 8.
  EXPECT_EQ(scaled.IndxFeature(kOut), Indexes({1, 3}, 4));
  EXPECT_EQ(Values(scaled(kOut, scaled.IndxFeature(kOut))), (VecF{4, 8}));

  // A map of outputs is stored even when the result is false; each output is created at the
  // first frame that produced it.
  auto split = MakeMapper<SplitSign>("{}");
  TimeSeries signs = MakeScalarSeries({-1, 2, -3, 4, 5});
  split->Apply(signs);
  EXPECT_EQ(signs.IndxFeature("neg"), Indexes({0, 2}, 5));
  EXPECT_EQ(signs.IndxFeature("pos"), Indexes({1, 3, 4}, 5));
  EXPECT_EQ(Values(signs("pos", signs.IndxFeature("pos"))), (VecF{2, 4, 5}));

  RTTimeSeries series(kRTCapacity);
  // SplitSign has filled "pos" by the time it returns false. In real time that result discards the
  // map, unlike in the batch run above.
  EXPECT_FALSE(Step(*split, series, 0, {{kIn, MatF(1, 1, 3.0f)}}));
  EXPECT_FALSE(series.FeatureExist("pos", 0));
}

TEST(StaticMapper, OneInputEvaluatesAnOperatorKey) {
  auto scale = MakeMapper<Scale>(
      R"({"factor": 3})",
      R"({"input": {"operator": {"name": "Abs", "inputs": "in"}}, "output": "out"})");
  // Abs turns -2 into 2 before Scale sees it, and 2 * 3 = 6. Without the operator Scale would
  // return false for the negative input.
  EXPECT_EQ(RunOnScalar(*scale, -2), 6);
}

TEST(StaticMapper, ConstructorReadsAndChecksItsKeys) {
  EXPECT_ERROR(MakeMapper<Scale>("{}"), ConfigurationError, "Missing parameter: factor");
  // Unknown keys are all listed, in the order they were given and joined by commas.
  EXPECT_ERROR(MakeMapper<Scale>(R"({"factor": 1, "offset": 2, "gain": 3})"), ConfigurationError,
               "Unexpected key(s) found in Scale initialization: offset,gain");
  // The mapper cloned from is a temporary, gone by the next statement, so the clone must hold its
  // own factor: 3 * 0.5 = 1.5.
  auto clone = MakeMapper<Scale>(R"({"factor": 0.5})")->CloneShared();
  EXPECT_EQ(RunOnScalar(*clone, 3), 1.5f);
}

}  // namespace
}  // namespace tavlix::testing
