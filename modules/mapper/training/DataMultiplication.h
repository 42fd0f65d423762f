// Multiplies a training series: appends a left-right mirrored copy of every frame (its landmark
// points mirrored and renumbered left for right) and copies rotated by +rotation and -rotation
// degrees, carrying the pan angle (negated on the mirrored copies) and the kept features along.
// The series is replaced by the result; features not written are dropped.
//
// Copy k of the input timeline is shifted by k * (last timestamp + 1). The copies come in the order
// input, mirrored, input +a, mirrored +a, input -a, mirrored -a. Points are one row per frame,
// x and y interleaved; a point whose x and y are both negative is missing and stays (-1, -1).
//
//   {"type": "DataMultiplication",
//    "params": {"mirror": "1,0,2", "rotation": 10, "feat_to_keep": "label,pose"},
//    "io": {"input": {"image": "face", "points": "landmarks", "pan_angle": "pan"}}}
#pragma once

#include <optional>
#include <string>

#include "core/base/Mapper.h"
#include "core/keys/TSKey.h"
#include "utils/types.h"

namespace tavlix {

class DataMultiplication : public Mapper {
 public:
  inline static const std::string INPUT_IMAGE = "image";
  inline static const std::string INPUT_POINTS = "points";
  inline static const std::string INPUT_PAN_ANGLE = "pan_angle";
  inline static const std::string PARAM_MIRROR = "mirror";
  inline static const std::string PARAM_ROTATION = "rotation";
  inline static const std::string PARAM_FEAT_TO_KEEP = "feat_to_keep";

  // Neither a mirror list nor a rotation other than 0 raises RuntimeError. Other keys are not
  // checked.
  explicit DataMultiplication(const MapperParams& params);

  // Every key must read exactly one feature, else NotImplementedError.
  void SetInput(const PTree& io) override;
  // The results keep the input features' names.
  void SetOutput(const PTree& io) override;
  // `indexes` must cover every frame. A mirror list must hold one entry per point, each a point
  // number. On any failure the series is left as it was.
  void Apply(TimeSeries& series, const Indexes& indexes) override;

 private:
  TSKey image_;
  std::optional<TSKey> points_;
  std::optional<TSKey> pan_angle_;
  bool mirror_ = false;
  VecI mirror_list_;
  float rotation_ = 0.0f;  // degrees
  VecS feat_to_keep_;
};

}  // namespace tavlix
