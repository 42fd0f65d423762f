// Turns a head angle in degrees into an attention score: about 99 facing the camera, 50 at
// INPUT_MIDPOINT either way, falling towards 0 beyond it. Element by element, in the input's shape.
//
//   {"type": "AttentionHeadPose", "params": {}, "io": {"input": "yaw", "output": "attention"}}
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class AttentionHeadPose : public StaticMapperOneToOne {
 public:
  // score = 100 / (1 + exp(-(|angle| - INPUT_MIDPOINT) / DECAY)), angles in degrees.
  static constexpr float INPUT_MIDPOINT = 22.0f;
  static constexpr float DECAY = -5.0f;

  // Takes no parameter keys.
  explicit AttentionHeadPose(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  bool ApplyOneElement(const cv::Mat& angles, cv::Mat& scores) override;
};

}  // namespace tavlix
