// Turns a per-frame category decision of an age or ethnicity classifier into a stable answer by
// counting the decisions of the last "window_size_msec" milliseconds. It reports category k + 1
// when category k holds at least "occurrence_threshold" percent of the window and more than any
// other such category, 0 when none does; nothing (false) until the window spans
// "min_window_size_msec". The first non-zero answer stays until the face is reset.
//
//   {"type": "Multiclass", "params": {"multiclass_type": "Ethnicity", "window_size_msec": 3000,
//                                     "min_window_size_msec": 1000, "occurrence_threshold": 50,
//                                     "expressiveness_filter_max_threshold": [0.8]},
//    "io": {"input": {"input_metric": "ethnicity_svm", "input_filter_metric": "smile"},
//           "output": "ethnicity"}}
//
// Categories are 0-5 for "Ethnicity" and 0-6 for "Age" (any letter case); one more value (6,
// resp. 7) counts towards the window's total but is never reported, and any other raises
// RuntimeError without entering the window. A frame whose filter metric exceeds its limit, or is
// NaN, adds nothing to the window but still reports the vote over it.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "core/base/WindowMapper.h"
#include "utils/types.h"

namespace tavlix {

class Multiclass : public StaticMapperOneOutput, public WindowMapper {
 public:
  inline static const std::string PARAM_MULTICLASS_TYPE = "multiclass_type";
  inline static const std::string PARAM_MIN_WINDOW_SIZE_MSEC = "min_window_size_msec";
  inline static const std::string PARAM_OCCURRENCE_THRESHOLD = "occurrence_threshold";
  inline static const std::string PARAM_EXPRESSIVENESS_THRESHOLD =
      "expressiveness_filter_max_threshold";
  inline static const std::string INPUT_METRIC = "input_metric";
  inline static const std::string INPUT_FILTER_METRIC = "input_filter_metric";

  explicit Multiclass(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // The voted metric and the filter metrics from the child "input" of `io`; as many filter
  // metrics as limits.
  void SetInput(const PTree& io) override;
  void Reset() override;
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 protected:
  // Count and uncount the values of the window; nothing changes once an answer is locked.
  void Push(int timestamp, float value) override;
  void Pop(int timestamp, float value) override;

 private:
  bool IsAge() const;
  int NumberOfCategories() const { return IsAge() ? 7 : 6; }
  bool Admitted(const TimeSeries& series, int position) const;
  float Vote() const;

  std::string multiclass_type_;
  float min_window_size_msec_;
  float occurrence_threshold_;
  VecF filter_limits_;
  bool locked_ = false;
  MatF locked_estimate_;  // empty while nothing is locked
  std::map<float, int> counts_;
  std::string metric_name_;
  VecS filter_names_;
};

}  // namespace tavlix
