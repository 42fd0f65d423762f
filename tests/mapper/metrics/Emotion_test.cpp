/*
 * Checks a mapper that multiplies its inputs by configured weights and adds them up, element by
 * element for matrices. Weights and inputs are paired by position, so their counts are compared
 * when the mapper is made, while missing inputs and unequal sizes show up only when a frame is
 * processed.
 */
#include "mapper/metrics/Emotion.h"

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kTwoInputs[] = R"({"input": "a", "input": "b", "output": "out"})";

std::optional<float> OneFrame(Mapper& mapper, const MapKeyMat& inputs) {
  RTTimeSeries series(kRTCapacity);
  return Step(mapper, series, 0, inputs) ? NewestScalar(series) : std::nullopt;
}

TEST(Emotion, ReportsTheWeightedSum) {
  auto half = MakeMapper("Emotion", R"({"weight": 0.5, "weight": 0.5})", kTwoInputs);
  // 0.5 * 10 + 0.5 * 30 = 20; halves are exact in binary, so plain equality is enough.
  EXPECT_EQ(OneFrame(*half, {{"a", MatF(1, 1, 10.0f)}, {"b", MatF(1, 1, 30.0f)}}), 20.0f);
  auto negate = MakeMapper("Emotion", R"({"weight": -1})", R"({"input": "a", "output": "out"})");
  EXPECT_EQ(OneFrame(*negate, {{"a", MatF(1, 1, 4.0f)}}), -4.0f);

  // Matrices add element by element.
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*half, series, 0, {{"a", Rows({{2, 4}})}, {"b", Rows({{6, 8}})}}));
  // 0.5 * 2 + 0.5 * 6 = 4 and 0.5 * 4 + 0.5 * 8 = 6.
  EXPECT_EQ(Values(series(kOut, 0)), (VecF{4, 6}));
}

TEST(Emotion, InputsMustBePresentAndAlike) {
  auto half = MakeMapper("Emotion", R"({"weight": 0.5, "weight": 0.5})", kTwoInputs);
  // Only the failure itself is required here; the type and text of the exception are left open.
  // The second call pairs a 1 x 1 input with a 1 x 2 one.
  EXPECT_ANY_THROW(OneFrame(*half, {{"a", MatF(1, 1, 10.0f)}}));
  EXPECT_ANY_THROW(OneFrame(*half, {{"a", MatF(1, 1, 10.0f)}, {"b", Rows({{1, 2}})}}));
}

TEST(Emotion, RefusesBadConfigurations) {
  EXPECT_ERROR(MakeMapper("Emotion", "{}", ""), ConfigurationError, "No weights found.");
  // Unknown keys are reported together, joined by a comma, even though a valid weight is present.
  EXPECT_ERROR(MakeMapper("Emotion", R"({"weight": 1, "weights": 2, "x": 3})", ""),
               ConfigurationError, "Unexpected key(s) found in initialization: weights,x");
  EXPECT_ERROR(MakeMapper("Emotion", R"({"weight": 1})", kTwoInputs), ConfigurationError,
               "Emotion: Number of inputs (2) != number of weights (1)");
  // A weight that is not a number raises Boost's conversion exception, not a ConfigurationError.
  EXPECT_THROW(MakeMapper("Emotion", R"({"weight": "heavy"})", ""), boost::bad_lexical_cast);
}

}  // namespace
}  // namespace tavlix::testing
