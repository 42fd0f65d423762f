// The members of TimeSeries that read through a feature key. The key evaluates itself; the series
// answers which of its raw features exist and where they all have samples.
#include "core/keys/TSKey.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

cv::Mat TimeSeries::operator()(const TSKey& key, int pos) const { return key.Evaluate(*this, pos); }

MatF TimeSeries::operator()(const TSKey& key, const Indexes& frames) const {
  return key.Evaluate(*this, frames);
}

MatF TimeSeries::operator()(const TSKey& key) const { return key.Evaluate(*this, AllFrames()); }

MatF TimeSeries::operator()(const TSKey& key, const VecI& frames) const {
  return key.Evaluate(*this, Indexes(frames, NbTimestamps()));
}

MatF TimeSeries::operator()(const TSKey& key, const VecI& frames,
                            const VecI::const_reverse_iterator& first) const {
  return key.Evaluate(*this, Indexes(frames, NbTimestamps(), first));
}

bool TimeSeries::FeatureExist(const TSKey& key) const {
  for (const std::string& name : key.GetUniqueFeatureNames()) {
    if (!FindFeature(name)) return false;
  }
  return true;
}

bool TimeSeries::FeatureExist(const TSKey& key, int pos) const {
  for (const std::string& name : key.GetUniqueFeatureNames()) {
    if (!FeatureExist(name, pos)) return false;
  }
  return true;
}

Indexes TimeSeries::IndxFeature(const TSKey& key) const {
  const SetS& names = key.GetUniqueFeatureNames();
  if (names.empty()) TAVLIX_THROW(RuntimeError, "No features accessed by this accessor.");
  Indexes common = AllFrames();
  for (const std::string& name : names) {
    // An empty intersection leaves the empty object ({}, 0), which is the answer.
    if (!common.IntersectionActiveElements(IndxFeature(name))) break;
  }
  return common;
}

}  // namespace tavlix
