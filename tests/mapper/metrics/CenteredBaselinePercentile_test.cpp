/*
 * Checks a mapper that runs over a whole recorded series and gives each indexed frame the mean of
 * the lowest percentage of values in a window around it. Near the ends the window is shifted
 * inwards instead of being cut short. Results are compared with hand-worked numbers and with
 * BruteForce, which builds each window from its definition. The same mapper is also run on several
 * series in turn, to show that nothing carries over.
 */
#include "mapper/metrics/CenteredBaselinePercentile.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"
#include "utils/rolling_algo.h"

namespace tavlix::testing {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Returns the outputs only at the positions where one was stored. An empty VecI stands for all
// frames, unlike an empty Indexes object, which Apply refuses with an error.
VecF Baseline(Mapper& mapper, TimeSeries& series, const VecI& list = {}) {
  mapper.Apply(series, list);
  return Values(series(kOut, series.IndxFeature(kOut)));
}

// The stated window of each indexed frame, recomputed by sorting: the indexed frames from
// min(t - W/2, t_last - W) to max(t + W/2, W); NaN when it holds no finite value.
VecF BruteForce(const TimeSeries& series, const VecI& list, float w, float p) {
  const VecI& t = series.timestamps();
  const MatF values = series(kIn);
  VecF out;
  for (int i : list) {
    // The upper bound uses W itself as the end of the first full window, which fits series that
    // start at 0 ms. If a series is shorter than W, low falls below zero and high reaches at least
    // W, so the window takes in all listed frames.
    const float low = std::min(t[i] - w / 2, t.back() - w);
    const float high = std::max(t[i] + w / 2, w);
    VecF window;
    for (int j : list) {
      if (t[j] >= low && t[j] <= high) window.push_back(values(j));
    }
    // Non-finite values stay in the window that is passed on; this test only decides whether there
    // is anything to average.
    const bool any =
        std::any_of(window.begin(), window.end(), [](float v) { return std::isfinite(v); });
    out.push_back(any ? mean_low_percentile(window, p) : kNaN);
  }
  return out;
}

TEST(CenteredBaselinePercentile, TheWindowKeepsItsLengthAtBothEnds) {
  auto mapper =
      MakeMapper("CenteredBaselinePercentile", R"({"window_size_msec": 200, "percentile": 100})");
  // Frames at 0 .. 1000 ms holding 0 .. 10: at 0 ms the window is 0 .. 200, at 500 ms 400 .. 600,
  // at 1000 ms 800 .. 1000.
  TimeSeries series = MakeScalarSeries({0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
  // At 100 % this is a plain mean: (0 + 1 + 2) / 3 = 1 for the first two frames, which share the
  // window 0 .. 200, and (8 + 9 + 10) / 3 = 9 for the last two.
  EXPECT_EQ(Baseline(*mapper, series), (VecF{1, 1, 2, 3, 4, 5, 6, 7, 8, 9, 9}));
}

TEST(CenteredBaselinePercentile, EqualsASortOverTheStatedWindowOnFullAndSparseSets) {
  VecF values;
  // 37 leaves 4 when divided by 11, so the values run 0, 4, 8, 1, 5, 9, ... and any eleven frames
  // in a row hold eleven different values in mixed order.
  for (int i = 0; i < 60; ++i) values.push_back(static_cast<float>((i * 37) % 11));
  values[7] = kNaN;  // not a sample, in this window or any later one
  values[40] = std::numeric_limits<float>::infinity();
  VecI all(values.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<int>(i);
  VecI sparse;
  // Neither 7 nor 40 is a multiple of three, so the non-finite values are met only through the
  // full list. Here the neighbours are 300 ms apart, and a 700 ms window in the middle holds three
  // of them.
  for (int i = 0; i < 60; i += 3) sparse.push_back(i);

  for (const float p : {100.0f, 50.0f, 20.0f}) {
    for (const VecI& list : {all, sparse}) {
      auto mapper =
          MakeMapper("CenteredBaselinePercentile",
                     R"({"window_size_msec": 700, "percentile": )" + std::to_string(p) + "}");
      TimeSeries series = MakeScalarSeries(values);
      SCOPED_TRACE(::testing::Message() << "p " << p << ", " << list.size() << " positions");
      ExpectSame(Baseline(*mapper, series, list), BruteForce(series, list, 700, p));
    }
  }
}

TEST(CenteredBaselinePercentile, EachRunStartsAfreshAndAnEmptyWindowIsNaN) {
  auto mapper =
      MakeMapper("CenteredBaselinePercentile", R"({"window_size_msec": 200, "percentile": 50})");
  TimeSeries first = MakeScalarSeries({9, 8, 7, 6, 5});
  Baseline(*mapper, first);
  TimeSeries second = MakeScalarSeries({kNaN, kNaN, kNaN, 1, 2, 3});
  // Copied before the run, so the second mapper starts from a series without an output.
  TimeSeries fresh = second;
  const VecF again = Baseline(*mapper, second);
  auto clean =
      MakeMapper("CenteredBaselinePercentile", R"({"window_size_msec": 200, "percentile": 50})");
  ExpectSame(again, Baseline(*clean, fresh));
  // The frame at 200 ms sees 100 .. 300 and finds only the 1. The last two share 300 .. 500 with
  // {1, 2, 3}, whose lower half is taken as two values: (1 + 2) / 2 = 1.5. EXPECT_EQ would not do,
  // since NaN differs from itself.
  ExpectSame(again, {kNaN, kNaN, 1, 1, 1.5, 1.5});
  TimeSeries copied = MakeScalarSeries({9, 8, 7, 6, 5});
  // The clone comes from a mapper that has already run twice, yet its first output is the mean of
  // 7 and 8 from its own series.
  ExpectSame(Baseline(*mapper->CloneShared(), copied), {7.5, 7.5, 6.5, 5.5, 5.5});
}

TEST(CenteredBaselinePercentile, ConfigurationAndInputErrors) {
  const struct {
    const char* params;
    const char* message;
  } cases[] = {
      {R"({"percentile": 50})", "Missing parameter: window_size_msec"},
      {R"({"window_size_msec": 100})", "Missing parameter: percentile"},
      {R"({"window_size_msec": 0, "percentile": 50})",
       "Window-size must be a postive number (of milliseconds). Value provided: 0"},
      {R"({"window_size_msec": 100, "percentile": 0})",
       "Percentile must be (0,100]. Value provided: 0"},
      {R"({"window_size_msec": 100, "percentile": 100.5})",
       "Percentile must be (0,100]. Value provided: 100.5"},
      {R"({"window_size_msec": 100, "percentile": 50, "window": 1})",
       "Unexpected key(s) found in CenteredBaselinePercentile initialization: window"},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(MakeMapper("CenteredBaselinePercentile", c.params), ConfigurationError, c.message);
  }
  auto mapper =
      MakeMapper("CenteredBaselinePercentile", R"({"window_size_msec": 100, "percentile": 50})");
  TimeSeries series = MakeScalarSeries({1, 2});
  EXPECT_ERROR(mapper->Apply(series, Indexes()), RuntimeError,
               "Unable to perform CenteredBaselinePercentile. Empty index provided.");
}

}  // namespace
}  // namespace tavlix::testing
