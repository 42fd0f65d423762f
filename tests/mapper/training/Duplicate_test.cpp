/*
 * Runs a mapper that fills the listed frames with the latest sample at or before them, on a
 * five-frame series that has samples at positions 0 and 3 only. One test compares the held rows
 * under both flag values, the other provokes the refusals.
 */
#include "mapper/training/Duplicate.h"

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

// Frames at 0 .. 400 ms; the input (1 x 2 rows a and b) only at positions 0 and 3.
TimeSeries SparseSeries() {
  TimeSeries series({0, 100, 200, 300, 400});
  series.SetFeature(kIn, Rows({{1, 2}, {3, 4}}), VecI{0, 3});
  return series;
}

TEST(Duplicate, HoldsTheLatestSampleOverTheIndexedFrames) {
  const struct {
    VecI list;
    VecF expected;
  } cases[] = {{{}, {1, 2, 1, 2, 1, 2, 3, 4, 3, 4}},
               {{0, 3, 4}, {1, 2, 3, 4, 3, 4}},
               {{0, 2, 4}, {1, 2, 1, 2, 1, 2}}};  // 3 is not indexed
  for (const char* params : {R"({"one_raw": true})", R"({"one_raw": false})"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(params);
      TimeSeries series = SparseSeries();
      MakeMapper("Duplicate", params)->CloneShared()->Apply(series, c.list);
      const Indexes frames = series.IndxFeature(kOut);
      EXPECT_EQ(frames.size(), static_cast<int>(c.expected.size() / 2));
      EXPECT_EQ(Values(series(kOut, frames)), c.expected);
    }
  }
}

TEST(Duplicate, NeedsASampleAtTheFirstFrameAndTheFlag) {
  TimeSeries series = SparseSeries();
  // Frame 1 has nothing to hold, because the sample at 0 is not listed.
  EXPECT_THROW(MakeMapper("Duplicate", R"({"one_raw": false})")->Apply(series, VecI{1, 3}),
               RuntimeError);
  // An empty Indexes object is refused, whereas the empty VecI in the first test yields all five
  // frames.
  EXPECT_ERROR(MakeMapper("Duplicate", R"({"one_raw": false})")->Apply(series, Indexes()),
               RuntimeError, "Unable to perform Duplicate. Empty index provided.");
  EXPECT_THROW(MakeMapper("Duplicate", "{}"), boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace tavlix::testing
