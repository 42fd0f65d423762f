// What a series answers about the raw features of a key.
#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>

#include "core/keys/TSKey.h"
#include "core/series/TimeSeries.h"
#include "support/expect_error.h"

namespace tavlix {
namespace {

// The JSON repeats the key inputs: a property tree keeps both children in order, so a is the first
// operand and b the second. The names go into the text unescaped, so a quote or backslash in them
// would break it.
TSKey DiffOf(const std::string& a, const std::string& b) {
  std::istringstream json(R"({"operator": {"name": "Diff", "inputs": ")" + a + R"(", "inputs": ")" +
                          b + R"("}})");
  PTree node;
  boost::property_tree::read_json(json, node);
  return TSKey(node);
}

TEST(TimeSeriesKeys, FramesCommonToEveryRawFeature) {
  TimeSeries series(VecI{0, 1, 2, 3});
  series.SetFeature("a", MatF(3, 1, 1.0f), VecI{0, 1, 3});
  series.SetFeature("b", MatF(3, 1, 5.0f), VecI{1, 2, 3});
  series.SetFeature("c", MatF(1, 1, 2.0f), VecI{2});
  series.SetFeature("none", MatF(), Indexes({-1}, 4));

  // {0, 1, 3} and {1, 2, 3} share 1 and 3.
  EXPECT_EQ(series.IndxFeature(DiffOf("a", "b")), Indexes({1, 3}, 4));
  EXPECT_EQ(series.IndxFeature(TSKey("a")), Indexes({0, 1, 3}, 4));
  const Indexes disjoint = series.IndxFeature(DiffOf("a", "c"));
  EXPECT_TRUE(disjoint.data().empty());
  // The length must be 0 too, as an empty list over 4 frames would mean all of them.
  EXPECT_EQ(disjoint.nb_elements(), 0);
  EXPECT_ERROR(series.IndxFeature(TSKey()), RuntimeError, "No features accessed by this accessor.");
  EXPECT_ERROR(series.IndxFeature(DiffOf("a", "z")), RuntimeError, "feature: 'z' doesn't exist");
  // A feature without a sample is an error here, unlike two features that merely share no frame.
  EXPECT_ERROR(series.IndxFeature(DiffOf("a", "none")), RuntimeError,
               "Comparaison between empty Indexes not allowed");

  EXPECT_TRUE(series.FeatureExist(DiffOf("a", "b")));
  EXPECT_FALSE(series.FeatureExist(DiffOf("a", "z")));
  EXPECT_TRUE(series.FeatureExist(DiffOf("a", "b"), 3));
  EXPECT_FALSE(series.FeatureExist(DiffOf("a", "b"), 2));

  // b minus a is 5 - 1 = 4; the swapped order would give -4.
  EXPECT_EQ(series(DiffOf("b", "a"), 3).at<float>(0), 4.0f);
  const VecI frames{3, 1};
  EXPECT_EQ(VecF(series(DiffOf("b", "a"), frames, frames.crbegin())), (VecF{4, 4}));
}

}  // namespace
}  // namespace tavlix
