/*
 * Gives the engine tests a detector, a tracker and metrics whose results follow from the drawn
 * pixels and a script. They are registered by name at start-up, so that a JSON configuration can
 * ask for them. The detector's row of corners gives the tracker its gray level and search area,
 * and the tracker's box then feeds the metrics. The tracker and the running sum carry state from
 * frame to frame, so frames must reach them in order and Reset must separate one face from the
 * next.
 */
#include "engine_mappers.h"

#include <algorithm>
#include <stdexcept>

#include <opencv2/imgproc.hpp>

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "mapper/MapperRegistry.h"
#include "utils/BoundingBox.h"

namespace tavlix::testing {
namespace {

bool RegisterEngineMappers() {
  // The &= form evaluates its right side even after a failure, so one refused name does not keep
  // the others from being registered.
  bool added = RegisterMapper("ScriptedDetector", CreateMapperInstance<ScriptedDetector>);
  added &= RegisterMapper("PatchTracker", CreateMapperInstance<PatchTracker>);
  added &= RegisterMapper("BoxWidth", CreateMapperInstance<BoxWidth>);
  added &= RegisterMapper("RunningSum", CreateMapperInstance<RunningSum>);
  added &= RegisterMapper("ThrowAt", CreateMapperInstance<ThrowAt>);
  return added;
}

// Initialising this constant does the registration. It happens before the two strings below are
// constructed, so registering must not use them.
[[maybe_unused]] const bool kRegistered = RegisterEngineMappers();

const std::string kGray = "gray_frames";
const std::string kDetection = "bounding box";

// The far corner is exclusive: a 40 x 40 box at (100, 80) becomes 100, 80, 140, 120.
MatF BoxRow(const cv::Rect& box) {
  MatF row(1, 4);
  row << static_cast<float>(box.x), static_cast<float>(box.y), static_cast<float>(box.br().x),
      static_cast<float>(box.br().y);
  return row;
}

}  // namespace

ScriptedDetector::ScriptedDetector(const MapperParams& params)
    : min_width_(OptionalParam<int>(params, "min_size_width", 0)),
      min_height_(OptionalParam<int>(params, "min_size_height", 0)),
      min_ratio_(OptionalParam<float>(params, "min_size_ratio", -1.0f)) {
  RejectUnexpectedKeys(params, {"min_size_width", "min_size_height", "min_size_ratio"},
                       "ScriptedDetector");
}

bool ScriptedDetector::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  const int ms = series.timestamps()[position];
  // Recorded before the early returns, so a run counts even when the script has no boxes for that
  // millisecond.
  runs.push_back(ms);
  const auto boxes = script.find(ms);
  if (!series.FeatureExist(input_key(), position) || boxes == script.end()) return false;
  const cv::Mat frame = series(input_key(), position);
  float min_width = static_cast<float>(min_width_);
  float min_height = static_cast<float>(min_height_);
  // The share replaces both pixel limits and is cut to whole pixels: 0.2 of a 320 x 240 frame
  // gives 48.
  if (min_ratio_ != -1.0f) {
    min_width = min_height = static_cast<float>(
        static_cast<int>(static_cast<float>(std::min(frame.rows, frame.cols)) * min_ratio_));
  }
  VecF kept;
  const VecF& all = boxes->second;
  for (std::size_t i = 0; i + 3 < all.size(); i += 4) {
    // A box exactly at the limit is kept.
    if (all[i + 2] - all[i] < min_width || all[i + 3] - all[i + 1] < min_height) continue;
    kept.insert(kept.end(), all.begin() + i, all.begin() + i + 4);
  }
  if (kept.empty()) return false;
  // The vector becomes a column, then a single row of 4k values. The output needs its own copy
  // because `kept` ends with this call.
  output = MatF(kept, true).reshape(1, 1).clone();
  return true;
}

PatchTracker::PatchTracker(const MapperParams& params)
    : min_confidence_(OptionalParam<float>(params, "th_confidence", 0.0f)),
      flat_box_(OptionalParam<bool>(params, "flat_box", false)) {
  RejectUnexpectedKeys(params, {"th_confidence", "flat_box"}, "PatchTracker");
}

// The names are fixed in ApplyOneElement, so the "io" block has no effect on this class.
void PatchTracker::SetInput(const PTree& /*io*/) {}
void PatchTracker::SetOutput(const PTree& /*io*/) {}

bool PatchTracker::ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) {
  if (!series.FeatureExist(kGray, position)) return false;
  const cv::Mat gray = series(kGray, position);
  const cv::Rect frame(0, 0, gray.cols, gray.rows);
  cv::Rect search;
  if (series.FeatureExist(kDetection, position)) {
    const BoundingBox given{MatF(series(kDetection, position))};
    search = cv::Rect(cv::Point(cvRound(given.x), cvRound(given.y)),
                      cv::Point(cvRound(given.x + given.width), cvRound(given.y + given.height)));
    const cv::Point centre = (search.tl() + search.br()) / 2;
    // A centre outside the frame gives level 0, which counts as lost and avoids reading beyond the
    // image.
    level_ = frame.contains(centre) ? gray.at<unsigned char>(centre) : 0;
  } else {
    // Without a detection the search covers the last box and one box size around it: (100, 80, 40,
    // 40) becomes (60, 40, 120, 120).
    search = cv::Rect(box_.x - box_.width, box_.y - box_.height, 3 * box_.width, 3 * box_.height);
  }
  // Clipping must come before the image is cropped, since OpenCV raises an error for an area
  // outside it.
  search &= frame;
  if (level_ == 0 || search.empty()) return false;

  cv::Mat same;
  cv::compare(gray(search), level_, same, cv::CMP_EQ);
  std::vector<cv::Point> found;
  cv::findNonZero(same, found);
  const float confidence = static_cast<float>(level_) / 255.0f;
  if (found.empty() || confidence < min_confidence_) {
    // Level 0 keeps the face lost on later frames until a detection supplies a new level.
    level_ = 0;
    return false;
  }
  // The pixels found are relative to the search area, so its corner is added to return to frame
  // coordinates.
  box_ = cv::boundingRect(found) + search.tl();

  MatF points(1, 68);
  // Each edge gets 17 points from one corner to the other, 2.5 pixels apart for a width of 40. The
  // extent of the points thus equals the box, which the tests compare exactly.
  for (int i = 0; i < 34; ++i) {
    points(2 * i) = static_cast<float>(box_.x) + static_cast<float>(box_.width * (i % 17)) / 16;
    points(2 * i + 1) = static_cast<float>(i < 17 ? box_.y : box_.br().y);
  }
  out["pt_tavlix_tracker"] = points;
  // Only the reported box loses its height; the landmarks and the next search keep the real one.
  out["bbox"] = BoxRow(flat_box_ ? cv::Rect(box_.x, box_.y, box_.width, 0) : box_);
  out["confidence"] = MatF(1, 1, confidence);
  return true;
}

BoxWidth::BoxWidth(const MapperParams& params)
    : depth_(OptionalParam<int>(params, "depth", CV_32F)) {
  RejectUnexpectedKeys(params, {"depth"}, "BoxWidth");
}

bool BoxWidth::ApplyOneElement(const cv::Mat& input, cv::Mat& output) {
  const MatF box(input);
  // Corners 100 and 140 give 40, converted to the configured depth so that tests can produce
  // outputs that are not float.
  MatF(1, 1, box(2) - box(0)).convertTo(output, depth_);
  return true;
}

RunningSum::RunningSum(const MapperParams& params) {
  RejectUnexpectedKeys(params, {}, "RunningSum");
}

bool RunningSum::ApplyOneElement(const cv::Mat& input, cv::Mat& output) {
  // The sum lasts between calls, so widths of 40 give 40, 80, 120 until Reset.
  sum_ += MatF(input)(0);
  output = MatF(1, 1, sum_);
  return true;
}

ThrowAt::ThrowAt(const MapperParams& params)
    : kind_(RequiredParam<std::string>(params, "kind")),
      from_ms_(OptionalParam<int>(params, "from_ms", 0)),
      min_x_(OptionalParam<float>(params, "min_x", 0.0f)) {
  RejectUnexpectedKeys(params, {"kind", "from_ms", "min_x"}, "ThrowAt");
}

bool ThrowAt::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  if (!series.FeatureExist(input_key(), position)) return false;
  const MatF input(series(input_key(), position));
  // Both conditions must hold, so a test can make one face fail by its position while others pass
  // through.
  if (series.timestamps()[position] >= from_ms_ && input(0) >= min_x_) {
    // A kind that matches none of the three names ends in the int below.
    if (kind_ == "ours") TAVLIX_THROW(RuntimeError, "ThrowAt raised");
    if (kind_ == "opencv") CV_Error(cv::Error::StsError, "ThrowAt raised");
    if (kind_ == "std") throw std::out_of_range("ThrowAt raised");
    throw 42;  // NOLINT(hicpp-exception-baseclass): a foreign exception on purpose
  }
  output = input.clone();
  return true;
}

}  // namespace tavlix::testing
