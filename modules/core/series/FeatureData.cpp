/*
 * Holds samples in four ways: a bounded ring, a growing float matrix, a fixed float matrix and a
 * list of matrices. A sample is addressed by its position in order of arrival, and a real-time
 * store hands a position out again once its newest sample is deleted. Each store can return one
 * sample or flatten several into a float matrix, one row per requested position. Results may share
 * memory with the store, so writing into one can change what is stored.
 */
#include "core/series/FeatureData.h"

#include "utils/errors.h"
#include "utils/matrix_helpers.h"

namespace tavlix {

namespace {

// Copies the elements of `sample`, viewed as float, into `row` (n floats), in the sample's element
// order.
void CopyFlattened(const cv::Mat& sample, float* row, std::size_t n) {
  const MatF view = sample;  // shares a float sample, converts any other depth
  if (view.total() * view.channels() != n) {
    TAVLIX_THROW(RuntimeError, "flattening of samples of different size");
  }
  // A matrix cut out of a wider one has gaps between its rows, and a single block copy would pick
  // up foreign values, so such a view is walked row by row.
  if (view.isContinuous()) {
    std::copy_n(view.ptr<float>(), n, row);
    return;
  }
  std::size_t k = 0;
  for (int r = 0; r < view.rows; ++r) {
    const float* src = view.ptr<float>(r);
    for (int c = 0; c < view.cols; ++c) row[k++] = src[c];
  }
}

std::size_t ElementCount(const cv::Mat& sample) { return sample.total() * sample.channels(); }

}  // namespace

int FeatureData::Append(const cv::Mat& /*sample*/) {
  TAVLIX_THROW(RuntimeError, "This data used in features is not supposed to be used with append");
}

// ---- FeatureDataRTWindowed --------------------------------------------------------------------

FeatureDataRTWindowed::FeatureDataRTWindowed(unsigned capacity)
    : buffer_(capacity), capacity_(capacity), free_(capacity) {}

// Positions keep counting after samples leave the ring. With capacity 3 and first_index_ at 0,
// three appends use up free_ and return 0, 1 and 2; the fourth overwrites position 0, moves
// first_index_ to 1 and returns 1 + 3 - 1 = 3. With capacity 0 nothing is kept, but the count
// still advances.
int FeatureDataRTWindowed::Append(const cv::Mat& sample) {
  if (capacity_ > 0) buffer_.push_back(sample);  // when full, overwrites the oldest slot
  if (free_ > 0) {
    --free_;
  } else {
    ++first_index_;
  }
  return first_index_ + static_cast<int>(buffer_.size()) - 1;
}

void FeatureDataRTWindowed::DeleteLastTimeStamp() {
  if (buffer_.empty()) {
    // The newest sample had already left the ring (capacity 0): it is forgotten as a dropped one.
    if (first_index_ > 0) --first_index_;
    return;
  }
  buffer_.pop_back();
  // The emptied slot is free again, so the next append fills it without moving first_index_ and
  // returns the position just deleted.
  if (free_ < capacity_) ++free_;
}

// After five appends to a ring of 3, first_index_ is 2: position 3 is at offset 1, while position
// 1 gives -1 and is reported as gone.
bool FeatureDataRTWindowed::FindIndex(int pos, int& offset) const {
  offset = pos - first_index_;
  return offset >= 0 && offset < static_cast<int>(buffer_.size());
}

const cv::Mat& FeatureDataRTWindowed::Slot(int pos) const {
  int offset = 0;
  if (!FindIndex(pos, offset)) TAVLIX_THROW(RuntimeError, "Feature not available for index ", pos);
  return buffer_[offset];
}

MatF FeatureDataRTWindowed::ReturnElementMat32F(int pos) { return Slot(pos); }

MatUC FeatureDataRTWindowed::ReturnElementMat8U(int pos) { return Slot(pos); }

cv::Mat FeatureDataRTWindowed::ReturnElementMat(int pos) { return Slot(pos); }

MatF FeatureDataRTWindowed::ReturnFlattenData(const Indexes& ranks) {
  if (buffer_.empty()) TAVLIX_THROW(RuntimeError, "No feature data present.");
  const auto sample_at = [this](int rank) -> const cv::Mat& {
    int offset = 0;
    if (!FindIndex(rank, offset)) {
      TAVLIX_THROW(RuntimeError, "Feature index (", rank,
                   ") no longer available in realtime buffer (capacity=", capacity_, ").");
    }
    return buffer_[offset];
  };
  // The first requested sample sets the row width; a later one with another element count makes
  // CopyFlattened throw.
  const std::size_t n = ElementCount(sample_at(ranks[0]));
  MatF result = MatF::zeros(ranks.size(), static_cast<int>(n));
  for (int i = 0; i < ranks.size(); ++i) {
    CopyFlattened(sample_at(ranks[i]), result.ptr<float>(i), n);
  }
  return result;
}

// ---- FeatureDataRTMat -------------------------------------------------------------------------

int FeatureDataRTMat::Append(const cv::Mat& sample) {
  if (sample.rows != 1) {
    TAVLIX_THROW(RuntimeError, "FeatureDataRTMat only supports row vectors. Received ",
                 Mat2String(sample, 2, 2));
  }
  // OpenCV's own error for a row that is not one-channel float of the matrix's width, raised before
  // anything changes (a copy into a row of another shape would silently go elsewhere).
  CV_Assert(sample.type() == CV_32FC1 && (data_.empty() || sample.cols == data_.cols));
  const int row = last_row_ + 1;
  if (row >= data_.rows) {
    if (data_.empty()) {
      data_.create(ALLOCATED_ROWS, sample.cols);
    } else {
      // Growing by a factor leaves spare rows, so the appends that follow copy only their own row.
      // Matrices handed out earlier keep the old block and no longer see changes to the store.
      MatF grown(static_cast<int>(data_.rows * GROWTH_FACTOR), data_.cols);
      data_.rowRange(0, row).copyTo(grown.rowRange(0, row));
      data_ = grown;
    }
  }
  sample.copyTo(data_.row(row));
  last_row_ = row;
  return last_row_;
}

void FeatureDataRTMat::DeleteLastTimeStamp() {
  if (last_row_ < 0) TAVLIX_THROW(RuntimeError, "Unable to delete. No data exists in feature.");
  // The row stays allocated and the next append writes over it, which also shows through a view of
  // that row returned earlier.
  --last_row_;
}

MatF FeatureDataRTMat::ReturnElementMat32F(int pos) {
  if (pos < 0 || pos > last_row_) TAVLIX_THROW(RuntimeError, "Index out of range: ", pos);
  return data_.row(pos);
}

MatUC FeatureDataRTMat::ReturnElementMat8U(int /*pos*/) {
  TAVLIX_THROW(RuntimeError, "FeatureDataRTMat only returns MatF type");
}

cv::Mat FeatureDataRTMat::ReturnElementMat(int pos) { return ReturnElementMat32F(pos); }

MatF FeatureDataRTMat::ReturnFlattenData(const Indexes& ranks) {
  // Rows past last_row_ are spare or deleted, so the returned view stops before them.
  if (ranks.Full()) return data_.rowRange(0, last_row_ + 1);
  MatF result = MatF::zeros(ranks.size(), data_.cols);
  for (int i = 0; i < ranks.size(); ++i) ReturnElementMat32F(ranks[i]).copyTo(result.row(i));
  return result;
}

// ---- FeatureDataDefaultMat --------------------------------------------------------------------

FeatureDataDefaultMat::FeatureDataDefaultMat(const MatF& samples) : data_(samples.clone()) {}

MatF FeatureDataDefaultMat::ReturnElementMat32F(int pos) {
  if (pos < 0 || pos >= data_.rows) TAVLIX_THROW(RuntimeError, "Index out of range: ", pos);
  return data_.row(pos);
}

MatUC FeatureDataDefaultMat::ReturnElementMat8U(int /*pos*/) {
  TAVLIX_THROW(RuntimeError, "FeatureDataDefaultMat only returns MatF type");
}

cv::Mat FeatureDataDefaultMat::ReturnElementMat(int pos) { return ReturnElementMat32F(pos); }

MatF FeatureDataDefaultMat::ReturnFlattenData(const Indexes& ranks) {
  if (ranks.Full()) return data_;
  MatF result = MatF::zeros(ranks.size(), data_.cols);
  for (int i = 0; i < ranks.size(); ++i) ReturnElementMat32F(ranks[i]).copyTo(result.row(i));
  return result;
}

// ---- FeatureDataDefaultVec --------------------------------------------------------------------

FeatureDataDefaultVec::FeatureDataDefaultVec(const VecMat& samples) : data_(samples) {}

void FeatureDataDefaultVec::CheckPosition(int pos) const {
  if (pos < 0 || pos >= static_cast<int>(data_.size())) {
    TAVLIX_THROW(RuntimeError, "Index out of range: ", pos);
  }
}

const cv::Mat& FeatureDataDefaultVec::SampleOfDepth(int pos, int depth,
                                                    const char* depth_name) const {
  CheckPosition(pos);
  const cv::Mat& sample = data_[pos];
  // Assigning to a typed matrix would convert silently, so a sample of another depth is refused;
  // ReturnElementMat gives it as stored.
  if (sample.depth() != depth) {
    TAVLIX_THROW(RuntimeError,
                 "Forbidden conversion in Feature class from type: ", Type2String(sample.type()),
                 " to ", depth_name);
  }
  return sample;
}

MatF FeatureDataDefaultVec::ReturnElementMat32F(int pos) {
  return SampleOfDepth(pos, CV_32F, "float");
}

MatUC FeatureDataDefaultVec::ReturnElementMat8U(int pos) {
  return SampleOfDepth(pos, CV_8U, "unsigned char");
}

cv::Mat FeatureDataDefaultVec::ReturnElementMat(int pos) {
  CheckPosition(pos);
  return data_[pos];
}

MatF FeatureDataDefaultVec::ReturnFlattenData(const Indexes& ranks) {
  // Refuses an empty store before sample 0 is read for the row width. The requested samples need
  // that element count, but not the same shape or depth: an 8-bit 2 x 3 and a float 1 x 6 both
  // give 6 values.
  CheckPosition(0);
  const std::size_t n = ElementCount(data_[0]);
  MatF result = MatF::zeros(ranks.size(), static_cast<int>(n));
  for (int i = 0; i < ranks.size(); ++i) {
    CheckPosition(ranks[i]);
    CopyFlattened(data_[ranks[i]], result.ptr<float>(i), n);
  }
  return result;
}

int FeatureDataDefaultVec::Append(const cv::Mat& sample) {
  // Only the matrix header is copied, so the stored sample shares its pixels with the caller's
  // matrix.
  data_.push_back(sample);
  return static_cast<int>(data_.size()) - 1;
}

}  // namespace tavlix
