#include "jni_test_mappers.h"

#include <array>

#include "core/series/TimeSeries.h"
#include "mapper/MapperRegistry.h"
#include "utils/ptree_utils.h"

namespace tavlix::testing {
namespace {

bool RegisterJniTestMappers() {
  bool added = RegisterMapper("LevelDetector", CreateMapperInstance<LevelDetector>);
  added &= RegisterMapper("CentreColour", CreateMapperInstance<CentreColour>);
  return added;
}

[[maybe_unused]] const bool kRegistered = RegisterJniTestMappers();

}  // namespace

LevelDetector::LevelDetector(const MapperParams& params) {
  RejectUnexpectedKeys(params, {}, "LevelDetector");
}

bool LevelDetector::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  if (!series.FeatureExist(input_key(), position)) return false;
  const cv::Mat gray = series(input_key(), position);
  if (gray.type() != CV_8UC1) return false;
  std::array<cv::Rect, 256> boxes{};
  for (int y = 0; y < gray.rows; ++y) {
    for (int x = 0; x < gray.cols; ++x) {
      const int level = gray.at<unsigned char>(y, x);
      if (level != 0) boxes[level] |= cv::Rect(x, y, 1, 1);
    }
  }
  VecF row;
  for (const cv::Rect& box : boxes) {
    if (box.empty()) continue;
    row.insert(row.end(), {static_cast<float>(box.x), static_cast<float>(box.y),
                           static_cast<float>(box.br().x), static_cast<float>(box.br().y)});
  }
  if (row.empty()) return false;
  output = MatF(row, true).reshape(1, 1).clone();
  return true;
}

CentreColour::CentreColour(const MapperParams& params) {
  RejectUnexpectedKeys(params, {}, "CentreColour");
}

void CentreColour::SetInput(const PTree& /*io*/) {}
void CentreColour::SetOutput(const PTree& /*io*/) {}

bool CentreColour::ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) {
  if (!series.FeatureExist("bgr_frames", position) || !series.FeatureExist("bbox", position)) {
    return false;
  }
  const cv::Mat bgr = series("bgr_frames", position);
  const MatF box(series("bbox", position));
  const cv::Point centre(static_cast<int>(box(0) + box(2)) / 2,
                         static_cast<int>(box(1) + box(3)) / 2);
  if (bgr.type() != CV_8UC3 || !cv::Rect(0, 0, bgr.cols, bgr.rows).contains(centre)) return false;
  const cv::Vec3b colour = bgr.at<cv::Vec3b>(centre);
  out["blue"] = MatF(1, 1, static_cast<float>(colour[0]));
  out["green"] = MatF(1, 1, static_cast<float>(colour[1]));
  out["red"] = MatF(1, 1, static_cast<float>(colour[2]));
  return true;
}

}  // namespace tavlix::testing
