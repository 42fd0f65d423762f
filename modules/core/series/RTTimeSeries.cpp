#include "core/series/RTTimeSeries.h"

#include <memory>

#include "utils/errors.h"

namespace tavlix {

RTTimeSeries::RTTimeSeries(unsigned capacity) : default_capacity_(capacity) {
  if (capacity == 0) TAVLIX_THROW(RuntimeError, "Invalid capacity: ", capacity);
}

void RTTimeSeries::SetCapacity(const std::string& name, unsigned capacity) {
  capacities_[name] = capacity;
}

void RTTimeSeries::SetCapacityNoBuffer(const std::string& name) { no_buffer_names_.insert(name); }

void RTTimeSeries::Append(int timestamp) {
  const int previous = timestamps_.empty() ? -1 : timestamps_.back();
  if (timestamp <= previous) {
    TAVLIX_THROW(RuntimeError, "Unable to append timestamp: ", timestamp,
                 " previous_timestamp = ", previous);
  }
  if (timestamps_.size() == timestamps_.capacity()) {
    const auto n = static_cast<float>(timestamps_.size());
    timestamps_.reserve(static_cast<int>(n + n * TIMESTAMP_GROWTH_FACTOR));
  }
  timestamps_.push_back(timestamp);
  for (auto& [name, feature] : features_) feature.IncreaseFrames();
}

void RTTimeSeries::AddFeature(const std::string& name) {
  if (FindFeature(name)) TAVLIX_THROW(RuntimeError, "Feature ", name, " already present.");
  Indexes frames({-1}, NbTimestamps());
  std::shared_ptr<FeatureData> store;
  if (no_buffer_names_.count(name) > 0) {
    store = std::make_shared<FeatureDataRTMat>();
  } else {
    const auto own = capacities_.find(name);
    store = std::make_shared<FeatureDataRTWindowed>(own == capacities_.end() ? default_capacity_
                                                                             : own->second);
  }
  features_.emplace(name, Feature(std::move(frames), std::move(store)));
}

void RTTimeSeries::AppendFeature(const std::string& name, const cv::Mat& sample) {
  Feature* feature = FindFeature(name);
  if (!feature) {
    AddFeature(name);
    feature = FindFeature(name);
  }
  feature->Append(NbTimestamps() - 1, sample);
}

void RTTimeSeries::RemoveLastTimeStampFeature(const std::string& name) {
  if (Feature* feature = FindFeature(name)) feature->RTDeleteLastTimestamp();
}

void RTTimeSeries::RemoveLastTimeStampFeature(const VecS& names) {
  for (const std::string& name : names) RemoveLastTimeStampFeature(name);
}

void RTTimeSeries::Clear() {
  timestamps_.clear();
  features_.clear();
}

}  // namespace tavlix
