// The sample stores behind a Feature. A store keeps samples in storage order (the k-th sample
// appended or given is at storage position k) and knows nothing of frames or timestamps.
//
// Getters hand out cv::Mat headers onto the stored data where they can (see each class): writing
// through one changes the stored sample, so a caller that means to modify a value clones it first.
// A float or 8-bit view of a sample of another depth is a converted copy.
#pragma once

#include <boost/circular_buffer.hpp>

#include "core/series/Indexes.h"
#include "utils/types.h"

namespace boost::serialization {
class access;
}

namespace tavlix {

class FeatureData {
 public:
  virtual ~FeatureData() = default;

  // The sample at storage position `pos` as float, as 8-bit and as stored.
  virtual MatF ReturnElementMat32F(int pos) = 0;
  virtual MatUC ReturnElementMat8U(int pos) = 0;
  virtual cv::Mat ReturnElementMat(int pos) = 0;
  // The samples at the storage positions listed by `ranks`, one flattened sample per row.
  virtual MatF ReturnFlattenData(const Indexes& ranks) = 0;
  // Adds a sample at the next storage position. Refused by the stores built whole.
  virtual int Append(const cv::Mat& sample);

 protected:
  FeatureData() = default;
  FeatureData(const FeatureData&) = default;
  FeatureData& operator=(const FeatureData&) = default;

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

// The real-time store: a ring of fixed capacity holding headers of the appended samples (no pixel
// copy). Once full, each append drops the oldest sample; storage position p then lives at ring
// offset p - first_index() from the oldest stored sample, and positions below first_index() are no
// longer available.
class FeatureDataRTWindowed : public FeatureData {
 public:
  explicit FeatureDataRTWindowed(unsigned capacity);

  // Header of the sample as stored; float and 8-bit views share it when the depth matches.
  MatF ReturnElementMat32F(int pos) override;
  MatUC ReturnElementMat8U(int pos) override;
  cv::Mat ReturnElementMat(int pos) override;
  // Always a new matrix; every listed sample must still be in the ring and have as many elements as
  // the first.
  MatF ReturnFlattenData(const Indexes& ranks) override;
  // Returns the storage position of the new sample.
  int Append(const cv::Mat& sample) override;

  // Forgets the newest sample; positions of the others do not move. When the ring is empty (the
  // newest sample had already been dropped, as always with capacity 0), the drop is undone.
  void DeleteLastTimeStamp();
  // The ring offset of storage position `pos`; false when it is not in the ring.
  bool FindIndex(int pos, int& offset) const;

  unsigned capacity() const { return capacity_; }
  int first_index() const { return first_index_; }
  unsigned free_slots() const { return free_; }
  int stored() const { return static_cast<int>(buffer_.size()); }

 private:
  const cv::Mat& Slot(int pos) const;

  boost::circular_buffer<cv::Mat> buffer_;
  unsigned capacity_;
  int first_index_ = 0;  // samples dropped from the front so far
  unsigned free_;        // slots never used
};

// The real-time store that keeps every sample: one-row samples copied into the rows of a matrix
// allocated ahead (ALLOCATED_ROWS, then GROWTH_FACTOR times the rows when full).
class FeatureDataRTMat : public FeatureData {
 public:
  static constexpr float GROWTH_FACTOR = 1.5f;
  static constexpr int ALLOCATED_ROWS = 1000;

  FeatureDataRTMat() = default;

  // Row `pos` of the matrix, shared.
  MatF ReturnElementMat32F(int pos) override;
  MatUC ReturnElementMat8U(int pos) override;  // refused: the store holds floats only
  cv::Mat ReturnElementMat(int pos) override;
  // All rows so far as a shared block when `ranks` is full, else a new matrix.
  MatF ReturnFlattenData(const Indexes& ranks) override;
  // Takes a one-channel float 1 x n row of the matrix's width; returns its row.
  int Append(const cv::Mat& sample) override;

  // Forgets the newest row (its values stay until overwritten).
  void DeleteLastTimeStamp();

  int last_row() const { return last_row_; }
  int allocated_rows() const { return data_.rows; }

 private:
  MatF data_;
  int last_row_ = -1;
};

// A batch store built whole from one float matrix, one sample per row (a deep copy of it).
class FeatureDataDefaultMat : public FeatureData {
 public:
  FeatureDataDefaultMat() = default;
  explicit FeatureDataDefaultMat(const MatF& samples);

  // Row `pos`, shared.
  MatF ReturnElementMat32F(int pos) override;
  MatUC ReturnElementMat8U(int pos) override;  // refused: the store holds floats only
  cv::Mat ReturnElementMat(int pos) override;
  // The whole matrix, shared, when `ranks` is full; else a new matrix.
  MatF ReturnFlattenData(const Indexes& ranks) override;

  const MatF& data() const { return data_; }

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);

  MatF data_;
};

// A batch store of one matrix per sample, of any size and type. Built from headers of the given
// matrices (their pixels stay shared with the caller's); samples can be appended.
class FeatureDataDefaultVec : public FeatureData {
 public:
  FeatureDataDefaultVec() = default;
  explicit FeatureDataDefaultVec(const VecMat& samples);

  // Shared; only for a float sample.
  MatF ReturnElementMat32F(int pos) override;
  // Shared; only for an 8-bit unsigned sample.
  MatUC ReturnElementMat8U(int pos) override;
  cv::Mat ReturnElementMat(int pos) override;
  // Always a new matrix; every listed sample must have as many elements as the first stored one.
  MatF ReturnFlattenData(const Indexes& ranks) override;
  // Stores a header of `sample`; returns its storage position.
  int Append(const cv::Mat& sample) override;

  const VecMat& data() const { return data_; }

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);

  void CheckPosition(int pos) const;
  // The sample at `pos`, refused unless its depth is `depth`.
  const cv::Mat& SampleOfDepth(int pos, int depth, const char* depth_name) const;

  VecMat data_;
};

}  // namespace tavlix
