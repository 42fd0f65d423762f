/*
 * Runs Affine, which maps each row r to 2r + 1, over a stored series and over one that grows frame
 * by frame. In a batch run the rows of the chosen frames pass through ProcessSequence and return
 * to the same positions; in real time the newest row goes through alone. The remaining tests cover
 * output that cannot be stored and errors raised while reading the input.
 */
#include "core/base/RowSampleMapper.h"

#include <any>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "core/base/toy_mappers.h"
#include "core/series/Indexes.h"
#include "support/mapper_testing.h"
#include "utils/errors.h"

namespace tavlix::testing {
namespace {

TimeSeries FourRows() {
  return MakeSeries({0, 100, 200, 300}, {{kIn, Rows({{1, 2}, {3, 4}, {5, 6}, {7, 8}})}});
}

TEST(RowSampleMapper, BatchRunMapsTheRowsOfTheGivenFrames) {
  TimeSeries series = FourRows();
  // Frames 1 and 3 hold {3, 4} and {7, 8}, which become {7, 9} and {15, 17}; frames 0 and 2 get no
  // output.
  MakeMapper<Affine>("{}")->Apply(series, VecI{1, 3});
  EXPECT_EQ(series.IndxFeature(kOut), Indexes({1, 3}, 4));
  EXPECT_EQ(Values(series(kOut, series.IndxFeature(kOut))), (VecF{7, 9, 15, 17}));
}

TEST(RowSampleMapper, RealTimeRunMapsTheNewestRowOnly) {
  auto affine = MakeMapper<Affine>("{}");
  RTTimeSeries series(kRTCapacity);
  EXPECT_TRUE(Step(*affine, series, 0, {{kIn, Rows({{1, 2}})}}));
  EXPECT_TRUE(Step(*affine, series, 100, {{kIn, Rows({{3, 4}})}}));
  // cv::Size puts the width first, so this is one row of two values, not both rows seen so far.
  EXPECT_EQ(series(kOut, 1).size(), cv::Size(2, 1));
  EXPECT_EQ(Values(series(kOut, 1)), (VecF{7, 9}));
  EXPECT_EQ(Values(series(kOut, 0)), (VecF{3, 5}));
}

TEST(RowSampleMapper, BatchRunRefusesAWrongRowCountOrAnExistingOutput) {
  TimeSeries series = FourRows();
  // Dropping a row leaves three results for four frames. The run must fail before storing them,
  // since they could no longer be matched to frames.
  EXPECT_THROW(MakeMapper<Affine>(R"({"drop_row": true})")->Apply(series), RuntimeError);
  EXPECT_EQ(series.features().count(kOut), 0U);

  auto affine = MakeMapper<Affine>("{}");
  affine->Apply(series);
  // The first run has already stored the output, and a second may not overwrite it.
  EXPECT_THROW(affine->Apply(series), RuntimeError);
}

TEST(RowSampleMapper, InputErrorsPassThrough) {
  EXPECT_THROW(MakeMapper<Affine>("{}", R"({"output": "out"})"),
               boost::property_tree::ptree_bad_path);
  auto affine = MakeMapper<Affine>("{}");
  // The sample description travels in a std::any, and an int is not the type CreateSample unpacks.
  EXPECT_THROW(affine->CreateSample(FourRows(), Indexes({}, 4), std::any(3)), std::bad_any_cast);
}

}  // namespace
}  // namespace tavlix::testing
