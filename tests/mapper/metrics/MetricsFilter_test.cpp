/*
 * Checks two gates that pass a metric on or report nothing, depending on other metrics of the same
 * frame. One passes while the filter metrics lie within their limits, the other while they lie
 * outside. Filters are paired with limits by position and are read in order, so a closed gate
 * never looks at the later ones. The numbers of filters and limits are compared when a gate is
 * made, missing or non-scalar metrics only on a frame.
 */
#include "mapper/metrics/MetricsFilter.h"

#include <limits>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "mapper/metrics/MetricsNotchFilter.h"
#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kOneFilter[] =
    R"({"input": {"input_metric": "smile", "input_filter_metric": "yaw"}, "output": "out"})";
// The repeated key adds a second filter. Its place decides which entries of filter_min and
// filter_max apply to it.
constexpr char kTwoFilters[] =
    R"({"input": {"input_metric": "smile", "input_filter_metric": "yaw",
                  "input_filter_metric": "pitch"}, "output": "out"})";
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// The gate's output on one frame holding `inputs`; nullopt when it reports nothing.
std::optional<float> OneFrame(Mapper& gate, const MapKeyMat& inputs) {
  RTTimeSeries series(kRTCapacity);
  return Step(gate, series, 0, inputs) ? NewestScalar(series) : std::nullopt;
}

// The names match those in kOneFilter. Tests that need pitch add it to the returned map.
MapKeyMat Frame(float smile, float yaw) {
  return {{"smile", MatF(1, 1, smile)}, {"yaw", MatF(1, 1, yaw)}};
}

TEST(MetricsFilter, BandPassAndBandStopKeepTheirLimits) {
  const char* params = R"({"filter_min": [-15], "filter_max": [15]})";
  auto pass = MakeMapper("MetricsFilter", params, kOneFilter);
  // A clone is of the same class, as every face pipeline gets one.
  auto stop = MakeMapper("MetricsNotchFilter", params, kOneFilter)->CloneShared();
  ASSERT_NE(std::dynamic_pointer_cast<MetricsNotchFilter>(stop), nullptr);
  struct Case {
    float yaw;
    bool passes, stops;
  };
  // The limits -15 and 15 belong to both gates, so the two are not exact opposites there. NaN
  // passes both as well: a comparison with NaN is false, so neither gate sees a limit crossed.
  const Case cases[] = {{-15.5f, false, true}, {-15, true, true},    {0, true, false},
                        {15, true, true},      {15.5f, false, true}, {kNaN, true, true}};
  for (const auto& c : cases) {
    // A closed gate yields no output at all, not a zero or a NaN.
    EXPECT_EQ(OneFrame(*pass, Frame(7, c.yaw)), c.passes ? std::optional<float>(7) : std::nullopt)
        << c.yaw;
    EXPECT_EQ(OneFrame(*stop, Frame(7, c.yaw)), c.stops ? std::optional<float>(7) : std::nullopt)
        << c.yaw;
  }
}

TEST(MetricsFilter, ReadsALaterFilterOnlyWhenTheEarlierOnesPass) {
  auto gate = MakeMapper("MetricsFilter", R"({"filter_min": [-15, -5], "filter_max": [15, 5]})",
                         kTwoFilters);
  // "pitch" is absent: never read while "yaw" closes the gate.
  EXPECT_EQ(OneFrame(*gate, Frame(7, 20)), std::nullopt);
  // A yaw of 0 passes the first filter, so pitch is now needed and its absence becomes an error.
  EXPECT_ERROR(OneFrame(*gate, Frame(7, 0)), RuntimeError,
               "Unable to locate feature: pitch for index: 0");
  auto frame = Frame(7, 0);
  // 6 is just beyond the second pair of limits, -5 to 5, and closes the gate; 5 lies on the limit
  // and opens it.
  frame["pitch"] = MatF(1, 1, 6.0f);
  EXPECT_EQ(OneFrame(*gate, frame), std::nullopt);
  frame["pitch"] = MatF(1, 1, 5.0f);
  EXPECT_EQ(OneFrame(*gate, frame), 7.0f);
}

TEST(MetricsFilter, PassesTheMetricThroughWithoutFilters) {
  auto gate = MakeMapper("MetricsFilter", R"({"filter_min": [], "filter_max": []})",
                         R"({"input": {"input_metric": "smile"}, "output": "out"})");
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*gate, series, 0, {{"smile", Rows({{1, 2}})}}));
  // The metric is passed on whole and need not be a scalar; that rule applies to filter metrics
  // only.
  EXPECT_EQ(Values(series(kOut, 0)), (VecF{1, 2}));
  EXPECT_ERROR(OneFrame(*gate, {}), RuntimeError, "Unable to locate feature: smile for index: 0");
}

TEST(MetricsFilter, FrameErrors) {
  auto gate =
      MakeMapper("MetricsFilter", R"({"filter_min": [-15], "filter_max": [15]})", kOneFilter);
  EXPECT_ERROR(OneFrame(*gate, {{"smile", MatF(1, 1, 1.0f)}}), RuntimeError,
               "Unable to locate feature: yaw for index: 0");
  // The yaw of 1 opens the gate, so the missing smile is what fails.
  EXPECT_ERROR(OneFrame(*gate, {{"yaw", MatF(1, 1, 1.0f)}}), RuntimeError,
               "Unable to locate feature: smile for index: 0");
  // The size in the message is given width first: one row with two columns reads [2 x 1].
  EXPECT_ERROR(OneFrame(*gate, {{"smile", MatF(1, 1, 1.0f)}, {"yaw", Rows({{1, 2}})}}),
               RuntimeError,
               "MetricsFilter: Filter metric=yaw is not a scalar value, matrix size=[2 x 1]");
}

TEST(MetricsFilter, RefusesBadConfigurations) {
  EXPECT_ERROR(MakeMapper("MetricsFilter", R"({"filter_min": [1, 2], "filter_max": [3]})", ""),
               ConfigurationError, "MetricsFilter: params min and max are not equal in size");
  // A missing list raises the property tree's exception; only lists of unequal length give a
  // ConfigurationError.
  EXPECT_THROW(MakeMapper("MetricsFilter", R"({"filter_min": [1]})", ""),
               boost::property_tree::ptree_bad_path);
  // One pair of limits faces two filters. The message begins with MetricsFilter although the
  // mapper was requested as MetricsNotchFilter.
  EXPECT_ERROR(
      MakeMapper("MetricsNotchFilter", R"({"filter_min": [1], "filter_max": [3]})", kTwoFilters),
      ConfigurationError, "MetricsFilter: Number of filter inputs != filter params");
  // No filters are needed, but an input_metric is.
  EXPECT_THROW(MakeMapper("MetricsFilter", R"({"filter_min": [], "filter_max": []})",
                          R"({"input": {}, "output": "out"})"),
               boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace tavlix::testing
