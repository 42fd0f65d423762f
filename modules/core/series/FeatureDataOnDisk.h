// Batch stores that keep their samples in a file instead of memory, so that a dataset larger than
// memory fits in a ListTimeSeries. Each writes its file once, when built, and keeps only the path.
// Reads pass through a one-entry cache per class holding the samples of the store read last, so
// alternating reads of two stores reload each file every time.
//
// Store file (portable binary archive, header present): one top-level object, the MatF record for
// the matrix store, the std::vector<cv::Mat> record for the vector store.
//
// Results share the cached samples and keep their values when the cache is refilled. The caches
// have no lock: use these stores from one thread at a time.
#pragma once

#include <string>

#include "core/series/FeatureData.h"
#include "utils/types.h"

namespace tavlix {

// One float matrix, one sample per row.
class FeatureDataDefaultMatOnDisk : public FeatureData {
 public:
  // Writes `samples` to `file` (FileError when it cannot be written; an earlier file stays whole).
  FeatureDataDefaultMatOnDisk(const MatF& samples, const BoostPath& file);
  ~FeatureDataDefaultMatOnDisk() override;
  FeatureDataDefaultMatOnDisk(const FeatureDataDefaultMatOnDisk&) = delete;
  FeatureDataDefaultMatOnDisk& operator=(const FeatureDataDefaultMatOnDisk&) = delete;

  MatF ReturnElementMat32F(int pos) override;  // not implemented
  MatUC ReturnElementMat8U(int pos) override;  // not implemented
  // Row `pos` of the samples.
  cv::Mat ReturnElementMat(int pos) override;
  // All samples when `ranks` is full, else a new matrix of the listed rows.
  MatF ReturnFlattenData(const Indexes& ranks) override;

 private:
  const MatF& Samples();

  std::string path_;
};

// One matrix per sample, of any size and type.
class FeatureDataDefaultVecOnDisk : public FeatureData {
 public:
  // Writes `samples` to `file` (FileError when it cannot be written; an earlier file stays whole).
  FeatureDataDefaultVecOnDisk(const VecMat& samples, const BoostPath& file);
  ~FeatureDataDefaultVecOnDisk() override;
  FeatureDataDefaultVecOnDisk(const FeatureDataDefaultVecOnDisk&) = delete;
  FeatureDataDefaultVecOnDisk& operator=(const FeatureDataDefaultVecOnDisk&) = delete;

  MatF ReturnElementMat32F(int pos) override;             // NotImplementedError
  MatUC ReturnElementMat8U(int pos) override;             // NotImplementedError
  cv::Mat ReturnElementMat(int pos) override;             // sample `pos`
  MatF ReturnFlattenData(const Indexes& ranks) override;  // NotImplementedError

 private:
  const VecMat& Samples();

  std::string path_;
};

}  // namespace tavlix
