#include "mapper/metrics/Average1D.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The output of Average1D over frames 0, 100, 200, ... holding `values`, at the positions `list`
// (every frame when empty), and the positions it was stored at.
VecF Smooth(const std::string& params, const VecF& values, const VecI& list = {}) {
  auto mapper = MakeMapper("Average1D", params);
  TimeSeries series = MakeScalarSeries(values);
  mapper->Apply(series, list);
  EXPECT_EQ(series.IndxFeature(kOut).ReturnIndexes(),
            list.empty() ? Indexes(VecI{}, series.NbTimestamps()).ReturnIndexes() : list);
  return Values(series(kOut, series.IndxFeature(kOut)));
}

TEST(Average1D, MeansEveryIndexedFrameWithinHalfTheWindow) {
  const struct {
    const char* params;
    VecF values;
    VecI list;
    VecF expected;
  } cases[] = {
      {R"({"win_size": 200})", {1, 2, 3, 4}, {}, {1.5, 2, 3, 3.5}},
      {R"({"win_size": 201})", {1, 2, 3, 4}, {}, {1.5, 2, 3, 3.5}},
      {R"({"win_size": "200"})", {1, 2, 3, 4}, {}, {1.5, 2, 3, 3.5}},
      {R"({"win_size": 0})", {1, 2, 3, 4}, {}, {1, 2, 3, 4}},
      // Only the indexed frames enter the windows: 100 ms is not one of them.
      {R"({"win_size": 200})", {1, 2, 3, 4}, {0, 2, 3}, {1, 3.5, 3.5}},
      // A NaN is no sample; a window left with no value gives NaN for its frame alone.
      {R"({"win_size": 200})", {1, kNaN, 3, 4}, {}, {1, 2, 3.5, 3.5}},
      {R"({"win_size": 0})",
       {kNaN, 5, std::numeric_limits<float>::infinity(), 7},
       {},
       {kNaN, 5, kNaN, 7}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    ExpectSame(Smooth(c.params, c.values, c.list), c.expected);
  }
}

TEST(Average1D, RefusesAMissingOrBadWindowAndAnEmptyIndexSet) {
  for (const char* params : {R"({"win_size": "abc"})", R"({"win_size": -1})", R"({"win_size": -5})",
                             R"({"win_size": 1.5})", "{}"}) {
    EXPECT_ERROR(MakeMapper("Average1D", params), RuntimeError,
                 "Invalid or missing parameter: 'win_size' in Average1D.");
  }
  EXPECT_ERROR(MakeMapper("Average1D", R"({"win_size": 10, "size": 1})"), ConfigurationError,
               "Unexpected key(s) found in Average1D initialization: size");

  auto mapper = MakeMapper("Average1D", R"({"win_size": 10})");
  TimeSeries series = MakeScalarSeries({1, 2});
  EXPECT_ERROR(mapper->Apply(series, Indexes()), RuntimeError,
               "Unable to perform Average1D. Empty index provided.");
  EXPECT_EQ(series.features().count(kOut), 0u);
}

TEST(Average1D, ACloneSmoothsAlike) {
  auto mapper = MakeMapper("Average1D", R"({"win_size": 200})");
  auto clone = mapper->CloneShared();
  TimeSeries series = MakeScalarSeries({1, 2, 3, 4});
  clone->Apply(series);
  EXPECT_EQ(Values(series(kOut)), (VecF{1.5, 2, 3, 3.5}));
}

}  // namespace
}  // namespace tavlix::testing
