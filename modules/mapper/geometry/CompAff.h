// Computes, without warping, the parameters of an eye-distance normalisation of the frame from two
// eye points: [sx, sy, angle], or with "crop" [sx, sy, angle, x0, y0, x1, y1].
//
//   {"type": "CompAff", "params": {"length": 40, "crop": true},
//    "io": {"input": {"point1": "eye_r", "point2": "eye_l", "frame": "gray"}, "output": "norm"}}
//
// angle: the direction from point1 to point2 in degrees, clockwise in image terms (y down), in
// [0, 360). With "crop" (default false) the box spans 2.5 eye distances left, right and below the
// eyes' midpoint and 1.5 above, clipped to the frame; columns x0 up to x1 and rows y0 up to y1,
// both ends excluded, make the cropped frame. sx and sy resize the (cropped) frame so that the eyes
// lie "length" pixels apart while the output size stays whole: sx = trunc(cols f) / cols with
// f = length / eye distance, and likewise for the rows.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "core/keys/TSKey.h"
#include "utils/types.h"

namespace tavlix {

class CompAff : public StaticMapperOneOutput {
 public:
  inline static const std::string PARAM_LENGTH = "length";
  inline static const std::string PARAM_CROP = "crop";
  inline static const std::string INPUT_POINT1 = "point1";
  inline static const std::string INPUT_POINT2 = "point2";
  inline static const std::string INPUT_FRAME = "frame";
  // Crop box extents, in eye distances from the eyes' midpoint.
  static constexpr double CROP_SIDE = 2.5;
  static constexpr double CROP_ABOVE = 1.5;

  // "length" is required (the property tree's missing-path error); other keys are not checked.
  explicit CompAff(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // "point1", "point2" and "frame" under "input" are feature keys, all required (the property
  // tree's missing-path error).
  void SetInput(const PTree& io) override;
  void Reset() override {}
  // A crop box that holds no pixel (eyes outside the frame, or not numbers) raises RuntimeError.
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 private:
  TSKey point1_;
  TSKey point2_;
  TSKey frame_key_;
  int length_;
  bool crop_;
};

}  // namespace tavlix
