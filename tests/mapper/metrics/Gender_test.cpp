/*
 * Checks a mapper that collects per-frame votes of 0, 1 or 2 in a time window and reports 1, 2 or,
 * when undecided, 0. The decision rests on the share of 2s minus the share of 1s, compared with
 * two thresholds. Nothing is reported until the window spans a minimum time, and a decision can be
 * locked on request. A vote with another value is refused and must not affect later frames.
 */
#include "mapper/metrics/Gender.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

// One frame every 100 ms from 0 ms, one per value.
std::vector<ScalarFrame> Every100ms(const VecF& values) {
  std::vector<ScalarFrame> frames;
  for (std::size_t i = 0; i < values.size(); ++i) {
    frames.push_back({static_cast<int>(i) * 100, values[i]});
  }
  return frames;
}

// The argument is pasted right after the last key, so it has to begin with the minimum window size
// and may go on with further keys, as in 0, "lock_estimate": "true".
std::shared_ptr<Mapper> MakeGender(const std::string& extra) {
  return MakeMapper("Gender",
                    R"({"window_size_msec": 3000, "min_window_size_msec": )" + extra + "}");
}

TEST(Gender, VotesByTheDifferenceOfTheShares) {
  // The second row gives (3 - 1) / 4 = 0.5 and the third (1 - 1) / 4 = 0. The minimum window of 0
  // lets even the first frame report; only the last output is compared.
  const std::pair<VecF, float> cases[] = {
      {{1, 1, 1, 2}, 1},  // c = -0.5: the male threshold itself decides
      {{2, 2, 2, 1}, 2},
      {{1, 2, 0, 0}, 0},
      {{0, 0}, 0},
  };
  for (const auto& [values, decision] : cases) {
    auto gender = MakeGender("0");
    EXPECT_EQ(RunFrames(*gender, Every100ms(values)).back(), decision) << values.size();
  }
  auto strict = MakeGender(R"(0, "male_threshold": -0.6, "female_threshold": 0.2)");
  // The difference is -0.5, which no longer reaches the stricter -0.6. In the last run it is 1 / 4
  // = 0.25, above 0.2: the zeros count in the total, or the share would be 1.
  EXPECT_EQ(RunFrames(*strict, Every100ms({1, 1, 1, 2})).back(), 0.0f);
  EXPECT_EQ(RunFrames(*strict, Every100ms({2, 1, 0, 0, 0})).back(), 0.0f);
  EXPECT_EQ(RunFrames(*strict, Every100ms({2, 0, 0, 0})).back(), 2.0f);
}

TEST(Gender, ReportsOnlyOnceTheWindowSpansTheMinimum) {
  auto gender = MakeGender("2000");
  // The frames run from 0 to 2500 ms. The one at index 20 is the first to span 2000 ms, and an
  // exact match is enough.
  const Outputs outputs = RunFrames(*gender, Every100ms(VecF(26, 1.0f)));
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    EXPECT_EQ(outputs[i], i < 20 ? std::nullopt : std::optional<float>(1)) << i * 100;
  }
}

TEST(Gender, LocksTheFirstDecisionOnlyWhenAsked) {
  // The second frame gives (1 - 0) / 2 = 0.5 and decides for 2. Without a lock the later 1s turn
  // the result: (1 - 5) / 7 is about -0.57, so the last output is 1.
  const VecF values = {0, 2, 1, 1, 1, 1, 1};
  const std::pair<const char*, float> cases[] = {
      {"true", 2}, {"1", 2}, {"false", 1}, {"yes", 1}};  // not a boolean: false
  for (auto [lock, last] : cases) {
    auto gender = MakeGender(std::string(R"(0, "lock_estimate": ")") + lock + "\"");
    const Outputs outputs = RunFrames(*gender, Every100ms(values));
    EXPECT_EQ(outputs.front(), 0.0f) << lock;  // undecided answers are not locked
    EXPECT_EQ(outputs.back(), last) << lock;
  }
}

TEST(Gender, ARejectedValueLeavesNoTrace) {
  auto gender = MakeMapper("Gender", R"({"window_size_msec": 1000, "min_window_size_msec": 0})");
  RTTimeSeries series(kRTCapacity);
  EXPECT_ERROR(Step(*gender, series, 0, {{kIn, MatF(1, 1, 3.0f)}}), RuntimeError,
               "Invalid value encountered in Gender mapper 3");
  ASSERT_TRUE(Step(*gender, series, 100, {{kIn, MatF(1, 1, 2.0f)}}));
  EXPECT_EQ(NewestScalar(series), 2.0f);
  // Both earlier frames have left the window: only the 1 counts.
  ASSERT_TRUE(Step(*gender, series, 1200, {{kIn, MatF(1, 1, 1.0f)}}));
  EXPECT_EQ(NewestScalar(series), 1.0f);
  // Values between the valid codes are refused too, not rounded, and the next valid frame is
  // processed normally.
  EXPECT_ERROR(Step(*gender, series, 1300, {{kIn, MatF(1, 1, 1.5f)}}), RuntimeError,
               "Invalid value encountered in Gender mapper 1.5");
  ASSERT_TRUE(Step(*gender, series, 1400, {{kIn, MatF(1, 1, 1.0f)}}));
}

TEST(Gender, AnEmptyWindowIsAnError) {
  auto gender = MakeGender("0");
  RTTimeSeries series(kRTCapacity);
  EXPECT_ERROR(Step(*gender, series, 0, {}), RuntimeError,
               "No input data available. Unable to compute baseline.");
}

TEST(Gender, RefusesBadConfigurations) {
  EXPECT_ERROR(MakeMapper("Gender", R"({"window_size_msec": 3000})"), ConfigurationError,
               "Missing parameter: min_window_size_msec");
  EXPECT_ERROR(MakeMapper("Gender", R"({"window_size_msec": 2000, "min_window_size_msec": 3000})"),
               ConfigurationError,
               "Minimum reporting window size (3000) should be less than the window size (2000).");
  // Equal sizes are allowed; only a minimum above the window size is refused.
  EXPECT_NO_THROW(
      MakeMapper("Gender", R"({"window_size_msec": 2000, "min_window_size_msec": 2000})"));
  EXPECT_ERROR(MakeGender(R"(0, "lock": "true")"), ConfigurationError,
               "Unexpected key(s) found in Gender initialization: lock");
}

}  // namespace
}  // namespace tavlix::testing
