// One named per-frame quantity of a series: the frames that hold a sample (an Indexes) and a shared
// sample store. A frame's rank among the active frames is the storage position of its sample.
//
// Copies share the store: a sample appended through one copy is visible through the other.
#pragma once

#include <memory>

#include "core/series/FeatureData.h"
#include "core/series/Indexes.h"
#include "utils/types.h"

namespace boost::serialization {
class access;
}

namespace tavlix {

class Feature {
 public:
  // No frames over an axis of length 0, and no store.
  Feature() = default;
  // A store built whole from `samples`. `frames` of length 0 means every row is a frame; otherwise
  // frames.size() must equal the number of samples.
  Feature(const MatF& samples, const Indexes& frames);
  Feature(const VecMat& samples, const Indexes& frames);
  // The same with the samples written to `file` and read back from it on demand (batch use only).
  Feature(const MatF& samples, const BoostPath& file, const Indexes& frames);
  Feature(const VecMat& samples, const BoostPath& file, const Indexes& frames);
  // A feature over `frames` with a store given as it is (shared, not copied).
  Feature(Indexes frames, std::shared_ptr<FeatureData> store);

  // Gives frame `pos` the sample; `pos` must come after the newest frame that has one. Nothing is
  // stored when the frame is refused.
  void Append(int pos, const cv::Mat& sample);
  bool HasIndex(int pos) const;
  // Adds one frame, without a sample, at the end of the axis (a real-time series' new timestamp).
  void IncreaseFrames() { indx_.IncreaseSize(); }

  // The sample of frame `pos` as stored, as float and as 8-bit.
  cv::Mat operator[](int pos) const;
  MatF ReturnMat32F(int pos) const;
  MatUC ReturnMat8U(int pos) const;

  // The samples of the frames, one flattened sample per row.
  MatF operator()(const Indexes& frames) const;
  MatF operator()() const;
  MatF operator()(const VecI& frames) const;

  // Drops the sample of the newest frame from a real-time store; false when that frame has none.
  bool RTDeleteLastTimestamp();

  const Indexes& indexes() const { return indx_; }
  const std::shared_ptr<FeatureData>& data() const { return ptr_data_; }

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);

  int Rank(int pos) const;
  void TakeFrames(const Indexes& frames, int samples);

  Indexes indx_;
  std::shared_ptr<FeatureData> ptr_data_;
};

}  // namespace tavlix
