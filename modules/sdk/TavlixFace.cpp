#include "sdk/TavlixFace.h"

#include <algorithm>
#include <map>
#include <optional>

#include <boost/filesystem/operations.hpp>
#include <opencv2/imgproc.hpp>

#include "sdk/TavlixMultiFace.h"
#include "sdk/engine_utils.h"
#include "utils/errors.h"
#include "utils/file_utils.h"
#include "utils/matrix_helpers.h"

namespace tavlix {
namespace {

const SetS kFrameInputs{IntegrationLayer::KEY_BGR_IMAGE, IntegrationLayer::KEY_GRAY_IMAGE};

// Samples kept per feature: every mapper that needs history keeps its own.
constexpr unsigned kSeriesCapacity = 1;

SetS FramesAmong(const SetS& names) {
  SetS frames;
  for (const std::string& name : kFrameInputs) {
    if (names.count(name) > 0) frames.insert(name);
  }
  return frames;
}

// Every real-time mapper of the active graph forgets its history, producers first.
void ResetMappers(MapperFactory& graph) {
  for (const auto& mapper : graph.ReturnRTMappers()) mapper->Reset();
}

cv::Mat BgrFrame(const cv::Mat& frame) {
  switch (frame.channels()) {
    case 3:
      return frame;
    case 4: {
      cv::Mat bgr;
      cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
      return bgr;
    }
    case 1:
      TAVLIX_THROW(RuntimeError, "BGR frame required but only single channel image provided.");
    default:
      TAVLIX_THROW(RuntimeError, "No support for frame with ", frame.channels(), "channels.");
  }
}

cv::Mat GrayFrame(const cv::Mat& frame) {
  cv::Mat gray;
  switch (frame.channels()) {
    case 1:
      return frame;
    case 3:
      cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
      return gray;
    case 4:
      cv::cvtColor(frame, gray, cv::COLOR_BGRA2GRAY);
      return gray;
    default:
      TAVLIX_THROW(RuntimeError, "No support for converting frame with ", frame.channels(),
                   " channels into gray scale.");
  }
}

}  // namespace

TavlixFace::TavlixFace() : series_(kSeriesCapacity), last_eye_point_(MatF::zeros(1, 2)) {}

bool TavlixFace::Initialize(const IntegrationLayerParams& params) {
  // Nothing of an earlier run is reported, taken or activated until a call succeeds.
  ready_ = false;
  tracker_graph_ = MapperFactory();
  metrics_graph_ = MapperFactory();
  frame_inputs_.clear();
  all_outputs_.clear();
  active_outputs_.clear();
  series_ = RTTimeSeries(kSeriesCapacity);
  face_added_ = face_lost_ = face_tracked_ = false;
  const ConfigurationUtils config_utils(params.data_dir, params.config_version);
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(config_utils.root_dir(), error)) return false;

  BoostPath tracker;
  if (!config_utils.load_config(config_utils.tracker_dir(), params.single_tracker_config,
                                tracker)) {
    return false;
  }
  tracker_graph_.AddConfigFile(tracker);

  for (const BoostPath& file : config_utils.load_configs()) metrics_graph_.AddConfigFile(file);

  const auto detector_key = [](const std::string& key) {
    return PARAM_FACE_DET_CONFIG + "." + key;
  };
  if (params.min_face_size) {
    tracker_graph_.UpdateMapperParam<float>(detector_key(PARAM_MIN_SIZE_RATIO), -1.0f);
    tracker_graph_.UpdateMapperParam<int>(detector_key(PARAM_MIN_SIZE_WIDTH),
                                          *params.min_face_size);
    tracker_graph_.UpdateMapperParam<int>(detector_key(PARAM_MIN_SIZE_HEIGHT),
                                          *params.min_face_size);
  }
  if (params.min_face_ratio) {
    tracker_graph_.UpdateMapperParam<float>(detector_key(PARAM_MIN_SIZE_RATIO),
                                            *params.min_face_ratio);
  }

  const SetS tracker_outputs{KEY_ALL_POINTS_, KEY_EYE_POINT_};
  if (!TryActivate(tracker_graph_, tracker_outputs)) return false;
  // The activation skips names that no mapper produces; without them no face is ever found.
  if (!Includes(tracker_graph_.ReturnOutputs(), tracker_outputs)) return false;
  const SetS inputs = tracker_graph_.ReturnInputs();
  if (!Includes(kFrameInputs, inputs)) return false;

  frame_inputs_ = inputs;
  all_outputs_ = metrics_graph_.ReturnAllOutputs();
  last_eye_point_ = MatF::zeros(1, 2);
  ready_ = true;
  return true;
}

bool TavlixFace::UpdateActiveSet() {
  if (!TryActivate(metrics_graph_, active_outputs_)) return false;
  const SetS inputs = metrics_graph_.ReturnInputs();
  SetS readable = tracker_graph_.ReturnOutputs();
  readable.insert(kFrameInputs.begin(), kFrameInputs.end());
  if (!Includes(readable, inputs)) return false;
  frame_inputs_ = FramesAmong(tracker_graph_.ReturnInputs());
  const SetS metric_frames = FramesAmong(inputs);
  frame_inputs_.insert(metric_frames.begin(), metric_frames.end());
  Reset();
  return true;
}

bool TavlixFace::Activate(const std::string& name) {
  if (all_outputs_.count(name) == 0) return false;
  active_outputs_.insert(name);
  return UpdateActiveSet();
}

bool TavlixFace::Activate(const SetS& names) {
  if (names.empty() || !Includes(all_outputs_, names)) return false;
  active_outputs_.insert(names.begin(), names.end());
  return UpdateActiveSet();
}

bool TavlixFace::Deactivate(const std::string& name) {
  if (active_outputs_.erase(name) == 0) return true;
  return UpdateActiveSet();
}

bool TavlixFace::Deactivate(const SetS& names) {
  if (names.empty() || !Includes(all_outputs_, names)) return false;
  for (const std::string& name : names) active_outputs_.erase(name);
  return UpdateActiveSet();
}

void TavlixFace::AppendFrameFeature(const cv::Mat& frame, int ms) {
  // Made first, so that a frame refused here leaves the series as it was.
  std::map<std::string, cv::Mat> images;
  for (const std::string& name : frame_inputs_) {
    images[name] = name == KEY_BGR_IMAGE ? BgrFrame(frame) : GrayFrame(frame);
  }
  series_.Append(ms);
  for (const auto& [name, image] : images) series_.AppendFeature(name, image);
}

bool TavlixFace::PushFrame(const cv::Mat& frame, float seconds) {
  const std::optional<int> ms = FrameMilliseconds(seconds);
  if (!ready_ || !ms || frame.empty()) return false;
  AppendFrameFeature(frame, *ms);
  if (!RunTracker()) {
    UpdateFaceFoundLost(false);
    return false;
  }
  CheckEyeJump();
  const bool tracked = RunMetrics();
  UpdateFaceFoundLost(tracked);
  return tracked;
}

bool TavlixFace::ProcessImage(const cv::Mat& image) {
  if (!ready_ || image.empty()) return false;
  Reset();
  AppendFrameFeature(image, 0);
  if (!tracker_graph_.ApplyLastElement(series_)) return false;
  const bool tracked = RunMetrics();
  UpdateFaceFoundLost(tracked);
  return tracked;
}

bool TavlixFace::RunTracker() {
  return tracker_graph_.ApplyLastElement(series_) &&
         FeaturesSetAvailable(series_, {KEY_EYE_POINT_});
}

bool TavlixFace::RunMetrics() { return metrics_graph_.ApplyLastElement(series_); }

void TavlixFace::CheckEyeJump() {
  const cv::Point2f eye = MatF2Pointf(FloatValues(series_(KEY_EYE_POINT_, series_.LastIndex())));
  const cv::Point2f last = MatF2Pointf(last_eye_point_);
  if (cv::norm(eye - last) > EYE_JUMP_PIXELS) ResetMappers(metrics_graph_);
  last_eye_point_ = (MatF(1, 2) << eye.x, eye.y);
}

void TavlixFace::UpdateFaceFoundLost(bool tracked) {
  face_added_ = tracked && !face_tracked_;
  face_lost_ = face_tracked_ && !tracked;
  face_tracked_ = tracked;
}

VecI TavlixFace::GetFaceIdsAdded() const { return face_added_ ? VecI{0} : VecI{}; }

VecI TavlixFace::GetFaceIdsLost() const { return face_lost_ ? VecI{0} : VecI{}; }

void TavlixFace::Reset() {
  series_.Clear();
  ResetMappers(tracker_graph_);
  ResetMappers(metrics_graph_);
  last_eye_point_ = MatF::zeros(1, 2);
  face_added_ = false;
  face_lost_ = false;
}

bool TavlixFace::FeaturesSetAvailable(const RTTimeSeries& series, const SetS& names) const {
  if (series.NbTimestamps() == 0) return false;
  for (const std::string& name : names) {
    if (!series.FeatureExist(name, series.LastIndex())) return false;
  }
  return true;
}

bool TavlixFace::GetData(const std::string& name, float& value) const {
  if (!FeaturesSetAvailable(series_, {name})) return false;
  const cv::Mat sample = series_(name, series_.LastIndex());
  if (sample.empty()) return false;
  value = FloatValues(sample)(0);
  return true;
}

bool TavlixFace::GetPoints(const VecI& point_ids, VecF& points) const {
  points.clear();
  if (!FeaturesSetAvailable(series_, {KEY_ALL_POINTS_})) return false;
  const MatF row = FloatValues(series_(KEY_ALL_POINTS_, series_.LastIndex()));
  if (point_ids.empty()) {
    points.assign(row.begin(), row.end());
    return true;
  }
  for (const int p : point_ids) {
    if (p < 0 || p >= row.cols / 2) {
      points.clear();
      TAVLIX_THROW(RuntimeError, "Invalid point id: ", p);
    }
    points.push_back(row(2 * p));
    points.push_back(row(2 * p + 1));
  }
  return true;
}

bool TavlixFace::GetBoundingBox(VecF& box) const {
  if (!FeaturesSetAvailable(series_, {KEY_ALL_POINTS_})) return false;
  const MatF row = FloatValues(series_(KEY_ALL_POINTS_, series_.LastIndex()));
  box = LandmarkExtent(row);
  return true;
}

}  // namespace tavlix
