/*
 * Checks the layer that ties samples to frames: a feature holds a set of frames and a store, and
 * turns a frame into its rank in the set to find the sample. This works only while the number of
 * frames equals the number of samples stored, so the tests look at construction, appending and
 * deletion, where the two could drift apart.
 */
#include "core/series/Feature.h"

#include <gtest/gtest.h>

#include "core/series/counting_rows.h"
#include "support/expect_error.h"

namespace tavlix {
namespace {

using testing::CountingRows;

TEST(Feature, ConstructorsTieTheFramesToTheSamples) {
  // A default set means one frame per sample here, and becomes the full set over the 3 rows.
  const Feature all(CountingRows(3, 2), Indexes());
  EXPECT_EQ(all.indexes(), Indexes({}, 3));
  const Feature some(VecMat{CountingRows(1, 2), CountingRows(2, 2)}, Indexes({1, 4}, 5));
  EXPECT_EQ(some.indexes(), Indexes({1, 4}, 5));
  const std::string wrong = "Wrong size of the vector index in the Feature constructor";
  // Two frames for three samples, then two frames for one, then none for one: each mismatch is
  // refused.
  EXPECT_ERROR(Feature(CountingRows(3, 2), Indexes({0, 4}, 5)), RuntimeError, wrong);
  EXPECT_ERROR(Feature(VecMat{CountingRows(1, 1)}, Indexes({}, 2)), RuntimeError, wrong);
  EXPECT_ERROR(Feature(VecMat{CountingRows(1, 1)}, Indexes({-1}, 2)), RuntimeError, wrong);
}

TEST(Feature, ReadsFramesThroughTheirRanks) {
  const Feature feature(CountingRows(3, 2), Indexes({1, 2, 3}, 5));
  // Frames 1, 2, 3 have ranks 0, 1, 2, so frame 3 reads row 2, which is {4, 5}.
  EXPECT_EQ(VecF(feature[3]), (VecF{4, 5}));
  EXPECT_EQ(VecF(feature.ReturnMat32F(1)), (VecF{0, 1}));
  EXPECT_TRUE(feature.HasIndex(2));
  EXPECT_FALSE(feature.HasIndex(4));
  EXPECT_ERROR(feature[4], RuntimeError, "Feature not computed for the timestamp indx 4");
  EXPECT_ERROR(feature.ReturnMat8U(0), RuntimeError,
               "Feature not computed for the timestamp indx 0");

  const MatF picked = feature(Indexes({1, 3}, 5));
  EXPECT_EQ(VecF(picked.reshape(1, 1)), (VecF{0, 1, 4, 5}));
  EXPECT_EQ(VecF(feature(VecI{2}).reshape(1, 1)), (VecF{2, 3}));

  const Feature gaps(CountingRows(2, 2), Indexes({1, 2}, 5));
  // Only frame 3 is missing, but the message lists the whole request.
  EXPECT_ERROR(gaps(Indexes({1, 3}, 5)), RuntimeError,
               "Feature not computed for the timestamp indx: 1,3");
  // Without arguments every frame is requested, so a feature with gaps fails.
  EXPECT_ERROR(gaps(), RuntimeError, "Feature not computed for the timestamp indx: 0,1,2,3,4");
  EXPECT_EQ(Feature(CountingRows(2, 2), Indexes())().rows, 2);
}

TEST(Feature, ARefusedFrameStoresNothing) {
  Feature feature(VecMat{CountingRows(1, 1)}, Indexes({0}, 3));
  // The cast to a reference throws if the store is of another kind; it gives access to the number
  // of samples held.
  const auto& store = dynamic_cast<const FeatureDataDefaultVec&>(*feature.data());
  // The frame must be checked before the sample is stored, or an extra sample would shift the
  // ranks of later ones.
  EXPECT_ERROR(feature.Append(0, CountingRows(1, 1)), RuntimeError,
               "non increasing index, element: 0, last element in index: 0");
  EXPECT_ERROR(feature.Append(3, CountingRows(1, 1)), RuntimeError,
               "out of range element: 3, limit: 3");
  EXPECT_EQ(store.data().size(), 1u);
  feature.Append(2, CountingRows(1, 1));
  EXPECT_EQ(store.data().size(), 2u);
  EXPECT_EQ(feature.indexes(), Indexes({0, 2}, 3));

  Feature full(VecMat{CountingRows(1, 1)}, Indexes());
  EXPECT_ERROR(full.Append(0, CountingRows(1, 1)), RuntimeError,
               "append an index on an already full vector");
}

TEST(Feature, CopiesShareTheStore) {
  Feature ring(Indexes({-1}, 1), std::make_shared<FeatureDataRTWindowed>(3));
  const Feature copy = ring;
  const MatF sample = CountingRows(1, 2);
  ring.Append(0, sample);
  EXPECT_EQ(copy.data(), ring.data());
  // Reads from the store directly, since the store is what the copy shares.
  EXPECT_EQ(copy.data()->ReturnElementMat(0).data, sample.data);
}

TEST(Feature, DropsTheNewestSampleOnlyFromRealTimeStores) {
  Feature ring(Indexes({-1}, 2), std::make_shared<FeatureDataRTWindowed>(2));
  EXPECT_FALSE(ring.RTDeleteLastTimestamp());
  ring.Append(0, CountingRows(1, 1));
  // Frame 0 does have a sample, but deletion concerns the newest frame only, so nothing is
  // dropped.
  EXPECT_FALSE(ring.RTDeleteLastTimestamp());  // frame 1 has no sample
  ring.Append(1, CountingRows(1, 1));
  EXPECT_TRUE(ring.RTDeleteLastTimestamp());
  EXPECT_EQ(ring.indexes(), Indexes({0}, 2));
  EXPECT_FALSE(ring.HasIndex(1));

  // A ring of capacity 0 holds no sample, yet its frames can be marked and unmarked.
  Feature none(Indexes({-1}, 1), std::make_shared<FeatureDataRTWindowed>(0));
  none.Append(0, CountingRows(1, 1));
  // The frame is unmarked although the store had no sample left to remove.
  EXPECT_TRUE(none.RTDeleteLastTimestamp());
  EXPECT_EQ(none.indexes(), Indexes({-1}, 1));

  Feature rows(Indexes({-1}, 1), std::make_shared<FeatureDataRTMat>());
  rows.Append(0, CountingRows(1, 3));
  EXPECT_TRUE(rows.RTDeleteLastTimestamp());

  Feature batch(CountingRows(2, 1), Indexes({0, 1}, 3));
  batch.IncreaseFrames();
  // A batch store throws here, and the set of frames must come out unchanged.
  EXPECT_THROW(batch.RTDeleteLastTimestamp(), NotImplementedError);
  EXPECT_EQ(batch.indexes(), Indexes({0, 1}, 4));
}

}  // namespace
}  // namespace tavlix
