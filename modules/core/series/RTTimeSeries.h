// The per-face series of the engine: one timestamp appended per frame, one sample per feature and
// frame. Memory is bounded by giving every feature a ring of fixed capacity (default_capacity, or
// the capacity set for its name), so a graph run sees the newest samples; names marked as no-buffer
// keep every sample in a growing matrix instead. Timestamps and index lists grow for as long as the
// series lives; Clear() releases them.
#pragma once

#include <map>
#include <set>
#include <string>

#include "core/series/TimeSeries.h"
#include "utils/types.h"

namespace tavlix {

class RTTimeSeries : public TimeSeries {
 public:
  // `capacity` is the ring capacity of features without their own; not 0.
  explicit RTTimeSeries(unsigned capacity);

  // Takes effect for a feature created after the call.
  void SetCapacity(const std::string& name, unsigned capacity);
  void SetCapacityNoBuffer(const std::string& name);

  // Appends one frame, later than the last; every feature starts it without a sample.
  void Append(int timestamp);
  // An empty real-time feature over the current frames.
  void AddFeature(const std::string& name);
  // Gives the newest frame a sample of the feature, creating the feature on first use. The store
  // keeps a header of `sample`: do not overwrite the pixels of a matrix once appended.
  void AppendFeature(const std::string& name, const cv::Mat& sample);
  // Removes the newest-frame sample of each named feature that exists.
  void RemoveLastTimeStampFeature(const std::string& name);
  void RemoveLastTimeStampFeature(const VecS& names);
  // Number of timestamps - 1.
  int LastIndex() const { return NbTimestamps() - 1; }
  // Drops timestamps and features; contexts, capacities and no-buffer names stay.
  void Clear();

 private:
  unsigned default_capacity_;
  std::map<std::string, unsigned> capacities_;
  std::set<std::string> no_buffer_names_;
};

}  // namespace tavlix
