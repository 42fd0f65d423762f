#include "mapper/features/OCVFeatureDetector.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <vector>

#include "cvext/BlobDetector.h"
#include "cvext/CornerDetector.h"
#include "cvext/DenseDetector.h"
#include "cvext/KeypointAdapters.h"
#include "cvext/StarDetector.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

constexpr std::string_view GRID = "Grid";
constexpr std::string_view PYRAMID = "Pyramid";
constexpr std::string_view DYNAMIC = "Dynamic";
constexpr std::string_view FASTX = "FASTX";

// The detector of a table name or of "FASTX" (FAST by its other name), with the settings these
// detectors have always had by default (spelled out where the library's own defaults could
// change); null for any other name.
cv::Ptr<cv::FeatureDetector> CreatePlainDetector(std::string_view name) {
  switch (name == FASTX ? OCVFeatureDetector::FAST
                        : OCVFeatureDetector::string2Type(std::string(name))) {
    case OCVFeatureDetector::FAST:
      return cv::FastFeatureDetector::create(10, true, cv::FastFeatureDetector::TYPE_9_16);
    case OCVFeatureDetector::STAR:
      return StarDetector::create();
    case OCVFeatureDetector::ORB:
      return cv::ORB::create(500, 1.2f, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 20);
    case OCVFeatureDetector::BRISK:
      return cv::BRISK::create(30, 3, 1.0f);
    case OCVFeatureDetector::MSER:
      return cv::MSER::create(5, 60, 14400, 0.25, 0.2, 200, 1.01, 0.003, 5);
    case OCVFeatureDetector::GFTT:
      return CornerDetector::create(false);
    case OCVFeatureDetector::HARRIS:
      return CornerDetector::create(true);
    case OCVFeatureDetector::DENSE:
      return DenseDetector::create();
    case OCVFeatureDetector::SIMPLE_BLOB:
      return BlobDetector::create();
    case OCVFeatureDetector::UNKNOWN:
      break;
  }
  return {};
}

// The threshold search of a "Dynamic" name: FAST and STAR have one (SURF would too, but the OpenCV
// we build on leaves out its non-free detectors); null for any other name.
std::shared_ptr<const ThresholdAdjuster> CreateAdjuster(std::string_view name) {
  if (name == "FAST") return std::make_shared<FastAdjuster>();
  if (name == "STAR") return std::make_shared<StarAdjuster>();
  return nullptr;
}

// Removes `prefix` from the front of `name` if it is there.
bool TakePrefix(std::string_view& name, std::string_view prefix) {
  if (name.substr(0, prefix.size()) != prefix) return false;
  name.remove_prefix(prefix.size());
  return true;
}

}  // namespace

cv::Ptr<cv::FeatureDetector> OCVFeatureDetector::CreateDetector(const std::string& name) {
  // The Grid and Pyramid prefixes, outermost first, then a Dynamic or a plain name.
  std::vector<std::string_view> wrappers;
  std::string_view rest = name;
  while (true) {
    if (TakePrefix(rest, GRID)) {
      wrappers.emplace_back(GRID);
    } else if (TakePrefix(rest, PYRAMID)) {
      wrappers.emplace_back(PYRAMID);
    } else {
      break;
    }
  }
  if (wrappers.size() > MAX_PREFIXES) return {};
  cv::Ptr<cv::FeatureDetector> detector;
  if (TakePrefix(rest, DYNAMIC)) {
    const auto adjuster = CreateAdjuster(rest);
    if (adjuster) detector = DynamicDetector::create(adjuster);
  } else {
    detector = CreatePlainDetector(rest);
  }
  if (!detector) return {};
  for (auto wrapper = wrappers.rbegin(); wrapper != wrappers.rend(); ++wrapper) {
    if (*wrapper == GRID) {
      detector = GridDetector::create(detector);
    } else {
      detector = PyramidDetector::create(detector);
    }
  }
  return detector;
}

OCVFeatureDetector::OCVFeatureDetector(const MapperParams& params) {
  if (params.count(PARAM_TYPE) == 0) {
    TAVLIX_THROW(ConfigurationError, "OCVFeatureDetector type missing from params.");
  }
  const auto name = params.get<std::string>(PARAM_TYPE);
  type_ = string2Type(name);
  detector_ = CreateDetector(name);
  if (detector_.empty()) TAVLIX_THROW(ConfigurationError, "Unrecognized type (", name, ")");
}

OCVFeatureDetector::~OCVFeatureDetector() = default;

void OCVFeatureDetector::SetOutput(const PTree& io) {
  output_name_ = io.get_child(KEY_OUTPUT).get<std::string>(KEY_POINTS);
}

bool OCVFeatureDetector::ApplyOneElement(const cv::Mat& image, MapKeyMat& outputs) {
  std::vector<cv::KeyPoint> keypoints;
  // An empty image has no keypoints; the library's MSER raises an error on one instead.
  if (!image.empty()) detector_->detect(image, keypoints, cv::Mat());
  MatF points(static_cast<int>(keypoints.size()), 2);
  for (int i = 0; i < points.rows; ++i) {
    const cv::Point2f point = displace(keypoints[i]);
    points(i, 0) = point.x;
    points(i, 1) = point.y;
  }
  outputs[output_name_] = points;
  return !keypoints.empty();
}

OCVFeatureDetector::FeatDetectorType OCVFeatureDetector::string2Type(const std::string& name) {
  const auto found = std::find(FEAT_DETECTOR_TYPES.begin(), FEAT_DETECTOR_TYPES.end(), name);
  if (found == FEAT_DETECTOR_TYPES.end()) return UNKNOWN;
  return static_cast<FeatDetectorType>(found - FEAT_DETECTOR_TYPES.begin());
}

std::string OCVFeatureDetector::type2String(FeatDetectorType type) {
  if (type < 0 || static_cast<size_t>(type) >= FEAT_DETECTOR_TYPES.size()) {
    return FEAT_DETECTOR_TYPE_UNKNOWN;
  }
  return FEAT_DETECTOR_TYPES[type];
}

cv::Point2f OCVFeatureDetector::displace(const cv::KeyPoint& keypoint) const {
  if (type_ != SIMPLE_BLOB) return keypoint.pt;
  // The blob's size is its radius.
  return {keypoint.pt.x - keypoint.size, keypoint.pt.y - keypoint.size};
}

}  // namespace tavlix
