/*
 * Covers the path from stored sequences to a trained mapper. ExpMatV is a row buffer that grows as
 * rows are added and gives back one matrix. Supervised training collects the rows and labels of
 * the masked sequences and hands them to the Train overload taking two matrices. MeanLabel keeps
 * copies of both, so the gathering order can be compared value by value.
 */
#include "core/base/TrainableMapper.h"

#include <string>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "core/base/toy_mappers.h"
#include "core/sampling/Mask.h"
#include "support/expect_error.h"
#include "support/mapper_testing.h"

namespace tavlix::testing {
namespace {

TEST(ExpMatV, DoublesWhenFullAndReturnsExactlyTheRowsAdded) {
  ExpMatV<float> rows;
  EXPECT_TRUE(rows.returnResults().empty());
  // Row i holds i twice, so a row lost or moved when the buffer grows would show in the loop
  // below.
  for (int i = 0; i < 1000; ++i) rows.addDataRow(MatF(1, 2, static_cast<float>(i)));
  // Exactly 1000 rows fit without growing; the next ones double the capacity to 2000.
  EXPECT_EQ(rows.capacity(), 1000);
  rows.addData(Rows({{1000, 1000}, {1001, 1001}}));
  EXPECT_EQ(rows.capacity(), 2000);

  // Only the 1002 rows added come back, not the 2000 the buffer has room for.
  const MatF all = rows.returnResults();
  ASSERT_EQ(all.size(), cv::Size(2, 1002));
  for (int i = 0; i < all.rows; ++i) EXPECT_EQ(Values(all.row(i)), (VecF(2, i))) << i;
}

TEST(ExpMatV, RefusesARowOfAnotherShape) {
  ExpMatV<float> rows;
  // The first rows added fix the width at 2 for those that follow.
  rows.addData(Rows({{1, 2}, {3, 4}}));
  EXPECT_ERROR(rows.addDataRow(Rows({{1, 2, 3}})), RuntimeError,
               "A training row must be a single row of width 2; received 1 x 3");
  // The width is right here, but addDataRow takes a single row and this matrix has two.
  EXPECT_THROW(rows.addDataRow(Rows({{1, 2}, {3, 4}})), RuntimeError);
  // Neither refused matrix left anything in the buffer.
  EXPECT_EQ(Values(rows.returnResults()), (VecF{1, 2, 3, 4}));

  ExpMatV<float> empty;
  // An empty matrix is refused even though no width has been fixed yet.
  EXPECT_THROW(empty.addDataRow(MatF()), RuntimeError);
}

// Three sequences of two frames. Sequence s holds "a" = 10s+1, 10s+2, "b" = 100 + the same, and
// the label "y" = s.
ListTimeSeries ThreeSequenceList() {
  ListTimeSeries list;
  for (int s = 0; s < 3; ++s) {
    const float base = 10.0f * s;
    list.list_time_series_.push_back(
        MakeSeries({0, 100}, {{"a", Rows({{base + 1}, {base + 2}})},
                              {"b", Rows({{base + 101}, {base + 102}})},
                              {"y", Rows({{1.0f * s}, {1.0f * s}})}}));
  }
  return list;
}

class ThreeSequences : public ::testing::Test {
 protected:
  ListTimeSeries list_ = ThreeSequenceList();
  // The mask takes the address of list_, so it must stay declared after it: members are built in
  // declaration order.
  Mask mask_{&list_};
};

TEST_F(ThreeSequences, SupervisedTrainingGathersEntryByEntryThenSequenceBySequence) {
  MeanLabel mapper(PTree{});
  mapper.Train(mask_,
               {Json(R"({"input": "a", "label": "y"})"), Json(R"({"input": "b", "label": "y"})")});
  // The first entry runs through all three sequences before the second starts, so the "a" values 1
  // to 22 come before the "b" values 101 to 122.
  EXPECT_EQ(Values(mapper.samples_), (VecF{1, 2, 11, 12, 21, 22, 101, 102, 111, 112, 121, 122}));
  // The labels are gathered again for each entry, which keeps row i of the labels matched to row i
  // of the samples.
  EXPECT_EQ(Values(mapper.labels_), (VecF{0, 0, 1, 1, 2, 2, 0, 0, 1, 1, 2, 2}));
  // Two entries, three sequences and two frames give 2 * 3 * 2 = 12 rows.
  EXPECT_EQ(mapper.rows_, 12);

  // Trained, it runs as any row mapper.
  mapper.SetIONames(Json(R"({"input": "a", "output": "guess"})"));
  TimeSeries series = list_.list_time_series_[0];
  mapper.Apply(series);
  // The labels sum to 12 over 12 rows, so the mean is 1, predicted once for each of the two
  // frames.
  EXPECT_EQ(Values(series("guess")), (VecF{1, 1}));
}

TEST_F(ThreeSequences, ATrainingEntryNeedsAnInputAndALabel) {
  MeanLabel mapper(PTree{});
  EXPECT_THROW(mapper.Train(mask_, {Json(R"({"input": "a"})")}),
               boost::property_tree::ptree_bad_path);
  EXPECT_THROW(mapper.Train(mask_, {Json(R"({"label": "y"})")}),
               boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace tavlix::testing
