/*
 * Scores angles with a falling logistic curve of their absolute value, so turning left or right by
 * the same amount gives the same score.
 */
#include "mapper/geometry/AttentionHeadPose.h"

#include <cmath>

#include "utils/ptree_utils.h"

namespace tavlix {

AttentionHeadPose::AttentionHeadPose(const MapperParams& params) {
  RejectUnexpectedKeys(params, {}, "AttentionHeadPose");
}

std::shared_ptr<Mapper> AttentionHeadPose::CloneShared() {
  return std::make_shared<AttentionHeadPose>(*this);
}

bool AttentionHeadPose::ApplyOneElement(const cv::Mat& angles, cv::Mat& scores) {
  MatF out;
  angles.convertTo(out, CV_32F);
  // DECAY is negative, which makes the curve fall: at 0 degrees exp(-4.4) is about 0.012 and the
  // score 98.8.
  for (float& v : out) v = 100.0f / (1.0f + std::exp(-(std::fabs(v) - INPUT_MIDPOINT) / DECAY));
  scores = out;
  return true;
}

}  // namespace tavlix
