// Labels every element of a score matrix by value ranges: range k is the half-open interval
// (threshold_min[k], threshold_max[k]] and gives labels[k]; the first range that holds a value
// wins, and a value in no range gets "unspecified_label" (default -1). The output is a float
// matrix of the input's shape.
//
//   {"type": "Digitizer", "params": {"threshold_min": [0, 0.5], "threshold_max": [0.5, 1],
//                                    "labels": [1, 2]},
//    "io": {"input": "smile", "output": "smile_level"}}
//
// The constructor refuses a range whose lower or upper bound lies strictly inside an earlier
// range, but not a later range that contains an earlier one whole, nor two equal ranges:
// configurations in use rely on that.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class Digitizer : public StaticMapperOneToOne {
 public:
  inline static const std::string PARAM_DIGITIZER_TH_MIN = "threshold_min";
  inline static const std::string PARAM_DIGITIZER_TH_MAX = "threshold_max";
  inline static const std::string PARAM_DIGITIZER_LABELS = "labels";
  inline static const std::string PARAM_DIGITIZER_UNSPECIFIED_LABEL = "unspecified_label";

  explicit Digitizer(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  bool ApplyOneElement(const cv::Mat& input, cv::Mat& output) override;

 private:
  void CheckRanges() const;

  VecF lower_bounds_;
  VecF upper_bounds_;
  VecF labels_;
  float unspecified_label_;
};

}  // namespace tavlix
