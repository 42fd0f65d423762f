#include "mapper/tracking/Tracker.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "core/base/MapperConfig.h"
#include "core/keys/AccessorSupport.h"
#include "core/series/TimeSeries.h"
#include "mapper/MapperLoading.h"
#include "mapper/MapperRegistry.h"
#include "mapper/tracking/Pose3D.h"
#include "mapper/tracking/tracker_geometry.h"
#include "utils/StringPattern.h"
#include "utils/errors.h"
#include "utils/file_utils.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"

namespace tavlix {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;

// Frame confidence = score x kScoreWeight + kOffset - chain confidence x kChainWeight + |yaw| x
// kYawWeight, fitted so that the thresholds of the configurations apply.
constexpr double kScoreWeight = 0.2015;
constexpr double kOffset = -0.032;
constexpr double kChainWeight = 0.1904;
constexpr double kYawWeight = 0.11;

const std::string kVersion1Pattern = "*quorvel0.81*";
const std::string kVersion2Patterns[] = {"*quorvel0.82*", "*quorvel0.83*"};

// Pose3D and the features it writes into the private series.
const std::string kPoseType = "Pose3D";
const std::string kPoseAngles = "angles";
const std::string kPoseModel = "model";
const std::string kPoseRotMat = "rot_mat";
const std::string kChainConfidence = "confidence_lr";

// Landmark columns of the named points.
constexpr int kEyeOuterRColumn = 32;
constexpr int kEyeOuterLColumn = 38;
constexpr int kMouthCenterTopColumn = 44;

// The keys of the face halves, shared by every tracker: keys keep no state while evaluated.
const TSKey& HalfKey(bool right_half) {
  static const TSKey right(
      SubsetPointPT(TrackerInternals::INT_OUTPUT_PRED_PT, TrackerInternals::RIGHT_HALF));
  static const TSKey left(
      SubsetPointPT(TrackerInternals::INT_OUTPUT_PRED_PT, TrackerInternals::LEFT_HALF));
  return right_half ? right : left;
}

// The matrix that turns by `degrees` anticlockwise about `centre`, in floats for the point and box
// helpers.
MatF Rotation(const cv::Point2f& centre, float degrees) {
  MatF m;
  cv::getRotationMatrix2D(centre, degrees, 1.0).convertTo(m, CV_32F);
  return m;
}

// A new picture of the same size, turned by the same matrix kept in double precision; what turns
// in from outside is black.
cv::Mat Turn(const cv::Mat& frame, const cv::Point2f& centre, float degrees) {
  cv::Mat turned;
  cv::warpAffine(frame, turned, cv::getRotationMatrix2D(centre, degrees, 1.0), frame.size(),
                 cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar(0));
  return turned;
}

MatF Scalar(float value) { return MatF(1, 1, value); }

// A float copy of a sample, as one row.
MatF FloatRow(const cv::Mat& sample) {
  MatF row;
  sample.convertTo(row, CV_32F);
  return row.reshape(1, 1);
}

// Whether an edge of the box lies within kBorder pixels of the frame's border on its outer side,
// or beyond it, or the box's diagonal exceeds the frame's longer side.
bool LeftTheFrame(const MatF& box, const cv::Size& size) {
  const float x0 = box(0);
  const float y0 = box(1);
  const float x1 = box(2);
  const float y1 = box(3);
  const auto rows = static_cast<float>(size.height);
  const auto cols = static_cast<float>(size.width);
  constexpr float border = DynamicTracker::kBorder;
  if (y1 < border || y0 >= rows - border || x0 >= cols - border || x1 < border) return true;
  // Written so that a diagonal that is not a number ends the track too.
  const double diagonal = std::hypot(static_cast<double>(x0 - x1), static_cast<double>(y0 - y1));
  return !(diagonal <= std::max(size.height, size.width));
}

MapperParams ScorerParams(const MapperParams& params) {
  MapperParams scorer;
  scorer.put(ViolaJones::PARAM_CASCADE_PATH,
             params.get<BoostPath>(TrackerExternals::PARAM_CONFIDENCE_FD_PATH));
  return scorer;
}

}  // namespace

DynamicTracker::DynamicTracker(const MapperParams& params)
    : th_confidence_(params.get<float>(PARAM_CONFIDENCE)),
      th_confidence_low_(th_confidence_ - kLowConfidenceMargin),
      fd_scorer_(ScorerParams(params)) {
  PTree scorer_io;
  scorer_io.put(KEY_OUTPUT + "." + ViolaJones::OUTPUT_CONFIDENCE, INT_OUTPUT_FD_CONFIDENCE);
  fd_scorer_.SetOutput(scorer_io);

  LoadChain(params.get<BoostPath>(PARAM_DETECTOR_JSON_PATH));

  MapperParams pose_params;
  pose_params.put(Pose3D::PARAM_PATH,
                  params.get<BoostPath>(PARAM_POSE3D_PATH, BoostPath(DEFAULT_POSE3D_PATH)));
  pose_params.put(Pose3D::PARAM_CHANGE_POINTS, true);
  pose_params.put(Pose3D::PARAM_NB_PCA_COMP, params.get<int>(PARAM_NB_PCA_COMPONENTS, 0));
  pose_ = std::dynamic_pointer_cast<RTMapper>(CreatePtrMapper(kPoseType, pose_params, PTree()));
  if (!pose_) TAVLIX_THROW(RuntimeError, "The head pose mapper does not run frame by frame");
  ResetTracker();
}

void DynamicTracker::LoadChain(const BoostPath& detector_dir) {
  BoostPath found;
  if (!ConfigPathExists(detector_dir, PATH_STATIC, found)) {
    TAVLIX_THROW(FileError, "No config file for ", PATH_STATIC, " found under ",
                 detector_dir.string());
  }
  const std::string& dir_text = detector_dir.string();
  if (MatchWildcard(dir_text, kVersion1Pattern, false)) {
    version_ = 1;
  } else if (std::any_of(std::begin(kVersion2Patterns), std::end(kVersion2Patterns),
                         [&](const std::string& p) { return MatchWildcard(dir_text, p, false); })) {
    version_ = 2;
  } else {
    TAVLIX_THROW(RuntimeError,
                 "Unable to determine tracker version from path for tracker: ", found.string());
  }

  internal_outputs_.clear();
  for (const MapperConfig& record : MapperConfig::LoadMultiple(found, false)) {
    internal_outputs_.push_back(record.ReturnAllOutputs());
  }
  internal_mappers_ = LoadMultipleRTMappers(found);
  for (std::size_t j = 0; j < internal_mappers_.size(); ++j) {
    if (!internal_mappers_[j]) {
      TAVLIX_THROW(ConfigurationError, "Record ", static_cast<int>(j), " of ", found.string(),
                   " does not run frame by frame");
    }
  }

  for (auto j = static_cast<int>(internal_outputs_.size()) - 1; j >= 0; --j) {
    const VecS& outputs = internal_outputs_[j];
    if (std::find(outputs.begin(), outputs.end(), INT_OUTPUT_PRED_BBOX) == outputs.end()) continue;
    bbox_mapper_ = std::dynamic_pointer_cast<RowSampleMapper>(internal_mappers_[j]->CloneShared());
    if (!bbox_mapper_) {
      TAVLIX_THROW(ConfigurationError, "The bounding box mapper of ", found.string(),
                   " is not a row mapper");
    }
    return;
  }
  TAVLIX_THROW(RuntimeError,
               "Unable to isolate bounding box mapper in config file: ", found.string());
}

std::shared_ptr<Mapper> DynamicTracker::CloneShared() {
  auto copy = std::make_shared<DynamicTracker>(*this);
  for (auto& mapper : copy->internal_mappers_) {
    mapper = std::dynamic_pointer_cast<RTMapper>(mapper->CloneShared());
  }
  copy->bbox_mapper_ = std::dynamic_pointer_cast<RowSampleMapper>(bbox_mapper_->CloneShared());
  copy->Reset();
  return copy;
}

void DynamicTracker::SetInput(const PTree& io) {
  const PTree& input = io.get_child(KEY_INPUT);
  in_gray_ = TSKey(input.get_child(INT_INPUT_GRAY_FRAME));
  const auto box = input.get_child_optional(INT_INPUT_BBOX);
  in_bbox_ = box ? TSKey(*box) : TSKey(INT_INPUT_BBOX);
}

void DynamicTracker::SetOutput(const PTree& io) {
  const PTree& output = io.get_child(KEY_OUTPUT);
  out_all_points_ = output.get<std::string>(OUTPUT_ALL_POINTS);
  out_confidence_ = output.get<std::string>(OUTPUT_CONFIDENCE);
  const std::pair<const std::string&, std::string&> optional[] = {
      {OUTPUT_EYE_OUTER_L, out_eye_outer_l_},
      {OUTPUT_EYE_OUTER_R, out_eye_outer_r_},
      {OUTPUT_MOUTH_CENTER_TOP, out_mouth_center_top_},
      {OUTPUT_CONFIDENCE_LR, out_confidence_lr_},
      {OUTPUT_CONFIDENCE_FD, out_confidence_fd_},
      {OUTPUT_CONFIDENCE_ANGLE, out_confidence_angle_},
      {OUTPUT_BBOX, out_bbox_},
      {OUTPUT_HEAD_ANGLE_ROLL, out_roll_},
      {OUTPUT_SRC_WARP, out_src_warp_},
      {OUTPUT_DEST_WARP, out_dest_warp_},
      {OUTPUT_ROTATION, out_rotation_},
      {OUTPUT_MAT_ROT, out_mat_rot_},
  };
  VecS known = {OUTPUT_ALL_POINTS, OUTPUT_CONFIDENCE};
  for (const auto& [key, name] : optional) {
    name = output.get<std::string>(key, "");
    known.push_back(key);
  }
  RejectKeysOutside<ConfigurationError>(output, known,
                                        "Unexpected output(s) found in DynamicTracker SetOutput: ");

  PTree pose_io;
  pose_io.put(KEY_INPUT, INT_OUTPUT_PRED_PT);
  PTree& pose_output = pose_io.put_child(KEY_OUTPUT, PTree());
  pose_output.put(Pose3D::OUTPUT_ROTATION, kPoseAngles);
  pose_output.put(Pose3D::OUTPUT_MODEL, kPoseModel);
  if (!out_src_warp_.empty()) pose_output.put(Pose3D::OUTPUT_SRC_WARP, OUTPUT_SRC_WARP);
  if (!out_dest_warp_.empty()) pose_output.put(Pose3D::OUTPUT_DEST_WARP, OUTPUT_DEST_WARP);
  if (!out_mat_rot_.empty()) pose_output.put(Pose3D::OUTPUT_ROT_MAT, kPoseRotMat);
  pose_->SetIONames(pose_io);
}

void DynamicTracker::ResetTracker() {
  needs_detection_ = true;
  roll_ = 0;
  internal_series_ = RTTimeSeries(kSeriesCapacity);
  internal_series_.SetCapacity(INT_OUTPUT_CONFIDENCE, kConfidenceCapacity);
}

cv::Mat DynamicTracker::Newest(const std::string& name) const {
  return internal_series_(name, internal_series_.LastIndex());
}

void DynamicTracker::RunChain() {
  for (std::size_t j = 0; j < internal_mappers_.size(); ++j) {
    internal_series_.RemoveLastTimeStampFeature(internal_outputs_[j]);
    internal_mappers_[j]->ApplyLastElement(internal_series_);  // reporting nothing is allowed
  }
}

float DynamicTracker::EstimateRoll() const {
  const int last = internal_series_.LastIndex();
  const auto mean_point = [&](bool right_half) {
    const MatF points = FloatRow(HalfKey(right_half).Evaluate(internal_series_, last));
    return MatF(MeanEveryCol(points.reshape(1, static_cast<int>(points.total()) / 2)));
  };
  const MatF right = mean_point(true);
  const MatF left = mean_point(false);
  const float slope = std::atan((left(1) - right(1)) / (left(0) - right(0)));
  return static_cast<float>(slope * kDegreesPerRadian);
}

cv::Mat DynamicTracker::FaceCrop(const cv::Mat& frame, const MatF& box) {
  // The box is within a frame's diagonal of the frame here, so the roundings fit an int.
  const int left = std::max(0, static_cast<int>(std::lrint(box(0))));
  const int top = std::max(0, static_cast<int>(std::lrint(box(1))));
  const int right = std::min(frame.cols, static_cast<int>(std::lrint(box(2))));
  const int bottom = std::min(frame.rows, static_cast<int>(std::lrint(box(3))));
  if (right <= left || bottom <= top) return {};
  return frame(cv::Range(top, bottom), cv::Range(left, right));
}

float DynamicTracker::MeanConfidence() const {
  const VecI& stamps = internal_series_.timestamps();
  const int n = static_cast<int>(stamps.size());
  const int last = n - 1;
  float sum = 0;
  int count = 0;
  for (int k = 0; k < n && k < static_cast<int>(kConfidenceCapacity) &&
                  stamps[last] - stamps[last - k] < kConfidenceWindowMsec;
       ++k) {
    sum += FirstElementAsFloat(internal_series_(INT_OUTPUT_CONFIDENCE, last - k));
    ++count;
  }
  return sum / static_cast<float>(count);
}

bool DynamicTracker::ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) {
  try {
    // A batch run stores what `out` holds even on false; an ended track reports nothing.
    const bool tracked = TrackFrame(series, position, out);
    if (!tracked) out.clear();
    return tracked;
  } catch (...) {
    // The private series lacks this frame's box and confidence, which the next frames would read.
    ResetTracker();
    throw;
  }
}

bool DynamicTracker::TrackFrame(const TimeSeries& series, int position, MapKeyMat& out) {
  internal_series_.Append(series.timestamps().at(position));
  const cv::Mat frame = series(in_gray_, position);
  const cv::Point2f centre = RotationCentre(frame.size());
  const float roll_before = roll_;
  // The chain sees the frame upright; the caller's frame is never written. A turn by 0 degrees is
  // the identity, pixel for pixel, so an upright face shares the caller's pixels.
  cv::Mat gray = roll_before == 0 ? frame : Turn(frame, centre, roll_before);
  internal_series_.AppendFeature(INT_INPUT_GRAY_FRAME, gray);
  const int last = internal_series_.LastIndex();
  internal_series_.AppendFeature(
      INT_INPUT_BBOX, needs_detection_ ? series(in_bbox_, position)
                                       : internal_series_(INT_OUTPUT_PRED_BBOX, last - 1));
  RunChain();

  MatF points = FloatRow(Newest(INT_OUTPUT_PRED_PT));
  const MatF all_points = ApplyPointRotation(points, Rotation(centre, -roll_before));

  const float step = EstimateRoll();
  if (std::isnan(step)) {
    ResetTracker();
    return false;
  }
  if (std::abs(step) > kRollStep) {
    roll_ += step;
    if (gray.data == frame.data) {
      // Still the caller's pixels: the stored frame becomes a turned copy.
      gray = Turn(gray, centre, step);
      internal_series_.RemoveLastTimeStampFeature(INT_INPUT_GRAY_FRAME);
      internal_series_.AppendFeature(INT_INPUT_GRAY_FRAME, gray);
    } else {
      Turn(gray, centre, step).copyTo(gray);  // into the stored frame's pixels
    }
    points = ApplyPointRotation(points, Rotation(centre, step));
  }

  MatF box = FloatRow(bbox_mapper_->ProcessSequence(points));
  if (box.total() != 4) {
    TAVLIX_THROW(RuntimeError, "The bounding box mapper gave ", static_cast<int>(box.total()),
                 " values, not a box");
  }
  const cv::Mat crop = LeftTheFrame(box, gray.size()) ? cv::Mat() : FaceCrop(gray, box);
  if (crop.empty()) {
    ResetTracker();
    return false;
  }

  MapKeyMat scored;
  fd_scorer_.ApplyOneElement(crop, scored);  // the score counts whether or not the window passed
  const auto score = scored.find(INT_OUTPUT_FD_CONFIDENCE);
  if (score == scored.end()) TAVLIX_THROW(RuntimeError, "The face-likeness scorer gave no score");
  const float fd = FirstElementAsFloat(score->second);
  const float lr = FirstElementAsFloat(Newest(kChainConfidence));
  pose_->ApplyLastElement(internal_series_);
  const MatF angles = FloatRow(Newest(kPoseAngles));
  if (angles.total() < 3) TAVLIX_THROW(RuntimeError, "The head pose gave fewer than 3 angles");

  if (!out_confidence_fd_.empty()) out[out_confidence_fd_] = Scalar(fd);
  if (!out_confidence_lr_.empty()) out[out_confidence_lr_] = Scalar(lr);
  if (!out_confidence_angle_.empty()) out[out_confidence_angle_] = Scalar(angles(0));

  internal_series_.RemoveLastTimeStampFeature(INT_OUTPUT_PRED_BBOX);
  internal_series_.AppendFeature(INT_OUTPUT_PRED_BBOX, box);
  const auto confidence = static_cast<float>(fd * kScoreWeight + kOffset - lr * kChainWeight +
                                             std::abs(angles(1)) * kYawWeight);
  internal_series_.AppendFeature(INT_OUTPUT_CONFIDENCE, Scalar(confidence));
  const float mean = MeanConfidence();
  out[out_confidence_] = Scalar(mean);
  // Negated, so that a confidence that is not a number ends the track.
  if (!(mean >= th_confidence_) || !(confidence >= th_confidence_low_)) {
    ResetTracker();
    return false;
  }

  WriteOutputs(all_points, angles, roll_before, centre, box, out);
  needs_detection_ = false;
  return true;
}

void DynamicTracker::WriteOutputs(const MatF& all_points, const MatF& angles, float roll_before,
                                  const cv::Point2f& centre, MatF& box, MapKeyMat& out) const {
  if (!out_src_warp_.empty()) out[out_src_warp_] = Newest(OUTPUT_SRC_WARP);
  if (!out_dest_warp_.empty()) out[out_dest_warp_] = Newest(OUTPUT_DEST_WARP);
  if (!out_mat_rot_.empty()) out[out_mat_rot_] = Newest(kPoseRotMat);
  if (!out_rotation_.empty()) {
    // The roll the frame was turned by before the chain saw it; Pose3D's roll is that of the
    // upright face the chain found, step included.
    MatF rotation = angles.clone();
    rotation(0) += roll_before;
    out[out_rotation_] = rotation;
  }
  out[out_all_points_] = all_points;
  const std::pair<const std::string&, int> named[] = {
      {out_eye_outer_r_, kEyeOuterRColumn},
      {out_eye_outer_l_, kEyeOuterLColumn},
      {out_mouth_center_top_, kMouthCenterTopColumn}};
  for (const auto& [name, column] : named) {
    if (!name.empty()) out[name] = all_points.colRange(column, column + 2).clone();
  }
  if (!out_bbox_.empty()) {
    if (version_ == 1) {
      // Version 1 moves the chain's own box, by the roll before the update: the next frame starts
      // from the moved box, which its models were trained with.
      ApplyRectRotation(box, Rotation(centre, -roll_before));
      out[out_bbox_] = box;
    } else {
      MatF moved = box.clone();
      ApplyRectRotation(moved, Rotation(centre, -roll_));
      out[out_bbox_] = moved;
    }
  }
  if (!out_roll_.empty()) out[out_roll_] = Scalar(roll_);
}

}  // namespace tavlix
