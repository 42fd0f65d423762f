/*
 * Checks a mapper that compares several scalar scores and reports the code paired with the highest
 * one, or a default code when that score is below a threshold. Scores and codes are paired by
 * their order in the configuration, so their numbers must match.
 */
#include "mapper/metrics/Emoji.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

// The key is repeated on purpose: each entry names one more input, in order.
constexpr char kThreeInputs[] = R"({"input": "a", "input": "b", "input": "c", "output": "out"})";

// The threshold is passed as text and pasted into the JSON unchanged. The codes 1, 2 and 3 belong
// to a, b and c, and 0 stays free to mean that no score was strong enough.
std::shared_ptr<Mapper> ThreeWay(const std::string& threshold) {
  return MakeMapper("Emoji",
                    R"({"output_value": 1, "output_value": 2, "output_value": 3,
                        "default_output": 0, "min_threshold": )" +
                        threshold + "}",
                    kThreeInputs);
}

// A new series for each call makes this the first frame at index 0. NewestScalar is read only if
// Step reported an output.
std::optional<float> OneFrame(Mapper& mapper, const MapKeyMat& inputs) {
  RTTimeSeries series(kRTCapacity);
  return Step(mapper, series, 0, inputs) ? NewestScalar(series) : std::nullopt;
}

TEST(Emoji, ReportsTheCodeOfTheFirstStrongestScore) {
  const MapKeyMat scores = {
      {"a", MatF(1, 1, 0.2f)}, {"b", MatF(1, 1, 0.7f)}, {"c", MatF(1, 1, 0.7f)}};
  // b and c tie at 0.7 and the earlier one wins, giving 2 and not 3. A score equal to the
  // threshold still counts; at 0.8 none is high enough and the default 0 comes out.
  const std::pair<const char*, float> cases[] = {{"0.5", 2}, {"0.7", 2}, {"0.8", 0}};
  for (auto [threshold, code] : cases) {
    EXPECT_EQ(OneFrame(*ThreeWay(threshold), scores), code) << threshold;
  }
  // With only negative scores the highest is a's -1, so the search for the maximum must not start
  // from zero.
  EXPECT_EQ(
      OneFrame(*ThreeWay("-5"),
               {{"a", MatF(1, 1, -1.0f)}, {"b", MatF(1, 1, -3.0f)}, {"c", MatF(1, 1, -2.0f)}}),
      1.0f);
}

TEST(Emoji, RefusesANonScalarInput) {
  // The message names the input at fault, the 1 x 2 matrix under b.
  EXPECT_ERROR(OneFrame(*ThreeWay("0.5"),
                        {{"a", MatF(1, 1, 0.2f)}, {"b", Rows({{1, 2}})}, {"c", MatF(1, 1)}}),
               RuntimeError, "Non-scalar input provided to mapper: b");
}

TEST(Emoji, RefusesBadConfigurations) {
  EXPECT_ERROR(MakeMapper("Emoji", R"({"output_value": 1, "default_output": 0})", ""),
               ConfigurationError, "Missing parameter: min_threshold");
  EXPECT_ERROR(MakeMapper("Emoji", R"({"output_value": 1, "min_threshold": 0})", ""),
               ConfigurationError, "Missing parameter: default_output");
  EXPECT_ERROR(MakeMapper("Emoji", R"({"min_threshold": 0, "default_output": 0})", ""),
               ConfigurationError, "No weights found.");
  EXPECT_ERROR(MakeMapper("Emoji", R"({"output_value": 1, "min_threshold": 0, "default_output": 0,
                             "threshold": 1})",
                          ""),
               ConfigurationError, "Unexpected key(s) found in initialization: threshold");
  // Three inputs face a single code, so the last of them would have nothing to report.
  EXPECT_ERROR(
      MakeMapper("Emoji", R"({"output_value": 1, "min_threshold": 0, "default_output": 0})",
                 kThreeInputs),
      ConfigurationError, "Number of inputs (3) does not match number of ouput values (1).");
}

}  // namespace
}  // namespace tavlix::testing
