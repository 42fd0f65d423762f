// A weighted sum of several scores of one frame: weight[0] * input[0] + weight[1] * input[1] + ...
// The inputs are plain feature names, one per "weight", all of one shape and element type (that of
// the first input, which the output keeps).
//
//   {"type": "Emotion", "params": {"weight": 0.5, "weight": 0.5},
//    "io": {"input": "smile", "input": "brow_raise", "output": "joy"}}
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class Emotion : public StaticMapperOneOutput {
 public:
  inline static const std::string PARAM_WEIGHT = "weight";

  // At least one "weight" (repeated key) and no other key.
  explicit Emotion(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // Every "input" of `io`, in order; as many as there are weights.
  void SetInput(const PTree& io) override;
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 private:
  VecF weights_;
  VecS input_names_;
};

}  // namespace tavlix
