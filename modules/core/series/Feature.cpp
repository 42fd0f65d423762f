/*
 * Ties a list of active frames to a sample store and turns an access by frame into a position in
 * that store. The constructors that take samples settle the frames first, then build the store;
 * lookups find the frame's rank among the active ones and ask the store for that position. Frames
 * and samples must therefore grow and shrink together, so appending and deleting touch both, in an
 * order that lets a refused frame leave both as they were.
 */
#include "core/series/Feature.h"

#include "core/series/FeatureDataOnDisk.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"

namespace tavlix {

void Feature::TakeFrames(const Indexes& frames, int samples) {
  if (frames.nb_elements() == 0) {
    indx_ = Indexes({}, samples);
    return;
  }
  // The count of active frames must match, not the axis length: frames 2, 5 and 9 on an axis of 12
  // need exactly 3 samples, stored at 0, 1 and 2.
  if (frames.size() != samples) {
    TAVLIX_THROW(RuntimeError, "Wrong size of the vector index in the Feature constructor");
  }
  indx_ = frames;
}

Feature::Feature(const MatF& samples, const Indexes& frames) {
  TakeFrames(frames, samples.rows);
  ptr_data_ = std::make_shared<FeatureDataDefaultMat>(samples);
}

Feature::Feature(const VecMat& samples, const Indexes& frames) {
  TakeFrames(frames, static_cast<int>(samples.size()));
  ptr_data_ = std::make_shared<FeatureDataDefaultVec>(samples);
}

// The frames are checked before the file is written, so a refused feature writes nothing.
Feature::Feature(const MatF& samples, const BoostPath& file, const Indexes& frames) {
  TakeFrames(frames, samples.rows);
  ptr_data_ = std::make_shared<FeatureDataDefaultMatOnDisk>(samples, file);
}

Feature::Feature(const VecMat& samples, const BoostPath& file, const Indexes& frames) {
  TakeFrames(frames, static_cast<int>(samples.size()));
  ptr_data_ = std::make_shared<FeatureDataDefaultVecOnDisk>(samples, file);
}

Feature::Feature(Indexes frames, std::shared_ptr<FeatureData> store)
    : indx_(std::move(frames)), ptr_data_(std::move(store)) {}

void Feature::Append(int pos, const cv::Mat& sample) {
  // The index is checked before the store grows and extended only afterwards, so neither a refused
  // frame nor a store that throws can leave a rank without its sample.
  indx_.CheckAppend(pos);
  if (!ptr_data_) TAVLIX_THROW(RuntimeError, "Feature without a sample store");
  ptr_data_->Append(sample);
  indx_.Append(pos);
}

bool Feature::HasIndex(int pos) const {
  int rank = 0;
  return indx_.FindIndex(pos, rank);
}

int Feature::Rank(int pos) const {
  int rank = 0;
  if (!indx_.FindIndex(pos, rank) || !ptr_data_) {
    TAVLIX_THROW(RuntimeError, "Feature not computed for the timestamp indx ", pos);
  }
  return rank;
}

// Rank first: it refuses a feature without a store (a damaged file can hold one) before the
// store is touched.
cv::Mat Feature::operator[](int pos) const {
  const int rank = Rank(pos);
  return ptr_data_->ReturnElementMat(rank);
}

MatF Feature::ReturnMat32F(int pos) const {
  const int rank = Rank(pos);
  return ptr_data_->ReturnElementMat32F(rank);
}

MatUC Feature::ReturnMat8U(int pos) const {
  const int rank = Rank(pos);
  return ptr_data_->ReturnElementMat8U(rank);
}

MatF Feature::operator()(const Indexes& frames) const {
  Indexes ranks;
  if (!indx_.FindIndex(frames, ranks) || !ptr_data_) {
    TAVLIX_THROW(RuntimeError, "Feature not computed for the timestamp indx: ",
                 VecToString(frames.ReturnIndexes(), ","));
  }
  return ptr_data_->ReturnFlattenData(ranks);
}

MatF Feature::operator()() const { return (*this)(Indexes({}, indx_.nb_elements())); }

MatF Feature::operator()(const VecI& frames) const {
  return (*this)(Indexes(frames, indx_.nb_elements()));
}

bool Feature::RTDeleteLastTimestamp() {
  auto* ring = dynamic_cast<FeatureDataRTWindowed*>(ptr_data_.get());
  auto* rows = ring ? nullptr : dynamic_cast<FeatureDataRTMat*>(ptr_data_.get());
  if (!ring && !rows) {
    TAVLIX_THROW(NotImplementedError, "Only a real-time store can drop its newest sample");
  }
  // An unsupported store has already thrown, with the index intact. A false result here means the
  // newest frame had no sample, and the store must then keep its last one, which belongs to an
  // earlier frame.
  if (!indx_.RemoveLastTimeStamp()) return false;
  if (ring) {
    ring->DeleteLastTimeStamp();
  } else {
    rows->DeleteLastTimeStamp();
  }
  return true;
}

}  // namespace tavlix
