// Turns a noisy per-frame score into its running baseline: on every frame, the mean of the lowest
// "percentile" percent of the scores of the last "window_size_msec" milliseconds (the mean of the
// ceil(n * p / 100) smallest of the n scores in the window).
//
//   {"type": "BaselinePercentile", "params": {"window_size_msec": 3000, "percentile": 20},
//    "io": {"input": "smile", "output": "smile_baseline"}}
//
// A NaN or infinite score counts as absent: it takes no part in the mean. A frame whose window
// holds no finite score raises RuntimeError "Unable to determine baseline, no values present.".
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/OneInputOutput.h"
#include "core/base/StaticMapper.h"
#include "core/base/WindowMapper.h"
#include "utils/rolling_algo.h"
#include "utils/types.h"

namespace tavlix {

class BaselinePercentile : public StaticMapperOneOutput,
                           public OneInputMapper,
                           public WindowMapper {
 public:
  inline static const std::string PARAM_PERCENTILE = "percentile";

  // "percentile" is required and must lie in (0, 100].
  explicit BaselinePercentile(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  void Reset() override;
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 protected:
  // The rolling set mirrors the window: every score that enters is pushed, every one that leaves
  // is popped.
  void Push(int timestamp, float value) override;
  void Pop(int timestamp, float value) override;

 private:
  float percentile_;
  RollingMeanLowPercentile rolling_;
};

}  // namespace tavlix
