// Normalises a face from its two eye points alone: the eye line is levelled, both axes are scaled
// by one factor so that the eyes lie as far apart as their destinations, and the first eye lands on
// its destination, in a "width" x "height" image (bicubic, border 0). Not registered: no
// configuration can name it.
//
//   {"params": {"width": 64, "height": 64, "dest_points": "12 16 52 16"},
//    "io": {"input": {"frame": "gray", "src_points": "eye_r", "src_points": "eye_l"},
//           "output": "face"}}
//
// "dest_points" holds x0 y0 x1 y1 in output pixels; both destinations need the same height.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class SimiliarityWarp : public StaticMapperOneOutput {
 public:
  inline static const std::string PARAM_WIDTH = "width";
  inline static const std::string PARAM_HEIGHT = "height";
  inline static const std::string PARAM_DEST_POINTS = "dest_points";
  inline static const std::string INPUT_FRAME = "frame";
  inline static const std::string INPUT_SRC_POINTS = "src_points";
  static constexpr int NB_POINTS = 2;

  explicit SimiliarityWarp(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  void SetInput(const PTree& io) override;
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 private:
  cv::Point2f dst_[NB_POINTS];
  int width_;
  int height_;
  std::string frame_name_;
  VecS src_names_;
};

}  // namespace tavlix
