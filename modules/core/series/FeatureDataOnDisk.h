// Batch stores that keep their samples in a file instead of memory, so that a dataset larger than
// memory fits in a ListTimeSeries. Each writes its file once, when built, and keeps only the path.
// Reads pass through a one-entry cache per class holding the samples of the store read last, so
// alternating reads of two stores reload each file every time.
//
// Store file (portable binary archive, header present): one top-level object, the MatF record for
// the matrix store, the std::vector<cv::Mat> record for the vector store.
//
// Results share the cached samples and keep their values when the cache is refilled. Each cache
// is guarded by a lock of its class, so stores may be read from several threads; reads of two
// stores of one class then take turns, and reload each other's files.
#pragma once

#include <mutex>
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
  // The cached samples, filled from this store's file unless they are its own. Needs cache_mutex_.
  const MatF& Samples();

  std::string path_;

  // The samples of the store of this class read last (empty at first), and that store, only
  // compared, never followed (null at first and after a failed load).
  static MatF last_data_;
  static const FeatureDataDefaultMatOnDisk* last_access_;
  static std::mutex cache_mutex_;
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
  const VecMat& Samples();  // needs cache_mutex_

  std::string path_;

  static VecMat last_data_;
  static const FeatureDataDefaultVecOnDisk* last_access_;
  static std::mutex cache_mutex_;
};

}  // namespace tavlix
