/*
 * Builds a levelling transform from two source points with one common scale and warps the frame
 * with it. The constructor fixes the output size and destinations, SetInput stores the feature
 * names, and ApplyOneElement combines both, so SetInput has to come first. The order of
 * "src_points" matters: the first name belongs to the first destination.
 */
#include "mapper/geometry/SimiliarityWarp.h"

#include <vector>

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "mapper/geometry/warp_support.h"

namespace tavlix {

SimiliarityWarp::SimiliarityWarp(const MapperParams& params)
    : width_(ReadOutputSize(params, PARAM_WIDTH, "width")),
      height_(ReadOutputSize(params, PARAM_HEIGHT, "height")) {
  const std::vector<cv::Point2f> dest = ReadDestPoints(params, PARAM_DEST_POINTS, 2 * NB_POINTS);
  for (int i = 0; i < NB_POINTS; ++i) dst_[i] = dest[i];
  // The class shares AffineWarp's wording for unexpected keys.
  RejectKeysOutside<ConfigurationError>(params, {PARAM_WIDTH, PARAM_HEIGHT, PARAM_DEST_POINTS},
                                        "Unexpected key(s) found in AffineWarp initialization: ");
}

std::shared_ptr<Mapper> SimiliarityWarp::CloneShared() {
  return std::make_shared<SimiliarityWarp>(*this);
}

void SimiliarityWarp::SetInput(const PTree& io) {
  ReadWarpInputs(io, INPUT_FRAME, INPUT_SRC_POINTS, NB_POINTS, frame_name_, src_names_);
}

bool SimiliarityWarp::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  const cv::Mat frame = FrameAt(series, frame_name_, position);
  const cv::Point2f s0 = PointAt(series, src_names_[0], position);
  const cv::Point2f s1 = PointAt(series, src_names_[1], position);
  // Destinations (12, 16) and (52, 16) lie 40 apart; source eyes 80 pixels apart then give t =
  // 0.5. Passing t twice keeps the face's proportions.
  const auto t = static_cast<float>(cv::norm(dst_[1] - dst_[0]) / cv::norm(s1 - s0));
  output = WarpFrame(frame, LevelEyesTransform(s0, s1, dst_[0], dst_[1], t, t), width_, height_);
  return true;
}

}  // namespace tavlix
