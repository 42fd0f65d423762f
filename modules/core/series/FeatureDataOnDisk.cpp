#include "core/series/FeatureDataOnDisk.h"

#include <boost/serialization/vector.hpp>

#include "utils/archive_file.h"
#include "utils/errors.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {

namespace {

constexpr char kSaveError[] = "Unable to open feature file for saving: ";
constexpr char kLoadError[] = "Unable to open feature file for loading: ";

// The samples of the store of one class read last. `owner` is only compared, never followed.
template <typename Samples>
struct LastRead {
  Samples data;
  const void* owner = nullptr;

  void Forget() {
    owner = nullptr;
    data = Samples();
  }

  // Fills the cache from the file of `store` unless it already holds that store's samples. The file
  // is read into a new matrix, never into the cached one: rows handed out earlier keep their values
  // even when the next file holds a matrix of the same size.
  const Samples& Fill(const void* store, const std::string& path) {
    if (owner == store) return data;
    Forget();  // a failed load leaves the cache empty
    Samples loaded;
    LoadArchiveFile(path, kLoadError, [&loaded](portable_binary_iarchive& ar) { ar >> loaded; });
    data = std::move(loaded);
    owner = store;
    return data;
  }
};

LastRead<MatF>& MatCache() {
  static LastRead<MatF> cache;
  return cache;
}

LastRead<VecMat>& VecCache() {
  static LastRead<VecMat> cache;
  return cache;
}

// The record holds continuous matrices only: a view is written as a copy.
cv::Mat Continuous(const cv::Mat& m) { return m.isContinuous() ? m : m.clone(); }

void CheckPosition(int pos, std::size_t count) {
  if (pos < 0 || static_cast<std::size_t>(pos) >= count) {
    TAVLIX_THROW(RuntimeError, "Index out of range: ", pos);
  }
}

constexpr char kLazy[] =
    "I was lazy: FeatureDataDefaultVecOnDisk does not yet support this method.";

}  // namespace

// ---- FeatureDataDefaultMatOnDisk --------------------------------------------------------------

FeatureDataDefaultMatOnDisk::FeatureDataDefaultMatOnDisk(const MatF& samples, const BoostPath& file)
    : path_(file.string()) {
  const MatF record = Continuous(samples);
  SaveArchiveFile(file, kSaveError, [&record](portable_binary_oarchive& ar) { ar << record; });
}

FeatureDataDefaultMatOnDisk::~FeatureDataDefaultMatOnDisk() {
  // A later store built at this address must read its own file.
  if (MatCache().owner == this) MatCache().Forget();
}

const MatF& FeatureDataDefaultMatOnDisk::Samples() { return MatCache().Fill(this, path_); }

MatF FeatureDataDefaultMatOnDisk::ReturnElementMat32F(int /*pos*/) {
  TAVLIX_THROW(RuntimeError, "not implemented");
}

MatUC FeatureDataDefaultMatOnDisk::ReturnElementMat8U(int /*pos*/) {
  TAVLIX_THROW(RuntimeError, "not implemented");
}

cv::Mat FeatureDataDefaultMatOnDisk::ReturnElementMat(int pos) {
  const MatF& samples = Samples();
  CheckPosition(pos, samples.rows);
  return samples.row(pos);
}

MatF FeatureDataDefaultMatOnDisk::ReturnFlattenData(const Indexes& ranks) {
  const MatF& samples = Samples();
  if (ranks.Full()) return samples;
  MatF result = MatF::zeros(ranks.size(), samples.cols);
  for (int i = 0; i < ranks.size(); ++i) {
    CheckPosition(ranks[i], samples.rows);
    samples.row(ranks[i]).copyTo(result.row(i));
  }
  return result;
}

// ---- FeatureDataDefaultVecOnDisk --------------------------------------------------------------

FeatureDataDefaultVecOnDisk::FeatureDataDefaultVecOnDisk(const VecMat& samples,
                                                         const BoostPath& file)
    : path_(file.string()) {
  VecMat record;
  record.reserve(samples.size());
  for (const cv::Mat& sample : samples) record.push_back(Continuous(sample));
  SaveArchiveFile(file, kSaveError, [&record](portable_binary_oarchive& ar) { ar << record; });
}

FeatureDataDefaultVecOnDisk::~FeatureDataDefaultVecOnDisk() {
  if (VecCache().owner == this) VecCache().Forget();
}

const VecMat& FeatureDataDefaultVecOnDisk::Samples() { return VecCache().Fill(this, path_); }

MatF FeatureDataDefaultVecOnDisk::ReturnElementMat32F(int /*pos*/) {
  TAVLIX_THROW(NotImplementedError, kLazy);
}

MatUC FeatureDataDefaultVecOnDisk::ReturnElementMat8U(int /*pos*/) {
  TAVLIX_THROW(NotImplementedError, kLazy);
}

cv::Mat FeatureDataDefaultVecOnDisk::ReturnElementMat(int pos) {
  const VecMat& samples = Samples();
  CheckPosition(pos, samples.size());
  return samples[pos];
}

MatF FeatureDataDefaultVecOnDisk::ReturnFlattenData(const Indexes& /*ranks*/) {
  TAVLIX_THROW(NotImplementedError, kLazy);
}

}  // namespace tavlix
