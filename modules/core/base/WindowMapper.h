// The base of mappers that look back over a time window (baselines, votes): it keeps the values
// of the last window_size_msec milliseconds, newest first, and calls Push and Pop for every value
// that enters or leaves, so that a derived class can keep running statistics.
//
//   "params": {"window_size_msec": 3000, ...}
//
// The window spans at most window_size_msec measured back from the newest frame, also on frames
// where the input is absent; a value exactly one window length old stays. A derived class that
// keeps statistics extends Reset to clear them and calls WindowMapper::Reset.
#pragma once

#include <deque>
#include <string>

#include "core/base/Mapper.h"
#include "utils/types.h"

namespace tavlix {

class TSKey;

class WindowMapper : public virtual RTMapper {
 public:
  inline static const std::string PARAM_WINDOW_SIZE_MSEC = "window_size_msec";

  // Reads "window_size_msec" (a float, required, > 0). Absent: ConfigurationError "Missing
  // parameter: window_size_msec"; not positive: ConfigurationError "Window-size must be a postive
  // number (of milliseconds). Value provided: <value>"; not a number: the property tree's error.
  explicit WindowMapper(const MapperParams& params);

  // Empties the window, without calling Pop.
  void Reset() override;

  // Brings the window up to frame `position` of `series`: when every feature of `key` has a sample
  // there, its first element (as a float) enters the window and Push sees it; then every value
  // older than the window length, measured from this frame's timestamp, leaves through Pop. An
  // empty sample raises RuntimeError. A value that Push rejects (by throwing) leaves the window
  // again before the error passes on.
  void UpdateBuffer(const TimeSeries& series, int position, const TSKey& key);

  float window_size_msec() const { return window_size_msec_; }
  // Newest first.
  const std::deque<float>& values() const { return values_; }
  const std::deque<int>& timestamps() const { return timestamps_; }

 protected:
  WindowMapper(const WindowMapper&) = default;
  WindowMapper& operator=(const WindowMapper&) = default;

  // Called once for each value that enters the window, and once when it leaves.
  virtual void Push(int timestamp, float value);
  virtual void Pop(int timestamp, float value);

 private:
  float window_size_msec_;
  std::deque<float> values_;
  std::deque<int> timestamps_;
};

}  // namespace tavlix
