/*
 * Covers a batch series, whose timestamps are given at construction and whose features are added
 * afterwards by name. SetFeature takes samples as a matrix with one row per listed frame, a list
 * of matrices, a ready store or a whole Feature, and requires the length of the frame list to
 * equal the number of timestamps. Features can then be extended, removed, filtered by name and
 * read by frame. Named contexts sit beside them, and DisplayTimeSeries prints both.
 */
#include "core/series/TimeSeries.h"

#include <gtest/gtest.h>

#include "core/series/counting_rows.h"
#include "support/expect_error.h"

namespace tavlix {
namespace {

using testing::CountingRows;

TEST(TimeSeries, TimestampsMustBeGivenAndIncrease) {
  EXPECT_ERROR(TimeSeries(VecI{}), RuntimeError, "TimeSeries can't be empty");
  EXPECT_ERROR(TimeSeries(VecI{0, 40, 40}), RuntimeError,
               "Non-increasing time in the construction of a timeseries");
  const TimeSeries series(VecI{0, 40, 80});
  EXPECT_EQ(series.NbTimestamps(), 3);
  EXPECT_GE(series.timestamps().capacity(), 1000u);
}

TEST(TimeSeries, SetFeatureChecksLengthThenName) {
  TimeSeries series(VecI{0, 40, 80});
  // Indexes() carries no length, so it is filled in from the 3 rows and comes back as {} over 3,
  // all frames.
  series.SetFeature("f", CountingRows(3, 4), Indexes());
  EXPECT_EQ(series.IndxFeature("f"), Indexes({}, 3));
  series.SetFeature("g", CountingRows(2, 4), Indexes({0, 2}, 3));
  EXPECT_EQ(series.IndxFeature("g"), Indexes({0, 2}, 3));
  EXPECT_EQ(VecF(series("g", 2)), (VecF{4, 5, 6, 7}));
  series.SetFeature("v", VecMat{CountingRows(1, 1), CountingRows(1, 1, 9)}, VecI{1, 2});
  EXPECT_EQ(series("v", 2).at<float>(0), 9.0f);

  // Two rows under Indexes() give a length of 2 against 3 timestamps. {0} over 4 fits its single
  // row but not the axis, and is refused the same way.
  EXPECT_ERROR(series.SetFeature("h", CountingRows(2, 4), Indexes()), RuntimeError,
               "Feature: h of wrong nb_elements");
  EXPECT_ERROR(series.SetFeature("h", CountingRows(1, 4), Indexes({0}, 4)), RuntimeError,
               "Feature: h of wrong nb_elements");
  EXPECT_ERROR(series.SetFeature("f", CountingRows(3, 4), Indexes()), RuntimeError,
               "Trying to add a feature: f that already exists");
  // Here the samples and frames disagree with each other, 1 row for 2 frames, so the error comes
  // from the Feature constructor.
  EXPECT_ERROR(series.SetFeature("h", CountingRows(1, 4), VecI{0, 1}), RuntimeError,
               "Wrong size of the vector index in the Feature constructor");
  EXPECT_FALSE(series.FeatureExist("h", 0));

  const auto store = std::make_shared<FeatureDataDefaultMat>(CountingRows(1, 2));
  series.SetFeature("s", store, VecI{1});
  // The pointer itself is kept; the samples are not copied.
  EXPECT_EQ(series.GetFeatureObject("s").data(), store);
  EXPECT_ERROR(series.SetFeature("s2", store, Indexes({0}, 2)), RuntimeError,
               "Feature: s2 of wrong nb_elements");

  EXPECT_ERROR(series.SetFeature("f", Feature(CountingRows(3, 1), Indexes())), RuntimeError,
               "Trying to add a feature: f that already exists");
  EXPECT_ERROR(series.SetFeature("k", Feature(CountingRows(2, 1), Indexes())), RuntimeError,
               "Feature: k of wrong nb_elements");
  series.SetFeature("k", Feature(CountingRows(3, 1), Indexes()));
  EXPECT_EQ(series.ListFeatureKey(""), (VecS{"f", "g", "k", "s", "v"}));
}

TEST(TimeSeries, AppendsRemovesAndKeepsFeatures) {
  TimeSeries series(VecI{0, 1, 2});
  series.SetFeature("au_12", VecMat{CountingRows(1, 1)}, VecI{0});
  series.SetFeature("brow", CountingRows(3, 1), Indexes());
  series.SetFeature("mouth_au", CountingRows(3, 1), Indexes());
  // The text may stand anywhere in the name, and the result is sorted.
  EXPECT_EQ(series.ListFeatureKey("au"), (VecS{"au_12", "mouth_au"}));

  series.AppendToFeature("au_12", 2, CountingRows(1, 1, 5));
  EXPECT_EQ(series("au_12", 2).at<float>(0), 5.0f);
  // brow already covers all 3 frames, so no frame is left to append.
  EXPECT_ERROR(series.AppendToFeature("brow", 2, CountingRows(1, 1)), RuntimeError,
               "append an index on an already full vector");
  EXPECT_ERROR(series.AppendToFeature("none", 2, CountingRows(1, 1)), RuntimeError,
               "feature: 'none' doesnt exist");

  // The list overload passes over unknown names, while the single-name one throws.
  series.RemoveFeatures(VecS{"brow", "absent"});
  EXPECT_EQ(series.ListFeatureKey(""), (VecS{"au_12", "mouth_au"}));
  EXPECT_ERROR(series.RemoveFeatures("brow"), RuntimeError, "no feature brow to erase");
  series.KeepFeatures(VecS{"mouth_au", "absent"});
  EXPECT_EQ(series.ListFeatureKey(""), VecS{"mouth_au"});
  series.RemoveFeatures("mouth_au");
  EXPECT_TRUE(series.features().empty());
}

TEST(TimeSeries, ContextsAreNamedValues) {
  TimeSeries series(VecI{0});
  EXPECT_ERROR(series.contexts(TimeSeries::KEY_NAME_STUDY), RuntimeError,
               "context: 'Name study' doesn't exist");
  series.SetContext(TimeSeries::KEY_NAME_SEQUENCE, Context{MatF(1, 1, 2.0f), "seq7"});
  // The literal text equals KEY_NAME_SEQUENCE, so changing that constant would break lookups by
  // text.
  const Context context = series.contexts("Name sequence");
  EXPECT_EQ(context.data_string_, "seq7");
  EXPECT_EQ(context.data_(0, 0), 2.0f);
  EXPECT_TRUE(series.ContextExist("Name sequence"));
}

TEST(TimeSeries, DisplaysItselfAndGoesOnPastAnUnreadableFeature) {
  TimeSeries series(VecI{0, 40});
  series.SetContext(TimeSeries::KEY_NAME_STUDY, Context{MatF(), "study"});
  series.SetFeature("a", CountingRows(2, 2), Indexes());
  // The ring is empty although its list claims both frames, so reading it fails. The name sorts
  // between a and wide, so output for wide proves that the display went on.
  series.SetFeature("broken", std::make_shared<FeatureDataRTWindowed>(1), Indexes({}, 2));
  series.SetFeature("wide", CountingRows(1, 101), VecI{1});
  ::testing::internal::CaptureStdout();
  series.DisplayTimeSeries();
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The full list {} over 2 is printed as 0 1. wide is shown by its size, width first, so 1 row of
  // 101 columns reads 101 x 1.
  for (const char* piece : {"timestamps_", "[ 0 40 ]", "Context objects", "Name study", "study",
                            "Feature objects", "Indexes: [ 0 1 ]", "[0, 1;\n 2, 3]",
                            "data cant be displayed", "Indexes: [ 1 ]", "101 x 1"}) {
    EXPECT_NE(out.find(piece), std::string::npos) << piece << " in\n" << out;
  }
}

}  // namespace
}  // namespace tavlix
