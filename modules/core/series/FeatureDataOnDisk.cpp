#include "core/series/FeatureDataOnDisk.h"

#include <utility>

#include <boost/serialization/vector.hpp>

#include "utils/archive_file.h"
#include "utils/errors.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {

namespace {

constexpr char kSaveError[] = "Unable to open feature file for saving: ";
constexpr char kLoadError[] = "Unable to open feature file for loading: ";

// Fills a class's cache (`data`, `owner`) from the file of `store` unless it already holds that
// store's samples. The file is read into a new matrix, never into the cached one: rows handed out
// earlier keep their values even when the next file holds a matrix of the same size.
template <typename Samples, typename Store>
const Samples& FillCache(Samples& data, const Store*& owner, const Store* store,
                         const std::string& path) {
  if (owner == store) return data;
  // A failed load leaves the cache empty.
  owner = nullptr;
  data = Samples();
  Samples loaded;
  LoadArchiveFile(path, kLoadError, [&loaded](portable_binary_iarchive& ar) { ar >> loaded; });
  data = std::move(loaded);
  owner = store;
  return data;
}

template <typename Samples, typename Store>
void ForgetIfCached(Samples& data, const Store*& owner, const Store* store) {
  if (owner != store) return;
  owner = nullptr;
  data = Samples();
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

MatF FeatureDataDefaultMatOnDisk::last_data_;
const FeatureDataDefaultMatOnDisk* FeatureDataDefaultMatOnDisk::last_access_ = nullptr;
std::mutex FeatureDataDefaultMatOnDisk::cache_mutex_;

FeatureDataDefaultMatOnDisk::FeatureDataDefaultMatOnDisk(const MatF& samples, const BoostPath& file)
    : path_(file.string()) {
  const MatF record = Continuous(samples);
  SaveArchiveFile(file, kSaveError, [&record](portable_binary_oarchive& ar) { ar << record; });
}

FeatureDataDefaultMatOnDisk::~FeatureDataDefaultMatOnDisk() {
  // A later store built at this address must read its own file.
  const std::lock_guard<std::mutex> lock(cache_mutex_);
  ForgetIfCached(last_data_, last_access_, this);
}

const MatF& FeatureDataDefaultMatOnDisk::Samples() {
  return FillCache(last_data_, last_access_, this, path_);
}

MatF FeatureDataDefaultMatOnDisk::ReturnElementMat32F(int /*pos*/) {
  TAVLIX_THROW(RuntimeError, "not implemented");
}

MatUC FeatureDataDefaultMatOnDisk::ReturnElementMat8U(int /*pos*/) {
  TAVLIX_THROW(RuntimeError, "not implemented");
}

cv::Mat FeatureDataDefaultMatOnDisk::ReturnElementMat(int pos) {
  const std::lock_guard<std::mutex> lock(cache_mutex_);
  const MatF& samples = Samples();
  CheckPosition(pos, samples.rows);
  return samples.row(pos);
}

MatF FeatureDataDefaultMatOnDisk::ReturnFlattenData(const Indexes& ranks) {
  const std::lock_guard<std::mutex> lock(cache_mutex_);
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

VecMat FeatureDataDefaultVecOnDisk::last_data_;
const FeatureDataDefaultVecOnDisk* FeatureDataDefaultVecOnDisk::last_access_ = nullptr;
std::mutex FeatureDataDefaultVecOnDisk::cache_mutex_;

FeatureDataDefaultVecOnDisk::FeatureDataDefaultVecOnDisk(const VecMat& samples,
                                                         const BoostPath& file)
    : path_(file.string()) {
  VecMat record;
  record.reserve(samples.size());
  for (const cv::Mat& sample : samples) record.push_back(Continuous(sample));
  SaveArchiveFile(file, kSaveError, [&record](portable_binary_oarchive& ar) { ar << record; });
}

FeatureDataDefaultVecOnDisk::~FeatureDataDefaultVecOnDisk() {
  const std::lock_guard<std::mutex> lock(cache_mutex_);
  ForgetIfCached(last_data_, last_access_, this);
}

const VecMat& FeatureDataDefaultVecOnDisk::Samples() {
  return FillCache(last_data_, last_access_, this, path_);
}

MatF FeatureDataDefaultVecOnDisk::ReturnElementMat32F(int /*pos*/) {
  TAVLIX_THROW(NotImplementedError, kLazy);
}

MatUC FeatureDataDefaultVecOnDisk::ReturnElementMat8U(int /*pos*/) {
  TAVLIX_THROW(NotImplementedError, kLazy);
}

cv::Mat FeatureDataDefaultVecOnDisk::ReturnElementMat(int pos) {
  const std::lock_guard<std::mutex> lock(cache_mutex_);
  const VecMat& samples = Samples();
  CheckPosition(pos, samples.size());
  return samples[pos];
}

MatF FeatureDataDefaultVecOnDisk::ReturnFlattenData(const Indexes& /*ranks*/) {
  TAVLIX_THROW(NotImplementedError, kLazy);
}

}  // namespace tavlix
