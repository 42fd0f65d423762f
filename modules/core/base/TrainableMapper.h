// Row mappers that learn from recorded sequences. A Mask (core/sampling/Mask.h) selects the
// sequences and frames to learn from; each "train" entry of the configuration names the sample
// input and, for a supervised mapper, the label:
//
//   "train": {"input": "hog", "label": "AU12"}, "train": {"input": "hog_mirrored", "label": "AU12"}
//
// A supervised mapper gathers the sample rows and the label rows of every entry over every active
// sequence, entry by entry and sequence by sequence, and fits itself with Train(samples, labels):
// row i of the samples goes with row i of the labels.
#pragma once

#include <opencv2/core.hpp>

#include "core/base/Mapper.h"
#include "core/base/RowSampleMapper.h"
#include "utils/errors.h"
#include "utils/types.h"

namespace tavlix {

// A growing matrix of rows of T. The buffer starts at INITIAL_ROWS rows on the first row added and
// doubles whenever it is full; every row must have the width of the first.
template <typename T>
class ExpMatV {
 public:
  static constexpr int INITIAL_ROWS = 1000;

  // Copies one 1 x width row in. An empty matrix, several rows, or a width other than the first
  // row's raise RuntimeError.
  void addDataRow(const cv::Mat_<T>& row) {
    const int width = count_ > 0 ? buffer_.cols : row.cols;
    if (row.rows != 1 || row.cols < 1 || row.cols != width) {
      TAVLIX_THROW(RuntimeError, "A training row must be a single row of width ", width,
                   "; received ", row.rows, " x ", row.cols);
    }
    if (count_ == 0) buffer_.create(INITIAL_ROWS, width);
    if (count_ == buffer_.rows) {
      cv::Mat_<T> grown;
      cv::vconcat(buffer_, cv::Mat_<T>(buffer_.rows, buffer_.cols), grown);
      buffer_ = grown;
    }
    row.copyTo(buffer_.row(count_));
    ++count_;
  }

  // Each row of `rows` in order.
  void addData(const cv::Mat_<T>& rows) {
    for (int i = 0; i < rows.rows; ++i) addDataRow(rows.row(i));
  }

  // The rows added so far, sharing the buffer (empty before the first row). A later row may move
  // the buffer; a result taken earlier keeps the rows it had.
  cv::Mat_<T> returnResults() const {
    if (count_ == 0) return cv::Mat_<T>();
    return buffer_.rowRange(0, count_);
  }

  int count() const { return count_; }
  int capacity() const { return buffer_.rows; }

 private:
  cv::Mat_<T> buffer_;
  int count_ = 0;
};

class TrainableMapper : public virtual RowSampleMapperAnyInput {
 public:
  // Appends to `rows` CreateSample(sequence, its active positions, config) for every active
  // sequence of `mask`, in the mask's order.
  void Concatenate2DMatrix(Mask& mask, ExpMatV<float>& rows, const SampleConfig& config) const;

 protected:
  TrainableMapper() = default;
  TrainableMapper(const TrainableMapper&) = default;
  TrainableMapper& operator=(const TrainableMapper&) = default;
};

// Learns from labelled rows.
class SupervisedMapper : public virtual TrainableMapper {
 public:
  // For every entry of `train`: the rows of ParseConfig(entry, "input") and of the label key
  // "label" over every active sequence, then one Train(samples, labels) over all of them. A
  // missing "input" or "label" raises the property tree's missing-path error.
  void Train(Mask& mask, const VecPTree& train) override;

  // Row i of `labels` is the label of row i of `samples`.
  virtual void Train(const MatF& samples, const MatF& labels) = 0;

 protected:
  SupervisedMapper() = default;
  SupervisedMapper(const SupervisedMapper&) = default;
  SupervisedMapper& operator=(const SupervisedMapper&) = default;
};

// A supervised mapper of one input key.
class ClassifierMapper : public virtual SupervisedMapper, public virtual OneInputRowSampleMapper {
 protected:
  ClassifierMapper() = default;
  ClassifierMapper(const ClassifierMapper&) = default;
  ClassifierMapper& operator=(const ClassifierMapper&) = default;
};

}  // namespace tavlix
