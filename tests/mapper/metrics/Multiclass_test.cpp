/*
 * Checks a mapper that collects category codes in a time window and reports the most frequent one
 * plus one, keeping 0 for no answer. A category must reach a minimum share and must not tie with
 * another. Optional filter metrics decide which frames may vote, and the first real answer is kept
 * for the rest of the series. The highest code of each type counts in the total but is never
 * reported, so several cases expect 0 in spite of a clear majority.
 */
#include "mapper/metrics/Multiclass.h"

#include <limits>

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kVoteOnIn[] = R"({"input": {"input_metric": "in"}, "output": "out"})";
// The filter metric needs one entry in expressiveness_filter_max_threshold; the plain mapping
// above goes with an empty list.
constexpr char kFiltered[] =
    R"({"input": {"input_metric": "in", "input_filter_metric": "smile"}, "output": "out"})";

// A Multiclass of `type` that reports only once the window spans `min_window` ms.
std::shared_ptr<Mapper> MakeVote(const std::string& type, int min_window,
                                 const std::string& extra = "") {
  // Extra settings follow the closing bracket of the empty list, so a non-empty extra has to start
  // with a comma.
  return MakeMapper("Multiclass",
                    R"({"multiclass_type": ")" + type +
                        R"(", "window_size_msec": 5000, "min_window_size_msec": )" +
                        std::to_string(min_window) +
                        R"(, "expressiveness_filter_max_threshold": [])" + extra + "}",
                    kVoteOnIn);
}

// The output at the last of one frame every 100 ms, one per value, when only that frame spans
// the minimum window.
std::optional<float> VoteOver(const std::string& type, const VecF& values,
                              const std::string& extra = "") {
  // The minimum equals the time from the first to the last frame: four values give 300 ms, which
  // is reached only at the fourth frame. The list must not be empty, because size() - 1 would wrap
  // around.
  auto vote = MakeVote(type, static_cast<int>(values.size() - 1) * 100, extra);
  std::vector<ScalarFrame> frames;
  for (std::size_t i = 0; i < values.size(); ++i) {
    frames.push_back({static_cast<int>(i) * 100, values[i]});
  }
  return RunFrames(*vote, frames).back();
}

TEST(Multiclass, ReportsTheCategoryOfAClearMajority) {
  struct Case {
    const char* type;
    VecF values;
    const char* extra;
    float expected;
  };
  // The answer is the code plus one: 0 holds 3 of 4 values in the first row and gives 1. In {3, 6}
  // both hold 50 %, yet 6 does not count as a rival, so 3 wins and gives 4. For Age the unreported
  // code is 7, so {6, 6, 7} gives 7 from the two 6s. The type name is matched without regard to
  // case.
  const Case cases[] = {
      {"Ethnicity", {0, 0, 0, 1}, "", 1},
      {"Ethnicity", {2, 2, 4, 4}, "", 0},  // two categories at 50 %
      {"Ethnicity", {3, 6}, "", 4},        // 6 counts but is never reported
      {"Ethnicity", {6, 6}, "", 0},
      {"ethnicity", {5, 5, 1}, "", 6},
      {"Age", {7, 7, 1}, "", 0},
      {"AGE", {6, 6, 7}, "", 7},
      // 40 %, 35 % and 25 % with a threshold of 30: the largest share wins.
      {"Ethnicity",
       {2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 5, 5, 5, 5, 5},
       R"(, "occurrence_threshold": 30)",
       3},
      {"Ethnicity", {2, 2, 0, 0, 5}, R"(, "occurrence_threshold": 30)", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VoteOver(c.type, c.values, c.extra), c.expected) << c.type << c.values.size();
  }
}

TEST(Multiclass, LocksTheFirstAnswer) {
  // With a minimum window of 0 each frame reports. The zeros before the sixth frame show that an
  // undecided result is not locked.
  auto vote = MakeVote("Ethnicity", 0);
  std::vector<ScalarFrame> frames;
  // Without the lock the seventh frame would go back to 0, as 1 then holds only 3 of 7 values,
  // about 43 %.
  for (const float category : {6, 6, 2, 1, 1, 1, 3, 3, 3, 3}) {
    frames.push_back({static_cast<int>(frames.size()) * 100, category});
  }
  // 1 reaches 50 % at the sixth frame; the window then turns to 3, but the answer stays.
  EXPECT_EQ(RunFrames(*vote, frames), (Outputs{0, 0, 0, 0, 0, 2, 2, 2, 2, 2}));
  // A new face starts afresh.
  EXPECT_EQ(RunFrames(*vote, {{0, 4.0f}}), (Outputs{5.0f}));
}

TEST(Multiclass, CountsOnlyTheFramesTheFilterAdmits) {
  auto vote = MakeMapper("Multiclass", R"({"multiclass_type": "Age", "window_size_msec": 5000,
                                           "min_window_size_msec": 0,
                                           "expressiveness_filter_max_threshold": [0.8]})",
                         kFiltered);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  RTTimeSeries series(kRTCapacity);
  // All calls share one series and one mapper, so they build on each other and need rising
  // timestamps.
  const auto frame = [&](int t, float category, float smile) {
    return Step(*vote, series, t, {{kIn, MatF(1, 1, category)}, {"smile", MatF(1, 1, smile)}})
               ? NewestScalar(series)
               : std::nullopt;
  };
  EXPECT_EQ(frame(0, 3, 0.81f), std::nullopt);  // not admitted: nothing to vote on
  // A NaN sample keeps the frame out of the vote.
  EXPECT_EQ(frame(100, 3, nan), std::nullopt);
  // A sample equal to the maximum of 0.8 is admitted. The output is 0 because 7, the only value in
  // the window, is never reported for Age.
  EXPECT_EQ(frame(200, 7, 0.8f), 0.0f);
  EXPECT_EQ(frame(300, 3, 0.9f), 0.0f);  // the vote over {7}, without this frame's 3
  // This is the fifth frame, so the message gives index 4: frames that reported nothing still take
  // up a position.
  EXPECT_ERROR(Step(*vote, series, 400, {{kIn, MatF(1, 1, 2.0f)}}), RuntimeError,
               "Unable to locate feature: smile for index: 4");
  // An empty filter sample has no value to compare.
  EXPECT_ERROR(Step(*vote, series, 450, {{kIn, MatF(1, 1, 2.0f)}, {"smile", MatF()}}), RuntimeError,
               "Element requested from an empty matrix");
  EXPECT_EQ(frame(500, 2, 0.1f), 3.0f);  // {7, 2}: 50 % each, and 7 is never reported
}

TEST(Multiclass, ARejectedValueLeavesNoTrace) {
  // The threshold of 60 is what exposes a wrong total: one 1 among two values stays below it, but
  // a total of 1 would make it 100 % and give 2.
  auto vote = MakeVote("Ethnicity", 0, R"(, "occurrence_threshold": 60)");
  RTTimeSeries series(kRTCapacity);
  // For Ethnicity the codes end at 6, so 7 is refused here, although Age accepts it.
  EXPECT_ERROR(Step(*vote, series, 0, {{kIn, MatF(1, 1, 7.0f)}}), RuntimeError,
               "Invalid value encountered in Multiclass type: Ethnicity mapper 7");
  ASSERT_TRUE(Step(*vote, series, 100, {{kIn, MatF(1, 1, 6.0f)}}));
  EXPECT_EQ(NewestScalar(series), 0.0f);
  // Had the 7 stayed in the window, its departure would lower the total to 1 of 2 values.
  ASSERT_TRUE(Step(*vote, series, 5050, {{kIn, MatF(1, 1, 1.0f)}}));
  EXPECT_EQ(NewestScalar(series), 0.0f);  // {6, 1}: 50 % < 60 %
  // The 1 from 5050 ms is now also 5050 ms old and has left. This frame brings no input, so there
  // is nothing to vote on.
  EXPECT_ERROR(Step(*vote, series, 10100, {}), RuntimeError,
               "No input data available. Unable to compute baseline.");
}

TEST(Multiclass, RefusesBadConfigurations) {
  // A fragment without braces, so that each case can put its own keys in front of it.
  const std::string base = R"("window_size_msec": 3000, "expressiveness_filter_max_threshold": [])";
  struct Case {
    std::string params;
    const char* message;
  };
  // The filter thresholds must be given even when no filter is used; an empty list says so. A
  // minimum window of 3500 exceeds the 3000 of the window and is refused.
  const Case cases[] = {
      {R"({"min_window_size_msec": 0, )" + base + "}", "Missing parameter: multiclass_type"},
      {R"({"multiclass_type": "Age", )" + base + "}", "Missing parameter: min_window_size_msec"},
      {R"({"multiclass_type": "Age", "window_size_msec": 3000, "min_window_size_msec": 0})",
       "Missing parameter: expressiveness_filter_max_threshold"},
      {R"({"multiclass_type": "Gender", "min_window_size_msec": 0, )" + base + "}",
       "Please provide a supported multiclass type (Ethnicity or Age). Value provided: Gender"},
      {R"({"multiclass_type": "Age", "min_window_size_msec": 3500, )" + base + "}",
       "Minimum reporting window size (3500) should be less than the window size (3000)."},
      {R"({"multiclass_type": "Age", "min_window_size_msec": 0, "lock": 1, )" + base + "}",
       "Unexpected key(s) found in Multiclass initialization: lock"},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(MakeMapper("Multiclass", c.params, ""), ConfigurationError, c.message);
  }
  // The mapping names one filter metric, but the list of thresholds is empty.
  EXPECT_ERROR(MakeMapper("Multiclass",
                          R"({"multiclass_type": "Age", "min_window_size_msec": 0, )" + base + "}",
                          kFiltered),
               ConfigurationError, "Multiclass: Number of filter inputs != filter params");
  // A minimum equal to the window size of 3000 is still accepted.
  EXPECT_NO_THROW(MakeMapper("Multiclass",
                             R"({"multiclass_type": "Age", "min_window_size_msec":
                                              3000, )" +
                                 base + "}",
                             kVoteOnIn));
}

}  // namespace
}  // namespace tavlix::testing
