// A band-pass gate: passes one metric through unchanged on the frames where every filter metric
// (a per-frame scalar) lies inside its closed interval [filter_min[i], filter_max[i]], and reports
// nothing (false) on the other frames. The i-th "input_filter_metric" is tested against the i-th
// limits; a NaN filter value never closes the gate.
//
//   {"type": "MetricsFilter", "params": {"filter_min": [-15], "filter_max": [15]},
//    "io": {"input": {"input_metric": "smile", "input_filter_metric": "yaw"},
//           "output": "smile_facing"}}
//
// With no filter metric at all the metric passes on every frame. A filter metric or a metric
// without a sample at the frame raises RuntimeError "Unable to locate feature: <name> for index:
// <position>"; a filter metric that is not a single value raises RuntimeError too.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class MetricsFilter : public StaticMapperOneOutput {
 public:
  inline static const std::string PARAM_FILTER_MIN = "filter_min";
  inline static const std::string PARAM_FILTER_MAX = "filter_max";
  inline static const std::string INPUT_METRIC = "input_metric";
  inline static const std::string INPUT_FILTER_METRIC = "input_filter_metric";

  // Reads the two limit arrays, which must be of one length. No other key is checked.
  explicit MetricsFilter(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // The metric and the filter metrics from the child "input" of `io`; as many filter metrics as
  // limit pairs.
  void SetInput(const PTree& io) override;
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 protected:
  // Whether a filter value v closes the gate of the limits [lower, upper].
  virtual bool Closes(float v, float lower, float upper) const;

 private:
  VecF lower_limits_;
  VecF upper_limits_;
  std::string metric_name_;
  VecS filter_names_;
};

}  // namespace tavlix
