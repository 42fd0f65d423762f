#include "sdk/TavlixMultiFace.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

#include <boost/asio/post.hpp>
#include <boost/filesystem/operations.hpp>
#include <opencv2/imgproc.hpp>

#include "core/series/RTTimeSeries.h"
#include "sdk/engine_utils.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

// Inputs that the per-face graph may read, and that the detector may read.
const SetS kFaceInputs{IntegrationLayer::KEY_GRAY_IMAGE, IntegrationLayer::KEY_BGR_IMAGE,
                       TavlixMultiFace::KEY_DETECTED_BOXES};
const SetS kDetectorInputs{IntegrationLayer::KEY_BGR_IMAGE, IntegrationLayer::KEY_GRAY_IMAGE};
const SetS kRequiredFaceOutputs{TavlixMultiFace::CHILD_KEY_ALL_POINTS,
                                TavlixMultiFace::CHILD_KEY_REVISED_BBOX,
                                TavlixMultiFace::CHILD_KEY_CONFIDENCE};

// The newest sample of `name` in `face`'s series.
cv::Mat Newest(const FacePipeline& face, const std::string& name) {
  const RTTimeSeries& series = face.series();
  return series(name, series.LastIndex());
}

VecF BoxValues(const BoundingBox& box) {
  const MatF row = box;
  return VecF(row.begin(), row.end());
}

}  // namespace

int PoolThreadCount(int requested, unsigned processors) {
  const int ceiling = processors <= 1 ? 1 : static_cast<int>(processors) - 1;
  return requested == 0 || requested > ceiling ? ceiling : requested;
}

std::optional<int> FrameMilliseconds(float seconds) {
  const float ms = seconds * 1000.0f;
  // 2^31 is exact in float; everything in [-2^31, 2^31) truncates to an int.
  constexpr float kLimit = 2147483648.0f;
  if (!std::isfinite(ms) || ms >= kLimit || ms < -kLimit) return std::nullopt;
  return static_cast<int>(ms);
}

TavlixMultiFace::TavlixMultiFace()
    : config_utils_("data", "production_config"),
      io_service_(std::make_shared<boost::asio::io_context>()) {
  work_.emplace(boost::asio::make_work_guard(*io_service_));
}

TavlixMultiFace::~TavlixMultiFace() {
  work_.reset();
  io_service_->stop();
  for (std::thread& thread : thread_pool_) {
    if (thread.joinable()) thread.join();
  }
}

bool TavlixMultiFace::Initialize(const IntegrationLayerParams& params) {
  // Nothing of an earlier run is reported, taken or activated until a call succeeds.
  DropRun();
  try {
    ready_ = BuildRun(params);
  } catch (...) {
    DropRun();
    throw;
  }
  if (!ready_) DropRun();
  return ready_;
}

void TavlixMultiFace::DropRun() {
  ready_ = false;
  Reset();
  face_detector_.reset();
  face_graph_ = MapperFactory();
  all_outputs_.clear();
  active_outputs_.clear();
}

bool TavlixMultiFace::BuildRun(const IntegrationLayerParams& params) {
  config_utils_ = ConfigurationUtils(params.data_dir, params.config_version);
  boost::system::error_code error;
  if (!boost::filesystem::is_directory(config_utils_.root_dir(), error)) return false;

  BoostPath landmarks;
  if (!config_utils_.load_config(config_utils_.tracker_dir(), params.landmark_config, landmarks)) {
    return false;
  }
  face_graph_.AddConfigFile(landmarks);
  for (const BoostPath& file : config_utils_.load_configs()) face_graph_.AddConfigFile(file);

  detect_period_faces_ = params.detect_period_faces;
  detect_period_no_faces_ = params.detect_period_no_faces;
  max_num_faces_ = params.max_num_faces;
  max_overlap_ = params.max_overlap;
  lost_face_timeout_ = params.lost_face_timeout;
  recover_overlap_ = params.recover_overlap;

  if (!InitializeFacedetPipeline(params)) return false;
  if (params.tracker_confidence) {
    face_graph_.UpdateMapperParam<float>(PARAM_TRACKER_CONFIDENCE, *params.tracker_confidence);
  }
  all_outputs_ = face_graph_.ReturnAllOutputs();
  active_outputs_.clear();
  // Without the landmarks no face can ever be reported.
  if (!Activate(CHILD_KEY_ALL_POINTS)) return false;
  Reset();

  return params.num_threads >= 0 && StartThreads(params.num_threads);
}

bool TavlixMultiFace::StartThreads(int requested) {
  num_threads_ = PoolThreadCount(requested, std::thread::hardware_concurrency());
  const int missing = num_threads_ - GetThreadPoolSize();
  // The pool only grows.
  if (missing < 0) return false;
  for (int i = 0; i < missing; ++i) {
    thread_pool_.emplace_back([io = io_service_] { io->run(); });
  }
  return true;
}

bool TavlixMultiFace::InitializeFacedetPipeline(const IntegrationLayerParams& params) {
  BoostPath file;
  if (!ConfigPathExists(config_utils_.tracker_dir(), params.facedet_config, file)) return false;
  MapperFactory graph;
  graph.AddConfigFile(file);
  if (params.min_face_size) {
    graph.UpdateMapperParam<float>(PARAM_MIN_SIZE_RATIO, -1.0f);
    graph.UpdateMapperParam<int>(PARAM_MIN_SIZE_WIDTH, *params.min_face_size);
    graph.UpdateMapperParam<int>(PARAM_MIN_SIZE_HEIGHT, *params.min_face_size);
  }
  if (params.min_face_ratio) {
    graph.UpdateMapperParam<float>(PARAM_MIN_SIZE_RATIO, *params.min_face_ratio);
  }
  if (!TryActivate(graph, {KEY_DETECTED_BOXES})) return false;
  const SetS inputs = graph.ReturnInputs();
  if (!Includes(kDetectorInputs, inputs)) return false;
  detector_needs_bgr_ = inputs.count(KEY_BGR_IMAGE) > 0;
  detector_needs_gray_ = inputs.count(KEY_GRAY_IMAGE) > 0;
  face_detector_ = std::make_shared<FacePipeline>(-1, graph, false);
  return true;
}

bool TavlixMultiFace::Activate(const std::string& name) {
  if (all_outputs_.count(name) == 0) return false;
  const SetS previous = active_outputs_;
  active_outputs_.insert(name);
  if (UpdateActiveSet()) return true;
  // A name that was active already stays so.
  active_outputs_ = previous;
  return false;
}

bool TavlixMultiFace::Activate(const SetS& names) {
  if (names.empty() || !Includes(all_outputs_, names)) return false;
  const SetS previous = active_outputs_;
  active_outputs_.insert(names.begin(), names.end());
  if (UpdateActiveSet()) return true;
  active_outputs_ = previous;
  return false;
}

bool TavlixMultiFace::Deactivate(const std::string& name) {
  if (active_outputs_.erase(name) == 0) return true;
  return UpdateActiveSet();
}

bool TavlixMultiFace::Deactivate(const SetS& names) {
  if (names.empty() || !Includes(all_outputs_, names)) return false;
  for (const std::string& name : names) active_outputs_.erase(name);
  return UpdateActiveSet();
}

bool TavlixMultiFace::UpdateActiveSet() {
  // The trial shares the mapper objects; only a usable result replaces the prototype.
  MapperFactory trial = face_graph_;
  if (!TryActivate(trial, active_outputs_)) return false;
  const SetS inputs = trial.ReturnInputs();
  if (!Includes(kFaceInputs, inputs)) return false;
  if (!Includes(trial.ReturnOutputs(), kRequiredFaceOutputs)) return false;
  face_graph_ = std::move(trial);
  faces_need_bgr_ = inputs.count(KEY_BGR_IMAGE) > 0;
  faces_need_gray_ = inputs.count(KEY_GRAY_IMAGE) > 0;
  Reset();
  return true;
}

void TavlixMultiFace::Reset() {
  if (face_detector_) face_detector_->series().Clear();
  active_faces_.clear();
  lost_faces_.clear();
  face_ids_added_.clear();
  face_ids_lost_.clear();
  detection_state_ = 0;
  next_face_id_ = 0;
  last_detection_time_ = 0.0f;
  last_frame_ms_ = -1;
}

bool TavlixMultiFace::PushFrame(const cv::Mat& frame, float seconds) {
  const std::optional<int> ts = FrameMilliseconds(seconds);
  if (!ready_ || !ts || *ts <= last_frame_ms_) return false;
  face_ids_added_.clear();
  face_ids_lost_.clear();
  Inputs inputs;
  if (!PrepFrameInput(frame, inputs)) return false;
  last_frame_ms_ = *ts;

  if (!active_faces_.empty()) {
    RunTrackedFaces(*ts, inputs);
    CullTrackedFaces();
  }
  if (DetectionDue(seconds)) {
    detection_state_ = 1;
    DetectFaces(*ts, inputs);
  }
  return !active_faces_.empty();
}

bool TavlixMultiFace::ProcessImage(const cv::Mat& image) {
  Reset();
  return PushFrame(image, 0.0f);
}

bool TavlixMultiFace::PrepFrameInput(const cv::Mat& frame, Inputs& inputs) const {
  if (frame.empty()) return false;
  if (detector_needs_bgr_ || faces_need_bgr_) {
    cv::Mat bgr;
    if (frame.channels() == 3) {
      bgr = frame;
    } else if (frame.channels() == 4) {
      cv::cvtColor(frame, bgr, cv::COLOR_BGRA2BGR);
    } else {
      return false;
    }
    inputs[KEY_BGR_IMAGE] = bgr;
  }
  if (detector_needs_gray_ || faces_need_gray_) {
    cv::Mat gray;
    if (frame.channels() == 1) {
      gray = frame;
    } else if (frame.channels() == 3) {
      cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    } else if (frame.channels() == 4) {
      cv::cvtColor(frame, gray, cv::COLOR_BGRA2GRAY);
    } else {
      return false;
    }
    inputs[KEY_GRAY_IMAGE] = gray;
  }
  return true;
}

void TavlixMultiFace::RunTrackedFaces(int ts, const Inputs& inputs) {
  // Each task holds its face and its own copy of the map; the images are shared.
  for (const auto& face : active_faces_) {
    boost::asio::post(*io_service_, [face, ts, inputs] { face->RunTask(ts, inputs); });
  }
  for (const auto& face : active_faces_) face->WaitForFrame(ts);
}

void TavlixMultiFace::CullTrackedFaces() {
  BoundingBoxMatcher kept;
  for (auto face = active_faces_.begin(); face != active_faces_.end();) {
    const FacePipeline& pipeline = **face;
    if (pipeline.HoldsAtNewest(CHILD_KEY_ALL_POINTS) &&
        kept.BestMatch(pipeline.box()) <= max_overlap_) {
      kept.AddBoundingBox(pipeline.box());
      ++face;
    } else {
      face_ids_lost_.push_back(pipeline.id());
      lost_faces_.splice(lost_faces_.begin(), active_faces_, face++);
    }
  }
}

bool TavlixMultiFace::DetectionDue(float seconds) {
  switch (detection_state_) {
    case 0:
      return true;
    case 1:
      // The period counts from the frame that follows a detection.
      last_detection_time_ = seconds;
      detection_state_ = 2;
      return false;
    default:
      if (active_faces_.empty()) return seconds - last_detection_time_ > detect_period_no_faces_;
      return seconds - last_detection_time_ > detect_period_faces_ &&
             static_cast<int>(active_faces_.size()) < max_num_faces_;
  }
}

void TavlixMultiFace::DetectFaces(int ts, Inputs& inputs) {
  if (!face_detector_->PushFrame(ts, inputs) ||
      !face_detector_->HoldsAtNewest(KEY_DETECTED_BOXES)) {
    return;
  }
  const cv::Mat found = Newest(*face_detector_, KEY_DETECTED_BOXES);
  if (found.empty()) return;
  // At least one row, so every box the columns count is among the values.
  const MatF detections = FloatValues(found);
  const int count = found.cols / 4;
  const auto area = [&](int i) {
    const float* box = detections[0] + 4 * i;
    return (box[2] - box[0]) * (box[3] - box[1]);
  };
  // Largest first; of equal areas the one listed later first.
  std::vector<int> order(count);
  std::iota(order.rbegin(), order.rend(), 0);
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return area(a) > area(b); });

  for (const int i : order) {
    if (static_cast<int>(active_faces_.size()) >= max_num_faces_) break;
    const MatF box = detections.colRange(4 * i, 4 * i + 4).clone();
    const FaceId id = AddFace(ts, inputs, box);
    if (id != -1) face_ids_added_.push_back(id);
  }
}

FaceId TavlixMultiFace::AddFace(int ts, Inputs& inputs, const MatF& box) {
  const BoundingBox detected(box);
  for (const auto& face : active_faces_) {
    if (detected.IntersectArea(face->box()) > max_overlap_) return -1;
  }
  DropTimedOutFaces(ts);

  std::shared_ptr<FacePipeline> face;
  for (auto lost = lost_faces_.begin(); lost != lost_faces_.end(); ++lost) {
    if ((*lost)->box().area() == 0.0f) {
      TAVLIX_THROW(RuntimeError, "No recovery bounding box for face id: ", (*lost)->id());
    }
    if (detected.IntersectArea((*lost)->box()) > recover_overlap_) {
      // Lost during this very frame: the detection is what it slid away from.
      if ((*lost)->NewestTimestamp() == ts) return -1;
      face = *lost;
      lost_faces_.erase(lost);
      break;
    }
  }
  const bool is_new = !face;
  if (is_new) face = std::make_shared<FacePipeline>(next_face_id_, face_graph_, true);

  inputs[KEY_DETECTED_BOXES] = box;
  face->PushFrame(ts, inputs);
  if (!face->HoldsAtNewest(CHILD_KEY_REVISED_BBOX)) return -1;
  PruneLostPipelines(max_num_faces_);
  active_faces_.push_back(face);
  if (is_new) ++next_face_id_;
  return face->id();
}

void TavlixMultiFace::DropTimedOutFaces(int ts) {
  const float timeout_ms = lost_face_timeout_ * 1000.0f;
  lost_faces_.remove_if([&](const std::shared_ptr<FacePipeline>& face) {
    return static_cast<float>(ts - face->NewestTimestamp()) > timeout_ms;
  });
}

void TavlixMultiFace::PruneLostPipelines(int limit) {
  const long keep = static_cast<long>(limit) - static_cast<long>(active_faces_.size());
  if (keep <= 0) {
    lost_faces_.clear();
  } else if (static_cast<std::size_t>(keep) < lost_faces_.size()) {
    lost_faces_.resize(static_cast<std::size_t>(keep));
  }
}

unsigned TavlixMultiFace::GetData(const std::string& name, std::map<FaceId, float>& values) const {
  values.clear();
  for (const auto& face : active_faces_) {
    if (!face->HoldsAtNewest(name)) continue;
    const cv::Mat sample = Newest(*face, name);
    if (sample.empty()) continue;
    values[face->id()] = FloatValues(sample(cv::Rect(0, 0, 1, 1)))(0);
  }
  return static_cast<unsigned>(values.size());
}

unsigned TavlixMultiFace::GetPoints(const VecI& point_ids, std::map<FaceId, VecF>& points) const {
  points.clear();
  for (const auto& face : active_faces_) {
    if (!face->HoldsAtNewest(CHILD_KEY_ALL_POINTS)) continue;
    const MatF row = FloatValues(Newest(*face, CHILD_KEY_ALL_POINTS));
    VecF& values = points[face->id()];
    if (point_ids.empty()) {
      values.assign(row.begin(), row.end());
      continue;
    }
    for (const int p : point_ids) {
      if (p < 0 || p >= row.cols / 2) TAVLIX_THROW(RuntimeError, "Invalid point id: ", p);
      values.push_back(row(2 * p));
      values.push_back(row(2 * p + 1));
    }
  }
  return static_cast<unsigned>(points.size());
}

unsigned TavlixMultiFace::GetBoundingBoxes(std::map<FaceId, VecF>& boxes) const {
  boxes.clear();
  for (const auto& face : active_faces_) {
    if (!face->HoldsAtNewest(CHILD_KEY_ALL_POINTS)) continue;
    boxes[face->id()] = LandmarkExtent(FloatValues(Newest(*face, CHILD_KEY_ALL_POINTS)));
  }
  return static_cast<unsigned>(boxes.size());
}

unsigned TavlixMultiFace::GetLostBoundingBoxes(std::map<FaceId, VecF>& boxes) const {
  boxes.clear();
  for (const auto& face : lost_faces_) boxes[face->id()] = BoxValues(face->box());
  return static_cast<unsigned>(boxes.size());
}

}  // namespace tavlix
