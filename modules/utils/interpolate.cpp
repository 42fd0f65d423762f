#include "utils/interpolate.h"

#include <algorithm>
#include <cmath>

#include "utils/errors.h"

namespace tavlix {

Interpolate::Interpolate(int missing) : missing_(missing) {}

float Interpolate::QueryTimestamp(float /*query*/) {
  TAVLIX_THROW(RuntimeError, "Please choose an implemented interpolation method");
}

bool Interpolate::ValidQuery(float /*query*/) {
  TAVLIX_THROW(RuntimeError, "Please choose an implemented interpolation method");
}

void Interpolate::AddSample(float timestamp, float value) {
  if (std::isnan(timestamp) || (!timestamps_.empty() && !(timestamp > timestamps_.back()))) {
    TAVLIX_THROW(RuntimeError, "Added Timestamps must be strictly increasing");
  }
  timestamps_.push_back(timestamp);
  values_.push_back(value);
}

float Interpolate::LastTimeStamp() const {
  if (timestamps_.empty()) TAVLIX_THROW(RuntimeError, "No timestamps have been added");
  return timestamps_.back();
}

bool Interpolate::IndxPrevTimestamp(float query, int& index) const {
  if (std::isnan(query)) return false;
  const auto at_or_after = std::lower_bound(timestamps_.begin(), timestamps_.end(), query);
  if (at_or_after == timestamps_.end()) return false;
  const int position = static_cast<int>(at_or_after - timestamps_.begin());
  if (*at_or_after == query) {
    index = position;
    return false;
  }
  index = position - 1;
  return true;
}

LinearInterpolation::LinearInterpolation(int missing) : Interpolate(missing) {}

bool LinearInterpolation::ValidQuery(float query) {
  if (timestamps_.empty()) return false;
  if (timestamps_.size() == 1) return query == timestamps_.front();
  return timestamps_.front() <= query && query <= timestamps_.back();
}

float LinearInterpolation::QueryTimestamp(float query) {
  if (timestamps_.empty()) {
    TAVLIX_THROW(RuntimeError, "At least two samples are needed to perform interpolation");
  }
  if (query > timestamps_.back()) {
    TAVLIX_THROW(
        RuntimeError,
        "Query Timestamp for Linear Interpolation is larger than the last added timestamp");
  }
  if (!(query >= timestamps_.front())) {
    TAVLIX_THROW(RuntimeError,
                 "Query Timestamp for Linear Interpolation is smaller than the first added "
                 "timestamp");
  }
  int i = 0;
  if (!IndxPrevTimestamp(query, i)) return values_[i];
  const float missing = static_cast<float>(missing_);
  const float v0 = values_[i];
  const float v1 = values_[i + 1];
  if (v1 == missing || v0 == missing) return missing;
  const float t0 = timestamps_[i];
  const float t1 = timestamps_[i + 1];
  const float slope = (v1 - v0) / (t1 - t0);
  return v1 - slope * t1 + query * slope;
}

NNInterpolation::NNInterpolation(int missing) : Interpolate(missing) {}

bool NNInterpolation::ValidQuery(float query) {
  return timestamps_.size() >= 2 && timestamps_.front() <= query && query <= timestamps_.back();
}

float NNInterpolation::QueryTimestamp(float query) {
  if (timestamps_.empty()) {
    TAVLIX_THROW(RuntimeError, "At least one sample is needed to perform interpolation");
  }
  // A single sample is the nearest to every query.
  if (timestamps_.size() == 1) return values_.back();
  if (std::isnan(query)) TAVLIX_THROW(RuntimeError, "Query Timestamp is not a number");
  if (query > timestamps_.back()) return values_.back();
  if (query < timestamps_.front()) return values_.front();
  int i = 0;
  if (!IndxPrevTimestamp(query, i)) return values_[i];
  const bool later_is_nearer =
      std::fabs(timestamps_[i + 1] - query) < std::fabs(timestamps_[i] - query);
  return later_is_nearer ? values_[i + 1] : values_[i];
}

FillInterpolation::FillInterpolation(int missing) : Interpolate(missing) {}

bool FillInterpolation::ValidQuery(float query) {
  return !timestamps_.empty() && query <= timestamps_.back();
}

float FillInterpolation::QueryTimestamp(float query) {
  if (timestamps_.empty()) {
    TAVLIX_THROW(RuntimeError, "At least one sample is needed to perform interpolation");
  }
  if (std::isnan(query)) TAVLIX_THROW(RuntimeError, "Query Timestamp is not a number");
  if (query >= timestamps_.back()) return values_.back();
  // Nothing is held before the first sample: it answers the first value, as ValidQuery allows.
  if (query < timestamps_.front()) return values_.front();
  int i = 0;
  IndxPrevTimestamp(query, i);
  return values_[i];
}

}  // namespace tavlix
