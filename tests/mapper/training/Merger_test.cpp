/*
 * Runs a mapper that writes one feature's rows over another's in place and limits the target to
 * the applied indexes. MergeSeries builds the input, Tenth lists ten of its 13 frames, and the
 * tests compare the target after a merge, without the second feature, and after a refusal.
 */
#include "mapper/training/Merger.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kIO[] = R"({"input": {"overall_feat": "all", "included_feat": "part"}})";

// 13 frames; "all" holds 0 .. 12 at every frame, "part" holds `part` at the frames `frames`.
TimeSeries MergeSeries(const MatF& part, const VecI& frames) {
  VecI timestamps;
  MatF all;
  for (int i = 0; i < 13; ++i) {
    timestamps.push_back(i * 40);
    all.push_back(static_cast<float>(i));
  }
  TimeSeries series = MakeSeries(timestamps, {{"all", all}});
  if (!part.empty()) series.SetFeature("part", part, frames);
  return series;
}

VecI Tenth() { return {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}; }

TEST(Merger, WritesTheIncludedRowsAtTheirFrames) {
  TimeSeries series = MergeSeries(Rows({{-2}, {-5}}), {2, 5});
  MakeMapper("Merger", "{}", kIO)->Apply(series, Tenth());
  EXPECT_EQ(series.IndxFeature("all").ReturnIndexes(), Tenth());
  EXPECT_EQ(Values(series("all", series.IndxFeature("all"))),
            (VecF{0, 1, -2, 3, 4, -5, 6, 7, 8, 9}));

  // Without the second feature nothing happens: all 13 values stay, and the list does not cut them
  // to ten.
  TimeSeries without = MergeSeries(MatF(), {});
  MakeMapper("Merger", "{}", kIO)->Apply(without, Tenth());
  EXPECT_EQ(Values(without("all")).size(), 13u);
}

TEST(Merger, ARefusedMergeChangesNothing) {
  auto mapper = MakeMapper("Merger", "{}", kIO);
  // Frame 12 exists but is not in the list 0 to 9. Frame 2 is, yet its row must not be written
  // either.
  TimeSeries outside = MergeSeries(Rows({{-2}, {-12}}), {2, 12});
  EXPECT_ERROR(mapper->Apply(outside, Tenth()), RuntimeError,
               "No direct inclusion between the two features");
  TimeSeries wider = MergeSeries(Rows({{-2, -3}}), {2});
  EXPECT_THROW(mapper->Apply(wider, Tenth()), RuntimeError);
  for (const TimeSeries* series : {&outside, &wider}) {
    EXPECT_EQ(Values((*series)("all")), Values(MergeSeries(MatF(), {})("all")));
  }
  // Two inputs are refused while the mapper is built, before any Apply.
  EXPECT_ERROR(MakeMapper("Merger", "{}",
                          R"({"input": {"overall_feat": {"operator": {"name": "Diff",
                              "inputs": "a", "inputs": "b"}}, "included_feat": "part"}})"),
               NotImplementedError,
               "I was lazy: Merger does not support TSKey with more than one input for "
               "OVERALL_FEAT");
}

}  // namespace
}  // namespace tavlix::testing
