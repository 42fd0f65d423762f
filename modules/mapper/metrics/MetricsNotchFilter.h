// A band-stop gate: passes one metric through unchanged on the frames where no filter metric lies
// strictly inside its open interval (filter_min[i], filter_max[i]), and reports nothing (false) on
// the other frames; the limits themselves pass. Configured as MetricsFilter is:
//
//   {"type": "MetricsNotchFilter", "params": {"filter_min": [-15], "filter_max": [15]},
//    "io": {"input": {"input_metric": "smile", "input_filter_metric": "yaw"},
//           "output": "smile_turned"}}
#pragma once

#include <memory>

#include "mapper/metrics/MetricsFilter.h"
#include "utils/types.h"

namespace tavlix {

class MetricsNotchFilter : public MetricsFilter {
 public:
  explicit MetricsNotchFilter(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;

 protected:
  bool Closes(float v, float lower, float upper) const override;
};

}  // namespace tavlix
