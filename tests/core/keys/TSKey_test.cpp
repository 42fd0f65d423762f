/*
 * Parses feature keys from JSON and evaluates them on a three-frame series, at a single frame and
 * over a set of frames. A key is either a feature name or an operator whose inputs are keys in
 * turn, so evaluation goes down to the named features and passes values back up. A malformed
 * operator throws while its key is parsed, whereas a missing feature or frames of unequal size
 * throw only on evaluation. Trees built in code rather than from JSON are evaluated on the same
 * series at the end.
 */
#include "core/keys/TSKey.h"

#include <string>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "keys_support.h"

namespace tavlix {
namespace {

using testing::Floats;
using testing::KeyFromJson;
using testing::MatNear;

// Each feature holds one row or image per time stamp, so "a" is {3, 4} at index 1. The expected
// numbers of the tests are worked out from these values and change with them.
TimeSeries ThreeFrames() {
  TimeSeries series({0, 40, 80});
  series.SetFeature("a", Floats({1, 2, 3, 4, 5, 6}, 3), Indexes());
  series.SetFeature("b", Floats({0.5, 1, 1, 1, 2, -1}, 3), Indexes());
  // Frame 1 holds fewer pixels than frame 0.
  series.SetFeature("image", VecMat{MatUC(2, 2, 1), MatUC(1, 2, 2), MatUC(2, 2, 3)}, Indexes());
  return series;
}

TEST(TSKey, AFeatureKeyReadsItsFeature) {
  const TimeSeries series = ThreeFrames();
  const TSKey key = KeyFromJson(R"("a")");
  EXPECT_FALSE(key.IsOperator());
  EXPECT_EQ(key.name(), "a");
  EXPECT_EQ(key.GetUniqueFeatureNames(), SetS{"a"});
  EXPECT_EQ(TSKey("a").GetUniqueFeatureNames(), SetS{"a"});
  EXPECT_TRUE(MatNear(key.Evaluate(series, 2), Floats({5, 6})));
  // 8-bit samples come out as float rows.
  const MatF images = KeyFromJson(R"("image")").Evaluate(series, Indexes({0, 2}, 3));
  EXPECT_TRUE(MatNear(images, Floats({1, 1, 1, 1, 3, 3, 3, 3}, 2)));
  EXPECT_TRUE(TSKey().GetUniqueFeatureNames().empty());
}

TEST(TSKey, NestedKeysReadTheFeaturesOfTheirInnermostKeys) {
  const TimeSeries series = ThreeFrames();
  // An operator with several inputs repeats the name "inputs", which a property tree keeps as
  // separate children in their order.
  const TSKey key = KeyFromJson(R"(
      {"operator": {"name": "ScalarMultiply", "params": {"weight_": 10},
                    "inputs": {"operator": {"name": "Diff", "inputs": "a", "inputs": "b"}}}})");
  EXPECT_TRUE(key.IsOperator());
  EXPECT_EQ(key.name(), "");
  ASSERT_EQ(key.inputs().size(), 1u);
  EXPECT_EQ(key.inputs()[0].inputs().size(), 2u);
  EXPECT_EQ(key.GetUniqueFeatureNames(), (SetS{"a", "b"}));
  // At frame 1, Diff gives {3 - 1, 4 - 1} = {2, 3}, and the outer operator multiplies that by 10.
  EXPECT_TRUE(MatNear(key.Evaluate(series, 1), Floats({20, 30})));
  // An empty index list stands for all three frames, not for none.
  EXPECT_TRUE(MatNear(key.Evaluate(series, Indexes({}, 3)), Floats({5, 10, 20, 30, 30, 70}, 3)));
}

// An array is not a list of inputs: it is one input whose own text is empty.
TEST(TSKey, AnArrayOfInputsIsOneInputWithoutAName) {
  const TSKey key = KeyFromJson(R"({"operator": {"name": "Diff", "inputs": ["a", "b"]}})");
  ASSERT_EQ(key.inputs().size(), 1u);
  EXPECT_EQ(key.inputs()[0].name(), "");
  EXPECT_EQ(key.GetUniqueFeatureNames(), SetS{""});
  EXPECT_LOGGED_ERROR(key.Evaluate(ThreeFrames(), 1), RuntimeError, "Feature: '' doesn't exist");
}

TEST(TSKey, AnOperatorMustBeWrittenInTheFormOfItsTable) {
  // The presence of "params" picks the table in which the name is looked up. Add without it and
  // Diff with an empty one are therefore both unknown, although each name exists in the other
  // table.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"operator": {"name": "Add", "inputs": "a", "inputs": "b"}})",
       "Wrong operator name: Add"},
      {R"({"operator": {"name": "Diff", "inputs": "a", "inputs": "b", "params": {}}})",
       "Wrong operator name: Diff"},
      {R"({"operator": {"name": "Subtract", "inputs": "a"}})", "Wrong operator name: Subtract"},
  };
  for (const auto& [json, message] : cases) {
    EXPECT_LOGGED_ERROR(KeyFromJson(json), RuntimeError, message);
  }
  EXPECT_THROW(KeyFromJson(R"({"operator": {"inputs": "a"}})"),
               boost::property_tree::ptree_bad_path);
  // The operator's parameters are read when the key is parsed.
  EXPECT_THROW(KeyFromJson(R"({"operator": {"name": "Add", "inputs": "a", "params": {"s": 1}}})"),
               boost::property_tree::ptree_bad_path);
  // A parameter that is present but not a number gives bad data, where a missing one gives a bad
  // path.
  EXPECT_THROW(KeyFromJson(R"({"operator": {"name": "Add", "params": {"scale": "x"}}})"),
               boost::property_tree::ptree_bad_data);
}

TEST(TSKey, PerSampleValuesAreStackedAsRows) {
  const TimeSeries series = ThreeFrames();
  const TSKey min_max = KeyFromJson(R"({"operator": {"name": "MinMax", "inputs": "a"}})");
  EXPECT_TRUE(min_max.per_sample());
  // Each row of "a" is one point, so its smallest and largest coordinates are the point's.
  EXPECT_TRUE(MatNear(min_max.Evaluate(series, Indexes({}, 3)),
                      Floats({1, 2, 1, 2, 3, 4, 3, 4, 5, 6, 5, 6}, 3)));
  // A set without frames fails on its first position.
  EXPECT_LOGGED_ERROR(min_max.Evaluate(series, Indexes({-1}, 3)), RuntimeError,
                      "Index: 0 out of range, max value: 0");
  // The row width is the first frame's; a later, smaller value is refused.
  const TSKey mirrored = KeyFromJson(
      R"({"operator": {"name": "TransformImage", "inputs": "image",
                       "params": {"mirror": true, "rotation": 0}}})");
  EXPECT_TRUE(
      MatNear(mirrored.Evaluate(series, Indexes({0, 2}, 3)), Floats({1, 1, 1, 1, 3, 3, 3, 3}, 2)));
  EXPECT_LOGGED_ERROR(mirrored.Evaluate(series, Indexes({0, 1}, 3)), RuntimeError,
                      "The value at frame 1 has 2 elements where the first frame's has 4");
}

TEST(TSKey, PTforTSKeyWritesAKeyThatParsesBack) {
  const TimeSeries series = ThreeFrames();
  const PTree a("a");
  const PTree b("b");
  // Add multiplies its second input by the scale: at frame 1 that is {3 + 2 * 1, 4 + 2 * 1} = {5,
  // 6}.
  const TSKey add(PTforTSKey("Add", {a, b}, {{"scale", "2"}}));
  EXPECT_EQ(add.GetUniqueFeatureNames(), (SetS{"a", "b"}));
  EXPECT_TRUE(MatNear(add.Evaluate(series, 1), Floats({5, 6})));
  // An empty parameter list must leave "params" out of the tree, because Diff is refused when that
  // child exists, even empty.
  const TSKey diff(PTforTSKey("Diff", {a, b}, {}));
  EXPECT_TRUE(MatNear(diff.Evaluate(series, 1), Floats({2, 3})));
}

}  // namespace
}  // namespace tavlix
