#include "mapper/tracking/Pose3D.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/calib3d.hpp>

#include "core/base/param_readers.h"
#include "utils/errors.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

constexpr double kDegreesPerRadian = 57.29577951308232;
constexpr int kMaxIterations = 20;
// The refinement stops when the residual norm (pixels) changes by less than this; the first norm
// is compared with kInitialNorm.
constexpr float kStopChange = 0.01f;
constexpr float kInitialNorm = 1000.0f;
// Rows of the warp sets that come from the fitted model as they are; the others but 37..40 take
// their x and y from the tracked landmarks.
constexpr int kModelWarpRows[] = {0, 1, 3, 4, 34, 35, 36};

// Column means of an r x c matrix, 1 x c.
MatF ColumnMeans(const MatF& m) {
  MatF means;
  cv::reduce(m, means, 0, cv::REDUCE_AVG);
  return means;
}

// `m` minus the row `offset` in every row, as a new matrix.
MatF MinusRow(const MatF& m, const MatF& offset) { return MatF(m - cv::repeat(offset, m.rows, 1)); }

MatF RotationMatrix(const MatF& rotvec) {
  MatF rotation;
  cv::Rodrigues(rotvec, rotation);
  return rotation;
}

// One entry of the jaw choice: moves `chosen` to the candidate of `list` lying furthest along
// `outwards`, comparing each with the current choice; a tie keeps the earlier one.
bool MoveOutwards(const MatF& projected, const VecI& list, cv::Point2f outwards, int& chosen) {
  bool changed = false;
  for (int i = chosen + 1; i < static_cast<int>(list.size()); ++i) {
    const int candidate = list.at(i);
    const int current = list.at(chosen);
    const cv::Point2f d(projected(candidate, 0) - projected(current, 0),
                        projected(candidate, 1) - projected(current, 1));
    if (d.x * outwards.x + d.y * outwards.y > 0) {
      chosen = i;
      changed = true;
    }
  }
  return changed;
}

// Puts the chosen contour points (and their basis rows) in the places of jaw corners 0, 1, 3, 4.
void SubstituteJawPoints(const VecI& choice, MatF& model, MatF& basis) {
  const std::pair<int, int> places[] = {{0, Pose3D::top_jaw_r.at(choice.at(0))},
                                        {1, Pose3D::bm_jaw_r.at(choice.at(2))},
                                        {3, Pose3D::bm_jaw_l.at(choice.at(3))},
                                        {4, Pose3D::top_jaw_l.at(choice.at(1))}};
  for (const auto& [row, source] : places) {
    if (row == source) continue;
    model.row(source).copyTo(model.row(row));
    basis.rowRange(3 * source, 3 * source + 3).copyTo(basis.rowRange(3 * row, 3 * row + 3));
  }
}

// The model's offsets for the coefficients: basis * coeffs over the first `rows` basis rows.
MatF ShapeOffsets(const MatF& basis, const MatF& coeffs, int rows) {
  MatF offsets = MatF::zeros(rows, 1);
  for (int i = 0; i < basis.cols; ++i) offsets += coeffs(i) * basis.col(i).rowRange(0, rows);
  return offsets;
}

// Step 4, without a basis: the centred model points 0..min(n, 37) - 1 in the image.
MatF PlaceModel(const MatF& model, const MatF& rotation, float scale, const MatF& centre) {
  const int rows = std::min(model.rows, Pose3D::kOutputPoints);
  MatF placed = scale * (model.rowRange(0, rows) * rotation.t());
  placed.col(0) += centre(0);
  placed.col(1) += centre(1);
  return placed;
}

// src_warp: the fitted model where the landmarks are not trusted (jaw corners, forehead) or absent
// (rows 37..40: model points 40, 50, 55, 45), elsewhere the tracked x and y with the model's depth.
MatF BuildWarpPoints(const MatF& fitted, const MatF& points) {
  MatF warp = MatF::zeros(Pose3D::kWarpPoints, 3);
  for (int i = 2; i < Pose3D::kLandmarks; ++i) {
    warp(i, 0) = points(i, 0);
    warp(i, 1) = points(i, 1);
    warp(i, 2) = fitted(i, 2);
  }
  for (const int i : kModelWarpRows) fitted.row(i).copyTo(warp.row(i));
  const int contour[] = {Pose3D::top_jaw_r[3], Pose3D::bm_jaw_r[3], Pose3D::bm_jaw_l[3],
                         Pose3D::top_jaw_l[3]};
  for (int k = 0; k < 4; ++k) fitted.row(contour[k]).copyTo(warp.row(37 + k));
  return warp;
}

// Degrees, from the arc functions in single precision. asin's argument is clamped: rounding can
// put it a hair beyond 1 at a quarter-turn roll.
MatF Angles(const MatF& rotation) {
  const float roll = std::asin(std::clamp(rotation(1, 0), -1.0f, 1.0f));
  const float yaw = std::atan2(-rotation(2, 0), rotation(0, 0));
  const float pitch = std::atan(rotation(1, 2) / rotation(1, 1));
  return (MatF(1, 3) << static_cast<float>(roll * kDegreesPerRadian),
          static_cast<float>(yaw * kDegreesPerRadian),
          static_cast<float>(pitch * kDegreesPerRadian));
}

}  // namespace

// The flags come first, although nothing of them is checked before the model is read: every
// load, in the constructor or later through Mapper::Load, derives the fitting matrices anew.
Pose3D::Pose3D(const MapperParams& params)
    : change_points_(params.get<bool>(PARAM_CHANGE_POINTS, false)),
      components_(std::max(params.get<int>(PARAM_NB_PCA_COMP, 0), 0)),
      use_pca_(components_ >= 1) {
  Load(params.get<BoostPath>(PARAM_PATH));
  RejectKeysOutside<ConfigurationError>(params,
                                        {PARAM_PATH, PARAM_CHANGE_POINTS, PARAM_NB_PCA_COMP},
                                        "Unexpected key(s) in Pose3D initialization: ");
}

void Pose3D::LoadModel(InputArchive& archive) {
  MatF model;
  MatF basis;
  archive >> model >> basis;
  // A copy, not a view: a cut basis is saved as it stands, and a saved matrix must be continuous.
  // Too few columns: the matrix library's range error.
  if (use_pca_) basis = basis.colRange(0, components_).clone();
  CheckModel(model, basis);
  const int m = std::min(model.rows, kLandmarks);
  MatF centred = MinusRow(model, ColumnMeans(model.rowRange(0, m)));
  // Points near the float range centre to infinities, which stall the decomposition as well.
  if (!cv::checkRange(centred)) {
    TAVLIX_THROW(RuntimeError, "3-D face model: the points are too large to centre");
  }
  MatF pinv;
  cv::invert(MatF(centred.rowRange(0, m).t()), pinv, cv::DECOMP_SVD);
  pinv_ = pinv;
  model_centred_ = centred;
  pca_basis_ = basis;
  model_ = model;
}

void Pose3D::SaveModel(OutputArchive& archive) const { archive << model_ << pca_basis_; }

void Pose3D::CheckModel(const MatF& model, const MatF& basis) const {
  const int n = model.rows;
  if (model.empty() || model.cols != 3) {
    TAVLIX_THROW(RuntimeError, "3-D face model: the points must be n x 3, not ", n, " x ",
                 model.cols);
  }
  if (change_points_ && n < kPointsForJawChoice) {
    TAVLIX_THROW(RuntimeError, "3-D face model: ", PARAM_CHANGE_POINTS, " needs at least ",
                 kPointsForJawChoice, " points, the model has ", n);
  }
  // A model may come without a basis; one it has must hold three rows per point.
  if (!basis.empty() && basis.rows != 3 * n) {
    TAVLIX_THROW(RuntimeError, "3-D face model: the shape basis must have ", 3 * n, " rows, not ",
                 basis.rows);
  }
  // A value that is not finite would stall the decomposition that inverts the model.
  if (!cv::checkRange(model) || !cv::checkRange(basis)) {
    TAVLIX_THROW(RuntimeError, "3-D face model: the points and the shape basis must be finite");
  }
  if (use_pca_ && n < kPointsForRefinement) {
    TAVLIX_THROW(RuntimeError, "3-D face model: ", PARAM_NB_PCA_COMP, " needs at least ",
                 kPointsForRefinement, " points, the model has ", n);
  }
}

std::shared_ptr<Mapper> Pose3D::CloneShared() { return std::make_shared<Pose3D>(*this); }

void Pose3D::SetOutput(const PTree& io) {
  const std::string prefix = KEY_OUTPUT + ".";
  out_model_ = io.get<std::string>(prefix + OUTPUT_MODEL);
  out_rotation_ = io.get<std::string>(prefix + OUTPUT_ROTATION);
  out_rot_mat_.reset();
  if (const auto name = io.get_optional<std::string>(prefix + OUTPUT_ROT_MAT)) out_rot_mat_ = *name;
  out_src_warp_.clear();
  out_dest_warp_.clear();
  if (use_pca_) {
    out_src_warp_ = io.get<std::string>(prefix + OUTPUT_SRC_WARP, "");
    out_dest_warp_ = io.get<std::string>(prefix + OUTPUT_DEST_WARP, "");
  }
}

bool Pose3D::ApplyOneElement(const cv::Mat& landmarks, MapKeyMat& out) {
  MatF row;
  landmarks.convertTo(row, CV_32F);  // a copy: the input shares the series' pixels
  const int values = static_cast<int>(row.total()) * row.channels();
  // Fewer than one point would reach the matrix library as an empty matrix, which it does not
  // refuse but crashes on; any other wrong count fails in the first product.
  if (values < 2) TAVLIX_THROW(RuntimeError, "Pose3D: no landmark point in the input");
  const MatF points = row.reshape(1, values / 2);
  const MatF centre = ColumnMeans(points);

  float scale = 0;
  MatF rotation = POS(MinusRow(points, centre), pinv_, scale);
  VecI choice;
  if (change_points_) {
    choice.assign(5, 0);
    SelectPoints(model_centred_, rotation, choice);
  }
  MatF fitted;
  MatF src_warp;
  MatF dest_warp;
  if (use_pca_) {
    fitted = OptimizeInternal(points, model_centred_, pca_basis_, scale, rotation, choice, src_warp,
                              dest_warp);
  } else {
    fitted = PlaceModel(model_centred_, rotation, scale, centre);
  }

  if (!out_model_.empty()) out[out_model_] = Flaten3D(fitted).reshape(1, 1);
  if (!out_rotation_.empty()) out[out_rotation_] = Angles(rotation);
  if (out_rot_mat_) out[*out_rot_mat_] = rotation;
  if (use_pca_ && !out_src_warp_.empty()) out[out_src_warp_] = src_warp.reshape(1, 1);
  if (use_pca_ && !out_dest_warp_.empty()) out[out_dest_warp_] = dest_warp.reshape(1, 1);
  return true;
}

MatF Pose3D::POS(const MatF& points, const MatF& pinv, float& scale) {
  const MatF a = points.col(0).t() * pinv;
  const MatF b = points.col(1).t() * pinv;
  const auto na = static_cast<float>(cv::norm(a));
  const auto nb = static_cast<float>(cv::norm(b));
  scale = (na + nb) * 0.5f;
  const MatF r1 = a / na;
  MatF r3 = r1.cross(MatF(b / nb));
  r3 = r3 / cv::norm(r3);
  const MatF r2 = r3.cross(r1);
  MatF rotation(3, 3);
  r1.copyTo(rotation.row(0));
  r2.copyTo(rotation.row(1));
  r3.copyTo(rotation.row(2));
  return rotation;
}

bool Pose3D::SelectPoints(const MatF& model, const MatF& rotation, VecI& choice) {
  const MatF projected = model * rotation.t();
  const auto point = [&projected](int k) { return cv::Point2f(projected(k, 0), projected(k, 1)); };
  const cv::Point2f upper = point(4) - point(0);
  const cv::Point2f lower = point(3) - point(1);
  bool changed = MoveOutwards(projected, top_jaw_r, -upper, choice.at(0));
  changed = MoveOutwards(projected, top_jaw_l, upper, choice.at(1)) || changed;
  changed = MoveOutwards(projected, bm_jaw_r, -lower, choice.at(2)) || changed;
  changed = MoveOutwards(projected, bm_jaw_l, lower, choice.at(3)) || changed;
  return !changed;
}

MatF Pose3D::OptimizeInternal(const MatF& points, const MatF& model, const MatF& basis,
                              float& scale, MatF& rotation, const VecI& choice, MatF& src_warp,
                              MatF& dest_warp) {
  MatF model_jaw = model.clone();
  MatF basis_jaw = basis.clone();
  if (!choice.empty()) SubstituteJawPoints(choice, model_jaw, basis_jaw);
  const int coords = 3 * kLandmarks;
  const MatF basis34 = basis_jaw.rowRange(0, coords);
  const MatF shape34 = model_jaw.reshape(1, 3 * model_jaw.rows).rowRange(0, coords);
  const int components = basis34.cols;
  MatF translation = ColumnMeans(points);
  MatF coeffs = MatF::zeros(components, 1);
  MatF rotvec;
  cv::Rodrigues(rotation, rotvec);

  // The rotation is not among the updates, but it is counted as three of the variables.
  if (points.rows < components + 6) {
    TAVLIX_THROW(RuntimeError, "Number of variables (", components + 6,
                 ") must be smaller than or equal to the total number of tracker points (",
                 points.rows, ")");
  }

  float previous = kInitialNorm;
  for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
    MatF estimate;
    FunctionEst(shape34, basis34, coeffs, scale, rotvec, translation, estimate);
    const MatF residual = CalculateResidual(estimate, points);
    const auto norm = static_cast<float>(cv::norm(residual));
    if (std::abs(norm - previous) < kStopChange) break;
    const MatF jacobian = CalculateJacobian(shape34, basis34, coeffs, scale, rotvec);
    MatF normal_inverse;
    cv::invert(MatF(jacobian.t() * jacobian), normal_inverse, cv::DECOMP_LU);
    const MatF delta = normal_inverse * jacobian.t() * residual;
    coeffs += delta.rowRange(0, components);
    scale += delta(components);
    translation(0) += delta(components + 1);
    translation(1) += delta(components + 2);
    previous = norm;
  }

  // The full model as passed in, without the jaw substitution.
  const MatF model_flat = model.clone().reshape(1, 3 * model.rows);
  MatF fitted;
  FunctionEst(model_flat, basis, coeffs, scale, rotvec, translation, fitted);
  rotation = RotationMatrix(rotvec);
  const MatF inverse = RotationMatrix(MatF(-rotvec));

  src_warp = BuildWarpPoints(fitted, points);
  const MatF pivot = (MatF(1, 3) << translation(0), translation(1), 0.0f);
  const MatF unrotated = MinusRow(src_warp, pivot) * inverse.t();
  dest_warp = MatF(unrotated + cv::repeat(pivot, unrotated.rows, 1));
  return fitted.rowRange(0, kOutputPoints).clone();
}

void FunctionEst(const MatF& shape, const MatF& basis, const MatF& coeffs, float scale,
                 const MatF& rotvec, const MatF& translation, MatF& estimate) {
  const MatF moved = shape + ShapeOffsets(basis, coeffs, shape.rows);
  const MatF points = moved.reshape(1, shape.rows / 3);
  estimate = MatF(scale * (points * RotationMatrix(rotvec).t()));
  estimate.col(0) += translation(0);
  estimate.col(1) += translation(1);
}

MatF CalculateJacobian(const MatF& shape, const MatF& basis, const MatF& coeffs, float scale,
                       const MatF& rotvec) {
  const int m = shape.rows / 3;
  const int components = basis.cols;
  const MatF rotation_t = RotationMatrix(rotvec).t();
  MatF jacobian = MatF::zeros(2 * m, components + 3);
  for (int i = 0; i < components; ++i) {
    const MatF mode = basis.col(i).rowRange(0, 3 * m).clone().reshape(1, m);
    Flaten3D(scale * (mode * rotation_t)).copyTo(jacobian.col(i));
  }
  // The scale's column: the shape about the base model's centroid, without the scale.
  const MatF moved = MatF(shape + ShapeOffsets(basis, coeffs, shape.rows)).reshape(1, m);
  const MatF centroid = ColumnMeans(shape.reshape(1, m));
  Flaten3D(MinusRow(moved, centroid) * rotation_t).copyTo(jacobian.col(components));
  for (int k = 0; k < m; ++k) {
    jacobian(2 * k, components + 1) = 1;
    jacobian(2 * k + 1, components + 2) = 1;
  }
  return jacobian;
}

MatF CalculateResidual(const MatF& estimate, const MatF& points) {
  return Flaten3D(MatF(points - estimate.colRange(0, 2)));
}

MatF Flaten3D(const MatF& points) {
  return points.colRange(0, 2).clone().reshape(1, 2 * points.rows);
}

}  // namespace tavlix
