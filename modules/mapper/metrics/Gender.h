// Turns a per-frame gender decision (1 male, 2 female, 0 undecided) into a stable answer by
// counting the decisions of the last "window_size_msec" milliseconds. With c = share(2) - share(1)
// over the window it reports 1 when c <= "male_threshold", else 2 when c >= "female_threshold",
// else 0; nothing (false) until the window spans "min_window_size_msec". With "lock_estimate" the
// first decided answer (1 or 2) stays until the face is reset.
//
//   {"type": "Gender", "params": {"window_size_msec": 3000, "min_window_size_msec": 2000,
//                                 "male_threshold": -0.5, "female_threshold": 0.5,
//                                 "lock_estimate": "true"},
//    "io": {"input": "gender_svm", "output": "gender"}}
//
// A per-frame value other than 0, 1 or 2 raises RuntimeError and does not enter the window.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/OneInputOutput.h"
#include "core/base/StaticMapper.h"
#include "core/base/WindowMapper.h"
#include "utils/types.h"

namespace tavlix {

// How often each value occurs.
template <typename T>
class Counter {
 public:
  // 0 for a value never counted.
  int GetCount(const T& value) const {
    const auto it = counts.find(value);
    return it == counts.end() ? 0 : it->second;
  }

  std::map<T, int> counts;
};

class Gender : public StaticMapperOneOutput, public OneInputMapper, public WindowMapper {
 public:
  inline static const std::string PARAM_MIN_WINDOW_SIZE_MSEC = "min_window_size_msec";
  inline static const std::string PARAM_LOCK_ESTIMATE = "lock_estimate";
  inline static const std::string PARAM_MALE_THRESHOLD = "male_threshold";
  inline static const std::string PARAM_FEMALE_THRESHOLD = "female_threshold";

  // "min_window_size_msec" is required and at most "window_size_msec"; the thresholds default to
  // -0.5 and 0.5; "lock_estimate" defaults to false, and so does a value that is not a boolean.
  explicit Gender(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  void Reset() override;
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 protected:
  // Count and uncount the values of the window; nothing changes once an answer is locked.
  void Push(int timestamp, float value) override;
  void Pop(int timestamp, float value) override;

 private:
  float Decide() const;

  float min_window_size_msec_;
  float male_threshold_;
  float female_threshold_;
  bool lock_estimate_;
  MatF locked_estimate_;  // empty while nothing is locked
  Counter<float> counts_;
};

}  // namespace tavlix
