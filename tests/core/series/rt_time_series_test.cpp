/*
 * Exercises a series that grows frame by frame: Append opens a frame with a larger timestamp, and
 * AppendFeature then puts a sample of a named feature into that newest frame. A feature pairs a
 * list of frames with a store, by default a ring sized by the constructor. The list outlives the
 * samples the ring drops, so the tests check the two separately. Capacity settings outlast Clear,
 * and copies of a series keep pointing at the same stores.
 */
#include "core/series/RTTimeSeries.h"

#include <gtest/gtest.h>

#include "support/expect_error.h"

namespace tavlix {
namespace {

MatF Value(float v) { return MatF(1, 1, v); }

TEST(RTTimeSeries, NeedsARing) {
  EXPECT_ERROR(RTTimeSeries(0), RuntimeError, "Invalid capacity: 0");
}

TEST(RTTimeSeries, TimestampsMustIncreaseFromZero) {
  RTTimeSeries series(1);
  // With no frame yet the previous timestamp counts as -1, so -1 is refused and 0 is the smallest
  // first value.
  EXPECT_ERROR(series.Append(-1), RuntimeError,
               "Unable to append timestamp: -1 previous_timestamp = -1");
  series.Append(0);
  series.Append(5);
  EXPECT_ERROR(series.Append(5), RuntimeError,
               "Unable to append timestamp: 5 previous_timestamp = 5");
  EXPECT_EQ(series.timestamps(), (VecI{0, 5}));
  EXPECT_EQ(series.LastIndex(), 1);
}

TEST(RTTimeSeries, AFeatureNeedsAFrame) {
  RTTimeSeries series(1);
  EXPECT_ERROR(series.AppendFeature("x", Value(1)), RuntimeError,
               "Index vector can't be of size 0");
  EXPECT_TRUE(series.features().empty());
}

TEST(RTTimeSeries, KeepsTheNewestSamplesOfEachFeature) {
  RTTimeSeries series(1);
  const MatF a = Value(1), b = Value(2);
  series.Append(0);
  series.AppendFeature("x", a);
  series.Append(40);
  EXPECT_FALSE(series.FeatureExist("x", 1));
  EXPECT_ERROR(series("x", 1), RuntimeError, "Error accessing feature: x at index 1");
  series.AppendFeature("x", b);
  EXPECT_EQ(series("x", 1).data, b.data);    // a header of the caller's matrix
  // FeatureExist goes by the frame list, which still holds 0, so true does not promise a readable
  // sample: with room for 1, b pushed a out of the ring.
  EXPECT_TRUE(series.FeatureExist("x", 0));  // the frame had a sample...
  EXPECT_ERROR(series("x", 0), RuntimeError, "Error accessing feature: x at index 0");  // gone
  EXPECT_ERROR(series.AppendFeature("x", b), RuntimeError,
               "non increasing index, element: 1, last element in index: 1");
  EXPECT_ERROR(series("y", 0), RuntimeError, "Feature: 'y' doesn't exist");
  EXPECT_FALSE(series.FeatureExist("y", 0));
  EXPECT_EQ(series.IndxFeature("x").data(), (VecI{0, 1}));  // explicit, never the full form
}

TEST(RTTimeSeries, CapacitiesAndNoBufferNamesChooseTheStore) {
  RTTimeSeries series(2);
  series.SetCapacity("c", 30);
  series.SetCapacityNoBuffer("all");
  series.Append(0);
  series.AddFeature("c");
  series.AddFeature("d");
  series.AddFeature("all");
  EXPECT_ERROR(series.AddFeature("d"), RuntimeError, "Feature d already present.");
  const auto ring = [&](const std::string& name) {
    return dynamic_cast<FeatureDataRTWindowed*>(series.GetFeatureObject(name).data().get());
  };
  ASSERT_NE(ring("c"), nullptr);
  EXPECT_EQ(ring("c")->capacity(), 30u);
  EXPECT_EQ(ring("d")->capacity(), 2u);
  EXPECT_NE(dynamic_cast<FeatureDataRTMat*>(series.GetFeatureObject("all").data().get()), nullptr);
  // {-1} is the form for no sample at all, here over 1 frame.
  EXPECT_EQ(series.GetFeatureObject("c").indexes(), Indexes({-1}, 1));
  // Room for a thousand frames, so that appending frames does not reallocate.
  EXPECT_GE(series.GetFeatureObject("c").indexes().data().capacity(), 1000u);
  EXPECT_ERROR(series.GetFeatureObject("e"), RuntimeError, "Feature not found: e");

  // Every feature grows with the axis.
  series.Append(10);
  series.AppendFeature("all", MatF(1, 2, 1.0f));
  // c still has no sample, so only its length moves from 1 to 2; all got its first sample at frame
  // 1, so 1 replaces the -1.
  EXPECT_EQ(series.IndxFeature("c"), Indexes({-1}, 2));
  EXPECT_EQ(series.IndxFeature("all"), Indexes({1}, 2));
}

TEST(RTTimeSeries, RemovesTheNewestSampleOfNamedFeatures) {
  RTTimeSeries series(3);
  series.Append(0);
  series.AppendFeature("x", Value(1));
  series.AppendFeature("y", Value(2));
  series.Append(1);
  series.AppendFeature("x", Value(3));
  // Only samples at the newest frame go: x loses frame 1, y keeps its sample from frame 0, and an
  // unknown name is passed over.
  series.RemoveLastTimeStampFeature(VecS{"x", "y", "absent"});
  EXPECT_FALSE(series.FeatureExist("x", 1));
  EXPECT_TRUE(series.FeatureExist("x", 0));
  EXPECT_TRUE(series.FeatureExist("y", 0));
  // Frame 1 is free again, so this append is not refused as a repeated index, and the ring must
  // put 4 after 1, not after the removed 3.
  series.AppendFeature("x", Value(4));
  EXPECT_EQ(series("x", 1).at<float>(0), 4.0f);
  EXPECT_EQ(series("x", 0).at<float>(0), 1.0f);
  series.RemoveLastTimeStampFeature("x");
  series.RemoveLastTimeStampFeature("x");  // nothing left at the newest frame
  EXPECT_EQ(series.IndxFeature("x"), Indexes({0}, 2));
}

TEST(RTTimeSeries, ReadsRowsOverFrames) {
  RTTimeSeries series(4);
  for (int t = 0; t < 4; ++t) {
    series.Append(t * 10);
    // Both columns hold the frame number, so a row read back tells which frame it came from; frame
    // 2 stays without a sample.
    if (t != 2) series.AppendFeature("x", MatF(1, 2, static_cast<float>(t)));
  }
  EXPECT_EQ(VecF(series("x", VecI{0, 3}).reshape(1, 1)), (VecF{0, 0, 3, 3}));
  const VecI backwards{3, 1};
  // The iterator sets the row order: read from its end, {3, 1} gives frame 1 and then frame 3.
  EXPECT_EQ(VecF(series("x", backwards, backwards.crbegin()).reshape(1, 1)), (VecF{1, 1, 3, 3}));
  EXPECT_ERROR(series("x"), RuntimeError, "Error accessing feature: x");
  EXPECT_ERROR(series("z", VecI{0}), RuntimeError, "feature: 'z' doesn't exist");
}

TEST(RTTimeSeries, ClearKeepsSettingsAndReservedRoom) {
  RTTimeSeries series(1);
  series.SetCapacity("c", 5);
  for (int t = 0; t < 1001; ++t) series.Append(t);
  EXPECT_EQ(series.timestamps().capacity(), 2500u);  // 1000 full, then int(1000 x 2.5)
  series.AppendFeature("c", Value(1));
  series.Clear();
  EXPECT_TRUE(series.timestamps().empty());
  EXPECT_TRUE(series.features().empty());
  EXPECT_EQ(series.timestamps().capacity(), 2500u);
  series.Append(0);
  series.AppendFeature("c", Value(1));
  // 5 comes from the setting made before Clear; a lost setting would give the constructor's 1.
  EXPECT_EQ(dynamic_cast<FeatureDataRTWindowed&>(*series.GetFeatureObject("c").data()).capacity(),
            5u);
}

TEST(RTTimeSeries, CopiesShareFeatureStores) {
  RTTimeSeries series(2);
  series.Append(0);
  series.AppendFeature("x", Value(1));
  const RTTimeSeries copy = series;
  EXPECT_EQ(copy.GetFeatureObject("x").data(), series.GetFeatureObject("x").data());
  EXPECT_EQ(copy("x", 0).data, series("x", 0).data);
}

}  // namespace
}  // namespace tavlix
