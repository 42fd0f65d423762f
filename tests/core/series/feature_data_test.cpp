/*
 * Checks the in-memory stores behind a feature: a ring of bounded capacity, a matrix that grows
 * row by row, a fixed matrix and a list of matrices. They answer the same calls, yet differ in
 * what they share, convert or refuse, and the tests pin those differences down. Samples are
 * addressed by the position at which they were appended, and in the ring this position stays the
 * same when older samples are dropped. Sharing is checked by comparing data pointers, so an
 * unexpected pixel copy fails a test even when the values are right.
 */
#include "core/series/FeatureData.h"

#include <gtest/gtest.h>

#include "core/series/counting_rows.h"
#include "support/expect_error.h"
#include "utils/matrix_helpers.h"

namespace tavlix {
namespace {

using testing::CountingRows;

// Compares only where the pixels start, not size or step. A copy has its own block and therefore
// another address.
bool SharesData(const cv::Mat& a, const cv::Mat& b) { return a.data == b.data; }

TEST(FeatureDataRTWindowed, DropsTheOldestSampleOnceFull) {
  FeatureDataRTWindowed ring(2);
  const MatF s1 = CountingRows(1, 2, 1), s2 = CountingRows(1, 2, 3), s3 = CountingRows(1, 2, 5);
  ring.Append(s1);
  ring.Append(s2);
  // The position counts every sample appended, not those still held: the third one gets 2 although
  // the capacity is 2.
  EXPECT_EQ(ring.Append(s3), 2);
  EXPECT_EQ(ring.first_index(), 1);
  EXPECT_EQ(ring.free_slots(), 0u);
  // Position 0 was dropped and position 3 has not been appended yet; both ends of the window give
  // the same error.
  EXPECT_ERROR(ring.ReturnElementMat(0), RuntimeError, "Feature not available for index 0");
  EXPECT_ERROR(ring.ReturnElementMat(3), RuntimeError, "Feature not available for index 3");
  // The ring stores headers: no pixel copy.
  EXPECT_TRUE(SharesData(ring.ReturnElementMat(1), s2));
  EXPECT_TRUE(SharesData(ring.ReturnElementMat32F(2), s3));
}

TEST(FeatureDataRTWindowed, DeletingTheNewestKeepsThePositionsOfTheOthers) {
  FeatureDataRTWindowed ring(3);
  const MatF s1 = CountingRows(1, 1, 1), s2 = CountingRows(1, 1, 2), s3 = CountingRows(1, 1, 3);
  ring.Append(s1);
  ring.Append(s2);
  ring.DeleteLastTimeStamp();
  EXPECT_EQ(ring.stored(), 1);
  EXPECT_EQ(ring.free_slots(), 2u);
  EXPECT_TRUE(SharesData(ring.ReturnElementMat(0), s1));
  // The deleted sample's position is given out again, so s3 becomes 1 and not 2.
  EXPECT_EQ(ring.Append(s3), 1);
  EXPECT_TRUE(SharesData(ring.ReturnElementMat(1), s3));

  // Full ring: the freed slot is reused, positions stay aligned.
  FeatureDataRTWindowed small(2);
  small.Append(s1);
  small.Append(s2);
  small.Append(s3);  // drops s1
  // Before this call the ring holds positions 1 and 2; after it only s2 at 1 remains, with one
  // sample counted as dropped. The next position is therefore 1 + 1 = 2.
  small.DeleteLastTimeStamp();
  EXPECT_EQ(small.Append(s3), 2);
  EXPECT_TRUE(SharesData(small.ReturnElementMat(1), s2));
  EXPECT_TRUE(SharesData(small.ReturnElementMat(2), s3));

  // Deleting past the stored samples forgets the dropped ones too: the next sample is again
  // at the position that follows the remaining ones, and can be read there.
  small.DeleteLastTimeStamp();
  // Removes s2, the last one held. The count of dropped samples is still 1 here.
  small.DeleteLastTimeStamp();
  EXPECT_EQ(small.stored(), 0);
  // With nothing stored, deletion lowers the count of dropped samples from 1 to 0, which is why
  // the next append returns 0.
  small.DeleteLastTimeStamp();  // s1, dropped when s3 came
  EXPECT_EQ(small.Append(s2), 0);
  EXPECT_TRUE(SharesData(small.ReturnElementMat(0), s2));
}

TEST(FeatureDataRTWindowed, ARingOfNothingCountsWhatItDropsAndSurvivesDeletion) {
  FeatureDataRTWindowed none(0);
  // The count of dropped samples must stop at 0; going to -1 would shift every later position.
  none.DeleteLastTimeStamp();  // nothing ever stored
  EXPECT_EQ(none.first_index(), 0);
  const MatF s = CountingRows(1, 1, 1);
  none.Append(s);
  none.Append(s);
  // With no slot to hold them, both samples are dropped on arrival, so the first position that
  // could be held is 2.
  EXPECT_EQ(none.first_index(), 2);
  EXPECT_EQ(none.stored(), 0);
  EXPECT_ERROR(none.ReturnElementMat(1), RuntimeError, "Feature not available for index 1");
  EXPECT_ERROR(none.ReturnElementMat32F(0), RuntimeError, "Feature not available for index 0");
  EXPECT_ERROR(none.ReturnElementMat8U(2), RuntimeError, "Feature not available for index 2");
  none.DeleteLastTimeStamp();
  EXPECT_EQ(none.first_index(), 1);
  EXPECT_ERROR(none.ReturnFlattenData(Indexes({0}, 1)), RuntimeError, "No feature data present.");
}

TEST(FeatureDataRTWindowed, ViewsShareOnlySamplesOfTheirOwnDepth) {
  FeatureDataRTWindowed ring(4);
  const MatF f = CountingRows(2, 2, 1);
  const MatUC u(1, 3, static_cast<unsigned char>(200));
  ring.Append(f);
  ring.Append(u);
  EXPECT_TRUE(SharesData(ring.ReturnElementMat32F(0), f));
  // Asking for bytes from a float sample yields a converted matrix in a block of its own.
  EXPECT_FALSE(SharesData(ring.ReturnElementMat8U(0), f));
  EXPECT_TRUE(SharesData(ring.ReturnElementMat8U(1), u));
  const MatF converted = ring.ReturnElementMat32F(1);
  EXPECT_FALSE(SharesData(converted, u));
  // The conversion keeps the number as it is: 200 is neither scaled to a 0 to 1 range nor wrapped
  // to a negative value.
  EXPECT_EQ(converted(0, 2), 200.0f);
}

TEST(FeatureDataRTWindowed, FlattensSamplesIntoRowsOfEqualWidth) {
  FeatureDataRTWindowed ring(2);
  ring.Append(CountingRows(1, 3, 0));
  ring.Append(CountingRows(2, 2, 10));
  // Flattened, the samples are 3 and 4 values wide, which cannot form the rows of one matrix.
  EXPECT_ERROR(ring.ReturnFlattenData(Indexes({0, 1}, 2)), RuntimeError,
               "flattening of samples of different size");

  FeatureDataRTWindowed square(2);
  square.Append(CountingRows(2, 2, 1));
  const MatF big = CountingRows(4, 4, 10);
  // Row 1 of `big` is 14 to 17 and row 2 is 18 to 21, so columns 1 and 2 give {15, 16} and {19,
  // 20}. Flattening has to skip the gap between these rows.
  square.Append(big(cv::Rect(1, 1, 2, 2)));  // a view: not continuous
  const MatF flat = square.ReturnFlattenData(Indexes({}, 2));
  // cv::Size takes the width first: 4 columns, 2 rows.
  ASSERT_EQ(flat.size(), cv::Size(4, 2));
  EXPECT_EQ(VecF(flat.row(0)), (VecF{1, 2, 3, 4}));
  EXPECT_EQ(VecF(flat.row(1).clone()), (VecF{15, 16, 19, 20}));

  square.Append(CountingRows(2, 2, 0));  // drops position 0
  // The message names the position that cannot be served, here the dropped 0, even though 2 is
  // available.
  EXPECT_ERROR(square.ReturnFlattenData(Indexes({0, 2}, 3)), RuntimeError,
               "Feature index (0) no longer available in realtime buffer (capacity=2).");
  // A position that is still to come is reported in the same words as one that was dropped.
  EXPECT_ERROR(square.ReturnFlattenData(Indexes({1, 3}, 4)), RuntimeError,
               "Feature index (3) no longer available in realtime buffer (capacity=2).");
}

TEST(FeatureDataRTMat, KeepsEveryRowAndGrowsByHalf) {
  FeatureDataRTMat rows;
  const MatF first = CountingRows(1, 3, 0);
  rows.Append(first);
  // The first append sets the width and allocates 1000 rows at once.
  EXPECT_EQ(rows.allocated_rows(), 1000);
  const MatF handed_out = rows.ReturnElementMat32F(0);
  for (int i = 1; i < 1000; ++i) rows.Append(CountingRows(1, 3, static_cast<float>(i)));
  EXPECT_EQ(rows.allocated_rows(), 1000);
  // Row 1001 no longer fits, so the block grows by half, from 1000 to 1500 rows.
  EXPECT_EQ(rows.Append(CountingRows(1, 3, 1000)), 1000);
  EXPECT_EQ(rows.allocated_rows(), 1500);
  // Rows written before the growth must have been carried over to the new block.
  EXPECT_EQ(rows.ReturnElementMat32F(999)(0, 0), 999.0f);
  EXPECT_EQ(rows.ReturnElementMat32F(1000)(0, 2), 1002.0f);
  EXPECT_EQ(handed_out(0, 1), 1.0f);  // the old block lives on while a header holds it

  const MatF all = rows.ReturnFlattenData(Indexes({}, 1001));
  EXPECT_EQ(all.rows, 1001);
  // The full set is answered with a header on the block itself, limited to the 1001 rows in use
  // out of 1500.
  EXPECT_TRUE(SharesData(all, rows.ReturnElementMat32F(0)));
  // Each row i counts up from i, so rows 2 and 7 give {2, 3, 4} and {7, 8, 9}.
  const MatF some = rows.ReturnFlattenData(Indexes({2, 7}, 1001));
  EXPECT_EQ(VecF(some.reshape(1, 1)), (VecF{2, 3, 4, 7, 8, 9}));
}

TEST(FeatureDataRTMat, RefusesWhatIsNotARowOfItsShape) {
  FeatureDataRTMat rows;
  const MatF block = CountingRows(2, 3, 0);
  EXPECT_ERROR(rows.Append(block), RuntimeError,
               "FeatureDataRTMat only supports row vectors. Received " + Mat2String(block, 2, 2));
  // This first row fixes the shape: a later row of 4 columns or of bytes is rejected by an OpenCV
  // exception.
  rows.Append(CountingRows(1, 3, 0));
  EXPECT_THROW(rows.Append(CountingRows(1, 4, 0)), cv::Exception);
  EXPECT_THROW(rows.Append(cv::Mat(1, 3, CV_8UC1, cv::Scalar(1))), cv::Exception);
  // The refused rows must not be counted, otherwise position 1 would be readable without holding a
  // sample.
  EXPECT_EQ(rows.last_row(), 0);
  EXPECT_ERROR(rows.ReturnElementMat8U(0), RuntimeError, "FeatureDataRTMat only returns MatF type");
  EXPECT_ERROR(rows.ReturnElementMat(1), RuntimeError, "Index out of range: 1");
  rows.DeleteLastTimeStamp();
  // The allocated row still exists after the deletion, but the bound is the last row in use, not
  // the allocation.
  EXPECT_ERROR(rows.ReturnElementMat(0), RuntimeError, "Index out of range: 0");
  // Unlike the ring, which accepts deletion when empty, this store reports it as an error.
  EXPECT_ERROR(rows.DeleteLastTimeStamp(), RuntimeError,
               "Unable to delete. No data exists in feature.");
}

TEST(FeatureDataDefaultMat, HoldsACopyAndHandsOutItsRows) {
  MatF samples = CountingRows(3, 2, 0);
  FeatureDataDefaultMat store(samples);
  // Copying a cv::Mat header shares its pixels, so this write would show up in the store if it had
  // not cloned the samples.
  samples(0, 0) = 100;
  EXPECT_EQ(store.ReturnElementMat32F(0)(0, 0), 0.0f);
  EXPECT_TRUE(SharesData(store.ReturnElementMat(2), store.data().row(2)));
  EXPECT_ERROR(store.ReturnElementMat(3), RuntimeError, "Index out of range: 3");
  EXPECT_ERROR(store.ReturnElementMat32F(-1), RuntimeError, "Index out of range: -1");
  EXPECT_ERROR(store.ReturnElementMat8U(0), RuntimeError,
               "FeatureDataDefaultMat only returns MatF type");
  EXPECT_ERROR(store.Append(samples.row(0)), RuntimeError,
               "This data used in features is not supposed to be used with append");
  // All rows are wanted, so no copy is needed; a selection such as {0, 2} is gathered into a new
  // matrix instead.
  EXPECT_TRUE(SharesData(store.ReturnFlattenData(Indexes({}, 3)), store.data()));
  EXPECT_EQ(VecF(store.ReturnFlattenData(Indexes({0, 2}, 3)).reshape(1, 1)), (VecF{0, 1, 4, 5}));
}

TEST(FeatureDataDefaultVec, HandsOutHeadersOfItsOwnTypeOnly) {
  const MatF f = CountingRows(2, 2, 1);
  const cv::Mat u(1, 4, CV_8UC1, cv::Scalar(7));
  const cv::Mat d(1, 4, CV_64FC1, cv::Scalar(2));
  FeatureDataDefaultVec store({f, u});
  // This store accepts samples after construction, and of other types too; the new one follows the
  // two given, at position 2.
  EXPECT_EQ(store.Append(d), 2);
  EXPECT_TRUE(SharesData(store.ReturnElementMat(0), f));
  EXPECT_TRUE(SharesData(store.ReturnElementMat32F(0), f));
  EXPECT_TRUE(SharesData(store.ReturnElementMat8U(1), u));
  // Where the ring converts, this store refuses: a sample is handed out only as the type it has.
  EXPECT_ERROR(store.ReturnElementMat32F(1), RuntimeError,
               "Forbidden conversion in Feature class from type: 8UC1 to float");
  EXPECT_ERROR(store.ReturnElementMat8U(2), RuntimeError,
               "Forbidden conversion in Feature class from type: 64FC1 to unsigned char");
  EXPECT_ERROR(store.ReturnElementMat8U(3), RuntimeError, "Index out of range: 3");

  // Every sample is flattened as float; the width is that of storage position 0.
  const MatF flat = store.ReturnFlattenData(Indexes({}, 3));
  EXPECT_EQ(VecF(flat.reshape(1, 1)), (VecF{1, 2, 3, 4, 7, 7, 7, 7, 2, 2, 2, 2}));
  store.Append(CountingRows(1, 3, 0));
  // Position 0 is 2 x 2, so rows are 4 wide. The sample at 3 has only 3 values and fails, although
  // position 0 is not among those requested.
  EXPECT_ERROR(store.ReturnFlattenData(Indexes({1, 3}, 4)), RuntimeError,
               "flattening of samples of different size");
  // With no sample at position 0 there is no width to take, hence an index error.
  EXPECT_ERROR(FeatureDataDefaultVec().ReturnFlattenData(Indexes({}, 1)), RuntimeError,
               "Index out of range: 0");
}

}  // namespace
}  // namespace tavlix
