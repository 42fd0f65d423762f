/*
 * Checks a streaming mapper that holds the recent scores of a series in a time window and reports
 * the mean of the lowest given percentage of them. Frames go in one at a time through RunFrames or
 * Step, so an output depends on the frames fed to the same mapper before it. Short runs are worked
 * out by hand, and a long random run is compared with a window collected anew for each frame.
 */
#include "mapper/metrics/BaselinePercentile.h"

#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Both numbers travel as JSON text with the six decimals of std::to_string: 33.3f is written as
// 33.299999.
std::shared_ptr<Mapper> Baseline(float window_msec, float percentile) {
  return MakeMapper("BaselinePercentile", R"({"window_size_msec": )" + std::to_string(window_msec) +
                                              R"(, "percentile": )" + std::to_string(percentile) +
                                              "}");
}

TEST(BaselinePercentile, ReportsTheLowPercentileMeanOfTheWindow) {
  struct Case {
    float percentile;
    std::vector<ScalarFrame> frames;
    Outputs expected;
  };
  // At 50 %, the window {5, 1} gives one value, the 1, while {5, 1, 3} gives 1.5 values, taken as
  // two: (1 + 3) / 2 = 2. In the third run the 4 is 1100 ms old at the last frame and has left, so
  // the 2 stands alone.
  const Case cases[] = {
      {50, {{0, 5.0f}, {100, 1.0f}, {200, 3.0f}}, {5.0f, 1.0f, 2.0f}},
      {100, {{0, 5.0f}, {100, 1.0f}, {200, 3.0f}}, {5.0f, 3.0f, 3.0f}},
      // An absent input: the window still holds the earlier values and still expires old ones.
      {100,
       {{0, 4.0f}, {600, 2.0f}, {900, std::nullopt}, {1100, std::nullopt}},
       {4.0f, 3.0f, 3.0f, 2.0f}},
      // 1000 ms old stays in the window, 1001 ms old has left.
      {100, {{0, 4.0f}, {1000, 2.0f}, {2001, 6.0f}}, {4.0f, 3.0f, 6.0f}},
  };
  for (const auto& c : cases) {
    auto baseline = Baseline(1000, c.percentile);
    EXPECT_EQ(RunFrames(*baseline, c.frames), c.expected) << c.percentile;
  }
}

TEST(BaselinePercentile, NonFiniteScoresCountAsAbsent) {
  // The NaN and the infinities leave the output as it was. At 1250 ms both the 4 (1250 ms old) and
  // the 2 (1050 ms old) have expired, so the 8 is the only value; a counted -inf at 1300 ms would
  // have become the lowest half.
  auto baseline = Baseline(1000, 50);
  EXPECT_EQ(
      RunFrames(*baseline,
                {{0, 4.0f}, {100, kNaN}, {200, 2.0f}, {300, kInf}, {1250, 8.0f}, {1300, -kInf}}),
      (Outputs{4.0f, 4.0f, 2.0f, 2.0f, 8.0f, 8.0f}));

  auto only_nan = Baseline(1000, 50);
  RTTimeSeries series(kRTCapacity);
  EXPECT_ERROR(Step(*only_nan, series, 0, {{kIn, MatF(1, 1, kNaN)}}), RuntimeError,
               "Unable to determine baseline, no values present.");
}

TEST(BaselinePercentile, AnEmptyWindowIsAnError) {
  auto baseline = Baseline(1000, 50);
  RTTimeSeries series(kRTCapacity);
  EXPECT_ERROR(Step(*baseline, series, 0, {}), RuntimeError,
               "Unable to determine baseline, no values present.");
  EXPECT_TRUE(Step(*baseline, series, 100, {{kIn, MatF(1, 1, 3.0f)}}));
  // The 3 from 100 ms is now 1100 ms old, so a window that held a value raises the same error once
  // it has run empty.
  EXPECT_ERROR(Step(*baseline, series, 1200, {}), RuntimeError,
               "Unable to determine baseline, no values present.");
}

TEST(BaselinePercentile, MatchesASortOfTheWindowOnALongRandomRun) {
  // The seed is fixed, but the standard leaves the distributions' algorithms to the library, so
  // the frames may differ between platforms. The test holds for whatever sequence comes out,
  // because the expected values are computed from the same frames.
  std::mt19937 random(7);
  std::uniform_int_distribution<int> score(0, 20);  // few distinct values: many duplicates
  std::uniform_int_distribution<int> gap(1, 120);
  std::bernoulli_distribution absent(0.1);
  std::vector<ScalarFrame> frames;
  int t = 0;
  for (int i = 0; i < 3000; ++i) {
    // A gap of at least 1 ms keeps the timestamps strictly rising.
    t += gap(random);
    frames.push_back(
        {t, absent(random) ? std::nullopt : std::optional<float>(score(random) / 4.0f)});
  }
  // The first frame may have been drawn as absent; giving it a value keeps the first window from
  // being empty.
  frames.front().input = 1.0f;
  auto baseline = Baseline(800, 33.3f);
  const Outputs outputs = RunFrames(*baseline, frames);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    std::vector<float> window;
    for (std::size_t j = 0; j <= i; ++j) {
      // The age limit is inclusive, as in the mapper: a value exactly 800 ms old still counts.
      if (frames[j].input && frames[i].timestamp - frames[j].timestamp <= 800) {
        window.push_back(*frames[j].input);
      }
    }
    if (window.empty()) continue;  // that frame raised (checked above)
    // A missing output turns into NaN, which equals nothing, so it fails here instead of being
    // skipped. The comparison allows a few units of rounding, since sums may be formed in another
    // order.
    ASSERT_FLOAT_EQ(outputs[i].value_or(kNaN), mean_low_percentile(window, 33.3f)) << i;
  }
}

TEST(BaselinePercentile, ClonesKeepTheirOwnWindow) {
  auto original = Baseline(1000, 100);
  RTTimeSeries series(kRTCapacity);
  Step(*original, series, 0, {{kIn, MatF(1, 1, 2.0f)}});
  auto clone = original->CloneShared();
  ASSERT_NE(std::dynamic_pointer_cast<BaselinePercentile>(clone), nullptr);
  // The clone goes on with another face whose first frame it saw through the original.
  RTTimeSeries other(kRTCapacity);
  // This frame is appended directly and no mapper runs on it; the clone is first called at 100 ms.
  other.Append(0);
  other.AppendFeature(kIn, MatF(1, 1, 2.0f));
  Step(*clone, other, 100, {{kIn, MatF(1, 1, 6.0f)}});
  Step(*original, series, 100, {{kIn, MatF(1, 1, 4.0f)}});
  // The clone averages 2 and 6, the original 2 and 4. With one shared window the original would
  // also see the 6 and report (2 + 6 + 4) / 3 = 4.
  EXPECT_EQ(NewestScalar(other), 4.0f);
  EXPECT_EQ(NewestScalar(series), 3.0f);
}

TEST(BaselinePercentile, RefusesBadConfigurations) {
  EXPECT_ERROR(MakeMapper("BaselinePercentile", R"({"window_size_msec": 10})"), ConfigurationError,
               "Missing parameter: percentile");
  EXPECT_ERROR(MakeMapper("BaselinePercentile", R"({"percentile": 10})"), ConfigurationError,
               "Missing parameter: window_size_msec");
  // The same text goes into the JSON and the expected message. Zero is outside the range, whereas
  // 100 is inside it, as the construction further down shows.
  for (const char* p : {"0", "100.5", "-3"}) {
    EXPECT_ERROR(MakeMapper("BaselinePercentile",
                            std::string(R"({"window_size_msec": 10, "percentile": )") + p + "}"),
                 ConfigurationError,
                 std::string("Percentile must be (0,100]. Value provided: ") + p);
  }
  EXPECT_NO_THROW(
      MakeMapper("BaselinePercentile", R"({"window_size_msec": 10, "percentile": 100})"));
  EXPECT_ERROR(
      MakeMapper("BaselinePercentile", R"({"window_size_msec": 10, "percentile": 5, "window": 3})"),
      ConfigurationError, "Unexpected key(s) found in BaselinePercentile initialization: window");
}

}  // namespace
}  // namespace tavlix::testing
