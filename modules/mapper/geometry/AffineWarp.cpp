/*
 * Warps a frame into an image of configured size so that its landmark points move towards fixed
 * destination points. One mapper works from three point pairs, the other from two, and both take
 * the output size and input names from a shared base. Destinations are settled at construction,
 * and SetInput must have stored the names before ApplyOneElement looks anything up. The transform
 * is worked out again for each frame from that frame's own points.
 */
#include "mapper/geometry/AffineWarp.h"

#include <algorithm>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "mapper/geometry/warp_support.h"
#include "utils/errors.h"

namespace tavlix {

// ---- PointWarp --------------------------------------------------------------------------------

PointWarp::PointWarp(const MapperParams& params, int nb_points)
    : width_(ReadOutputSize(params, PARAM_WIDTH, "width")),
      height_(ReadOutputSize(params, PARAM_HEIGHT, "height")),
      nb_points_(nb_points) {}

void PointWarp::SetInput(const PTree& io) {
  ReadWarpInputs(io, INPUT_FRAME, INPUT_SRC_POINTS, nb_points_, frame_name_, src_names_);
}

// ---- AffineWarp -------------------------------------------------------------------------------

AffineWarp::AffineWarp(const MapperParams& params)
    : PointWarp(params, NB_POINTS),
      simple_resize_(OptionalParam<bool>(params, PARAM_SIMPLE_RESIZE, false)) {
  const std::vector<cv::Point2f> dest = ReadDestPoints(params, PARAM_DEST_POINTS, 2 * NB_POINTS);
  // Destinations count as fractions of the output size only if no coordinate exceeds 1; a single
  // larger one makes all of them pixels. In a 100 x 80 output, (0.25, 0.5) becomes (25, 40).
  const bool relative = std::all_of(dest.begin(), dest.end(),
                                    [](const cv::Point2f& p) { return p.x <= 1 && p.y <= 1; });
  for (int i = 0; i < NB_POINTS; ++i) {
    dst_[i] = relative ? cv::Point2f(dest[i].x * width_, dest[i].y * height_) : dest[i];
  }
  RejectUnexpectedKeys(params, {PARAM_WIDTH, PARAM_HEIGHT, PARAM_SIMPLE_RESIZE, PARAM_DEST_POINTS},
                       "AffineWarp");
}

std::shared_ptr<Mapper> AffineWarp::CloneShared() { return std::make_shared<AffineWarp>(*this); }

// Scales the two axes separately: sx is the ratio of the distances between the first two points,
// sy the ratio of the distances from their midpoint to the third. If the first two are 40 apart in
// the source and 20 in the destination, sx is 0.5; if the third is 50 from the midpoint and should
// be 30, sy is 0.6. Both source distances are divisors, so neither may be zero.
cv::Mat AffineWarp::EyeAlignedTransform(const cv::Point2f s[NB_POINTS],
                                        const cv::Point2f d[NB_POINTS]) {
  const auto sx = static_cast<float>(cv::norm(d[1] - d[0]) / cv::norm(s[1] - s[0]));
  const cv::Point2f mid_d((d[0].x + static_cast<double>(d[1].x)) / 2,
                          (d[0].y + static_cast<double>(d[1].y)) / 2);
  const cv::Point2f mid_s((s[0].x + static_cast<double>(s[1].x)) / 2,
                          (s[0].y + static_cast<double>(s[1].y)) / 2);
  const float sy =
      static_cast<float>(cv::norm(mid_d - d[2])) / static_cast<float>(cv::norm(mid_s - s[2]));
  // The third point takes part only through sy, so its direction from the midpoint has no
  // influence on the result.
  return LevelEyesTransform(s[0], s[1], d[0], d[1], sx, sy);
}

bool AffineWarp::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  const cv::Mat frame = FrameAt(series, frame_name_, position);
  cv::Point2f src[NB_POINTS];
  for (int i = 0; i < NB_POINTS; ++i) src[i] = PointAt(series, src_names_[i], position);
  // getAffineTransform maps all three points exactly, with shear if that takes it, and needs
  // source points that are not on one line.
  const cv::Mat transform =
      simple_resize_ ? EyeAlignedTransform(src, dst_) : cv::getAffineTransform(src, dst_);
  output = WarpFrame(frame, transform, width_, height_);
  return true;
}

// ---- SimiliarityWarp --------------------------------------------------------------------------

SimiliarityWarp::SimiliarityWarp(const MapperParams& params) : PointWarp(params, NB_POINTS) {
  // Unlike in AffineWarp, these are taken as pixels whatever their size: (0.25, 0.5) is not scaled
  // by the output.
  const std::vector<cv::Point2f> dest = ReadDestPoints(params, PARAM_DEST_POINTS, 2 * NB_POINTS);
  for (int i = 0; i < NB_POINTS; ++i) dst_[i] = dest[i];
  // The class shares AffineWarp's wording for unexpected keys.
  RejectKeysOutside<ConfigurationError>(params, {PARAM_WIDTH, PARAM_HEIGHT, PARAM_DEST_POINTS},
                                        "Unexpected key(s) found in AffineWarp initialization: ");
}

std::shared_ptr<Mapper> SimiliarityWarp::CloneShared() {
  return std::make_shared<SimiliarityWarp>(*this);
}

bool SimiliarityWarp::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  const cv::Mat frame = FrameAt(series, frame_name_, position);
  const cv::Point2f s0 = PointAt(series, src_names_[0], position);
  const cv::Point2f s1 = PointAt(series, src_names_[1], position);
  // One scale serves both axes, so the frame's proportions are kept: points 60 apart that should
  // be 30 apart give 0.5. The two source points must differ, as their distance is the divisor.
  const auto t = static_cast<float>(cv::norm(dst_[1] - dst_[0]) / cv::norm(s1 - s0));
  output = WarpFrame(frame, LevelEyesTransform(s0, s1, dst_[0], dst_[1], t, t), width_, height_);
  return true;
}

}  // namespace tavlix
