// Mirrors an image left to right and the x coordinate of any number of point sets to match, so that
// a point of the image keeps its place on the mirrored one: x becomes (W - 1) - x for an image W
// columns wide. The order of the points does not change (the left eye's point now marks the right
// eye).
//
//   {"type": "MirrorLR", "params": {},
//    "io": {"input": {"image": "face", "points": "landmarks", "points": "eyes"},
//           "output": {"image": "face_mirrored", "points": "landmarks_mirrored",
//                      "points": "eyes_mirrored"}}}
//
// "image" is required on both sides; the i-th "points" output belongs to the i-th "points" input,
// each a float matrix of (x, y) pairs, e.g. 1 x 68 or 34 x 2, written back in its own shape.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/base/StaticMapper.h"
#include "core/keys/TSKey.h"
#include "utils/types.h"

namespace tavlix {

class MirrorLR : public StaticMapper {
 public:
  inline static const std::string INPUT_GRAY_IMAGE = "image";
  inline static const std::string OUTPUT_GRAY_IMAGE = "image";
  inline static const std::string INPUT_POINTS = "points";
  inline static const std::string OUTPUT_POINTS = "points";

  // Takes no parameter keys.
  explicit MirrorLR(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // Errors: ConfigurationError "Missing input: input.image" and "Unrecognized input key: <key>".
  void SetInput(const PTree& io) override;
  // A missing "image" raises the property tree's missing-path error; repeated point names or a
  // count other than that of the point inputs raise ConfigurationError.
  void SetOutput(const PTree& io) override;
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;

 private:
  TSKey image_key_;
  std::vector<TSKey> point_keys_;
  std::string image_out_;
  VecS point_outs_;
};

}  // namespace tavlix
