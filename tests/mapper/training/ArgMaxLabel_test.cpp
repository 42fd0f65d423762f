#include "mapper/training/ArgMaxLabel.h"

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kTwoInputs[] = R"({"input": "a", "input": "b", "output": "out"})";
constexpr char kIds[] = R"({"class_ids": "3,7"})";
constexpr char kMultiple[] =
    "Found multiple category labels in a single video. This is currently not supported by "
    "multicategory sample selection.";

// The labels of a series whose rows of (a, b) are `rows`.
VecF Labels(const MatF& a, const MatF& b) {
  auto mapper = MakeMapper("ArgMaxLabel", kIds, kTwoInputs);
  VecI timestamps;
  for (int i = 0; i < a.rows; ++i) timestamps.push_back(i * 40);
  TimeSeries series = MakeSeries(timestamps, {{"a", a}, {"b", b}});
  mapper->Apply(series);
  return Values(series(kOut));
}

TEST(ArgMaxLabel, LabelsTheStrongestScoreOrANegativeCode) {
  const struct {
    float a, b, label;
  } cases[] = {{80, 10, 3},   {10, 60, 7}, {20, 30, -11},   {0, 0, -13},
               {-1, -5, -12}, {50, 50, 3}, {-0.5f, -1, -13}};
  for (const auto& c : cases) {
    EXPECT_EQ(Labels(Rows({{c.a}, {c.a}}), Rows({{c.b}, {c.b}})), (VecF{c.label, c.label}))
        << c.a << ", " << c.b;
  }
}

TEST(ArgMaxLabel, RefusesASeriesOfSeveralLabelsNegativeCodesIncluded) {
  EXPECT_ERROR(Labels(Rows({{80}, {10}}), Rows({{10}, {60}})), RuntimeError, kMultiple);
  EXPECT_ERROR(Labels(Rows({{80}, {70}}), Rows({{10}, {90}})), RuntimeError, kMultiple);
  EXPECT_ERROR(Labels(Rows({{80}, {20}}), Rows({{10}, {30}})), RuntimeError, kMultiple);
}

TEST(ArgMaxLabel, AnAbsentInputShiftsNoClassIdAndNoneWritesNothing) {
  auto mapper = MakeMapper("ArgMaxLabel", kIds, kTwoInputs);
  TimeSeries only_b = MakeSeries({0, 40, 80}, {{"b", Rows({{80}, {80}, {80}})}});
  mapper->Apply(only_b, VecI{0, 2});
  EXPECT_EQ(Values(only_b(kOut, only_b.IndxFeature(kOut))), (VecF{7, 7}));
  EXPECT_EQ(only_b.IndxFeature(kOut).ReturnIndexes(), (VecI{0, 2}));

  TimeSeries neither = MakeScalarSeries({80, 80}, "c");
  mapper->Apply(neither);
  EXPECT_EQ(neither.features().count(kOut), 0u);
}

TEST(ArgMaxLabel, ConfigurationErrors) {
  EXPECT_ERROR(MakeMapper("ArgMaxLabel", kIds, R"({"input": "a", "output": "out"})"),
               ConfigurationError, "Number of inputs does not match number of class ids.");
  EXPECT_THROW(MakeMapper("ArgMaxLabel", "{}", kTwoInputs), boost::property_tree::ptree_bad_path);
  ArgMaxLabel mapper(Json(kIds));
  EXPECT_EQ(Values(mapper.ArgMaxEveryRow(Rows({{10, 90}}))), (VecF{7}));
  EXPECT_THROW(mapper.ArgMaxEveryRow(Rows({{10}})), RuntimeError);
}

}  // namespace
}  // namespace tavlix::testing
