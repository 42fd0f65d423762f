#include "mapper/tracking/ViolaJones.h"

#include <algorithm>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "core/base/param_readers.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"

namespace tavlix {
namespace {

// The level of a window that passed every stage of an old-layout cascade.
constexpr int kPassedLevel = -1;
// Grouping of the passed windows: what the cascade's own detection without levels uses.
constexpr double kGroupEps = 0.2;

void AppendCorners(const cv::Rect& box, MatF& row) {
  const MatF corners =
      (MatF(1, 4) << static_cast<float>(box.x), static_cast<float>(box.y),
       static_cast<float>(box.x + box.width), static_cast<float>(box.y + box.height));
  if (row.empty()) {
    row = corners;
  } else {
    cv::hconcat(row, corners, row);
  }
}

MatF Scalar(float value) { return MatF(1, 1, value); }

}  // namespace

CascadeClassifierAtPOI LoadFaceCascade(const BoostPath& path) {
  CascadeClassifierAtPOI cascade;
  if (!cascade.load(path.string())) {
    TAVLIX_THROW(RuntimeError, "Error loading the cascade ", path.string(),
                 " for Viola Jones detector");
  }
  return cascade;
}

MatF BoxRow(const std::vector<cv::Rect>& boxes, bool every_box) {
  size_t largest = 0;
  for (size_t i = 1; i < boxes.size(); ++i) {
    if (boxes[i].area() > boxes[largest].area()) largest = i;
  }
  MatF row;
  if (boxes.empty()) return row;
  AppendCorners(boxes[largest], row);
  if (every_box) {
    for (size_t i = 0; i < boxes.size(); ++i) {
      if (i != largest) AppendCorners(boxes[i], row);
    }
  }
  return row;
}

ViolaJones::ViolaJones(const MapperParams& params)
    : cascade_(LoadFaceCascade(params.get<BoostPath>(PARAM_CASCADE_PATH))),
      scale_factor_(OptionalParam<float>(params, PARAM_SCALE_FACTOR, 1.1f)),
      min_neighbors_(OptionalParam<int>(params, PARAM_MIN_NEIGHBORS, 2)),
      min_size_ratio_(OptionalParam<float>(params, PARAM_MIN_SIZE_RATIO, kNoRatio)),
      use_ratio_(min_size_ratio_ != kNoRatio),
      multi_faces_(params.get<bool>(PARAM_ENABLE_MULTIFACE, false)) {
  if (!use_ratio_) {
    min_size_ = cv::Size(OptionalParam<int>(params, PARAM_MIN_SIZE_WIDTH, 50),
                         OptionalParam<int>(params, PARAM_MIN_SIZE_HEIGHT, 50));
  }
  RejectKeysOutside<ConfigurationError>(
      params,
      {PARAM_ENABLE_MULTIFACE, PARAM_CASCADE_PATH, PARAM_SCALE_FACTOR, PARAM_MIN_SIZE_WIDTH,
       PARAM_MIN_SIZE_HEIGHT, PARAM_MIN_SIZE_RATIO, PARAM_MIN_NEIGHBORS},
      "Unexpected key(s) in ViolaJones initialization: ");
}

std::shared_ptr<Mapper> ViolaJones::CloneShared() { return std::make_shared<ViolaJones>(*this); }

void ViolaJones::SetOutput(const PTree& io) {
  const std::string prefix = KEY_OUTPUT + ".";
  out_bbox_ = io.get<std::string>(prefix + OUTPUT_BBOX);
  const auto confidence = io.get_optional<std::string>(prefix + OUTPUT_CONFIDENCE);
  want_confidence_ = static_cast<bool>(confidence);
  out_confidence_ = confidence.value_or("");
}

// With reject levels an old-layout cascade reports every window it evaluated, passed or not, and
// its grouping by level would merge them all into one box. So every window is asked for without
// grouping, the ones that passed are kept, and these are grouped as the detection without levels
// groups them: the boxes are those found without the confidence.
void ViolaJones::DetectOldLayoutWithConfidence(const cv::Mat& equalized,
                                               std::vector<cv::Rect>& boxes,
                                               float& confidence) const {
  std::vector<cv::Rect> windows;
  std::vector<int> levels;
  std::vector<double> weights;
  cascade_.detectMultiScale(equalized, windows, levels, weights, scale_factor_, 0, kScaleImage,
                            min_size_, cv::Size(), true, {});
  boxes.clear();
  double best = 0;
  bool any = false;
  for (size_t i = 0; i < windows.size(); ++i) {
    if (levels[i] != kPassedLevel) continue;
    best = any ? std::max(best, weights[i]) : weights[i];
    any = true;
    boxes.push_back(windows[i]);
  }
  confidence = static_cast<float>(best);
  if (min_neighbors_ != 0) cv::groupRectangles(boxes, std::max(min_neighbors_, 1), kGroupEps);
}

// The library's grouping by level keeps a group of one window, which its grouping by count drops:
// its boxes come from the detection without levels, and this second scan gives only the weights.
float ViolaJones::LibraryConfidence(const cv::Mat& equalized) const {
  std::vector<cv::Rect> groups;
  std::vector<int> levels;
  std::vector<double> weights;
  cascade_.detectMultiScale(equalized, groups, levels, weights, scale_factor_, min_neighbors_,
                            kScaleImage, min_size_, cv::Size(), true, {});
  return weights.empty() ? 0.0f
                         : static_cast<float>(*std::max_element(weights.begin(), weights.end()));
}

bool ViolaJones::ApplyOneElement(const cv::Mat& frame, MapKeyMat& out) {
  cv::Mat equalized;
  cv::equalizeHist(frame, equalized);
  if (use_ratio_) {
    const auto side =
        static_cast<int>(static_cast<float>(std::min(frame.rows, frame.cols)) * min_size_ratio_);
    min_size_ = cv::Size(side, side);
  }

  std::vector<cv::Rect> boxes;
  float confidence = 0;
  if (want_confidence_ && cascade_.haarCascade() != nullptr) {
    DetectOldLayoutWithConfidence(equalized, boxes, confidence);
  } else {
    std::vector<int> levels;
    std::vector<double> weights;
    cascade_.detectMultiScale(equalized, boxes, levels, weights, scale_factor_, min_neighbors_,
                              kScaleImage, min_size_, cv::Size(), false, {});
    if (want_confidence_) confidence = LibraryConfidence(equalized);
  }
  if (boxes.empty()) return false;
  out[out_bbox_] = BoxRow(boxes, multi_faces_);
  if (want_confidence_) out[out_confidence_] = Scalar(confidence);
  return true;
}

namespace {

// The base's parameters for one window: a single scale and no grouping.
MapperParams SingleWindowParams(const MapperParams& params) {
  MapperParams single = params;
  single.put(ViolaJones::PARAM_MIN_NEIGHBORS, 0);
  single.put(ViolaJones::PARAM_SCALE_FACTOR, ViolaJonesConfidence::kSingleScale);
  single.put(ViolaJones::PARAM_ENABLE_MULTIFACE, false);
  return single;
}

}  // namespace

ViolaJonesConfidence::ViolaJonesConfidence(const MapperParams& params)
    : ViolaJones(SingleWindowParams(params)) {
  RejectKeysOutside<ConfigurationError>(
      params, {PARAM_CASCADE_PATH}, "Unexpected key(s) in ViolaJonesConfidence initialization: ");
  const cv::Size window = window_size();
  min_size_ = window;
  target_size_ = cv::Size(window.width + 1, window.height + 1);
  target_area_ = target_size_.area();
  target_aspect_ = static_cast<float>(target_size_.width) / static_cast<float>(target_size_.height);
  want_confidence_ = true;
}

std::shared_ptr<Mapper> ViolaJonesConfidence::CloneShared() {
  return std::make_shared<ViolaJonesConfidence>(*this);
}

void ViolaJonesConfidence::SetOutput(const PTree& io) {
  out_confidence_ = io.get<std::string>(KEY_OUTPUT + "." + OUTPUT_CONFIDENCE);
  want_confidence_ = true;
}

bool ViolaJonesConfidence::ApplyOneElement(const cv::Mat& crop, MapKeyMat& out) {
  cv::Mat scaled;
  if (target_aspect_ == 1 && crop.rows == crop.cols && !crop.empty()) {
    const bool shrinking = crop.total() > static_cast<size_t>(target_area_);
    cv::resize(crop, scaled, target_size_, 0, 0, shrinking ? cv::INTER_AREA : cv::INTER_CUBIC);
  } else {
    ResizeWithPadding(crop, scaled, target_size_, cv::BORDER_CONSTANT, cv::Scalar(0));
  }
  cv::equalizeHist(scaled, scaled);

  std::vector<cv::Rect> windows;
  std::vector<int> levels;
  std::vector<double> weights;
  cascade_.detectMultiScale(scaled, windows, levels, weights, kSingleScale, 0, kScaleImage,
                            min_size_, cv::Size(), true, ORIGIN_);
  out[out_confidence_] = Scalar(weights.empty() ? 0.0f : static_cast<float>(weights.front()));
  // An old-layout cascade reports the window with its level whether it passed or not; the
  // library reports only windows that passed.
  if (windows.empty()) return false;
  return cascade_.haarCascade() == nullptr || levels.front() == kPassedLevel;
}

}  // namespace tavlix
