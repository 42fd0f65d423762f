// Batch baseline: the low-percentile mean (the mean of the ceil(n * p / 100) smallest of the n
// values) over a window of window_size_msec milliseconds centred on each indexed frame, shifted
// inward at the two ends of the series so that it keeps its full length there: for timestamps
// from 0, frame t sees min(t - W/2, t_last - W) .. max(t + W/2, W). NaN and infinite inputs are not
// samples; a frame whose window holds none gets NaN.
//
//   {"type": "CenteredBaselinePercentile",
//    "params": {"window_size_msec": 4000, "percentile": 20},
//    "io": {"input": "smile", "output": "smile_baseline"}}
#pragma once

#include <memory>
#include <string>

#include "core/base/OneInputOutput.h"
#include "utils/rolling_algo.h"
#include "utils/types.h"

namespace tavlix {

class CenteredBaselinePercentile : public OneOutputMapper, public OneInputMapper {
 public:
  inline static const std::string PARAM_WINDOW_SIZE_MSEC = "window_size_msec";
  inline static const std::string PARAM_PERCENTILE = "percentile";

  // Both keys required; window_size_msec > 0 and 0 < percentile <= 100.
  explicit CenteredBaselinePercentile(const MapperParams& params);

  // An N x 1 float output, one row per position of `indexes`; an empty set raises RuntimeError.
  // Each call starts from an empty rolling set.
  void Apply(TimeSeries& series, const Indexes& indexes) override;
  std::shared_ptr<Mapper> CloneShared() override;

 private:
  float window_size_;  // milliseconds
  float percentile_;
  RollingMeanLowPercentile rolling_;
};

}  // namespace tavlix
