// Picks the strongest of several scalar scores of one frame and reports the "output_value" given
// for it (the first of equal maxima wins), or "default_output" when even the strongest score is
// below "min_threshold". The inputs are plain feature names, one per "output_value".
//
//   {"type": "Emoji", "params": {"output_value": 1, "output_value": 2, "min_threshold": 0.5,
//                                "default_output": 0},
//    "io": {"input": "smile", "input": "surprise", "output": "emoji"}}
//
// An input that is not a single value raises RuntimeError "Non-scalar input provided to mapper:
// <name>".
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class Emoji : public StaticMapperOneOutput {
 public:
  inline static const std::string PARAM_OUTPUT_VALUE = "output_value";
  inline static const std::string PARAM_DEFAULT_OUTPUT = "default_output";
  inline static const std::string PARAM_MIN_THRESHOLD = "min_threshold";

  // At least one "output_value" (repeated key), both "min_threshold" and "default_output", and no
  // other key.
  explicit Emoji(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // Every "input" of `io`, in order; as many as there are output values.
  void SetInput(const PTree& io) override;
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 private:
  VecF output_values_;
  float default_output_;
  float min_threshold_;
  VecS input_names_;
};

}  // namespace tavlix
