// Fits a 3-D face model to the 34 landmarks of one face and reports the head pose: the angles, the
// model points placed in the image and, with a shape basis, the two point sets from which the
// piecewise-affine warp frontalises the face.
//
//   {"type": "Pose3D",
//    "params": {"model_path": "face_model_3d.bin", "change_points": true, "nb_pca_components": 8},
//    "io": {"input": "pt_prediction_all",
//           "output": {"model": "model", "rotation": "angles", "mat_rot": "rot_mat",
//                      "src_warp": "src_warp", "dest_warp": "dest_warp"}}}
//
// The fit, per frame:
//   1. POS: rotation and scale under scaled orthographic projection from model points 0..33;
//   2. with "change_points": for each jaw corner (landmarks 0, 1, 3, 4), the model point of the
//      jaw contour (38..57) that lies on the outline of the face in that pose;
//   3. with "nb_pca_components" >= 1: Gauss-Newton on the shape coefficients, the scale and the
//      image translation, the rotation held fixed; then the warp point sets.
//
// Outputs (a name that is empty or absent is not written; "mat_rot", "src_warp" and "dest_warp"
// are optional, the last two read only with a shape basis):
//   "model"     1 x 74 float: x, y of model points 0..36 in pixels (1 x 2n for a model of n < 37
//               points without a basis)
//   "rotation"  1 x 3 float, degrees: roll = asin(R10), yaw = atan2(-R20, R00), pitch =
//               atan(R12 / R11). These read the same whether the model's y axis points down like
//               the image's or up, where a frontal face has R near diag(1, -1, -1).
//   "mat_rot"   3 x 3 float rotation R: image (x, y, depth) = scale * R * model point + offset
//   "src_warp"  1 x 123 float: 41 points x, y, z in the image (see BuildWarpPoints)
//   "dest_warp" 1 x 123 float: the same 41 points with the head rotation undone
//
// Model file: two MatF records, the n x 3 model points, then the 3n x K shape basis (row 3k + j is
// coordinate j of point k per unit coefficient; K may be 0 when no refinement is used).
//
// The object is shared by every face on every thread: nothing is written after construction, and
// each call works on its own matrices.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class Pose3D : public StaticMapperOneInput {
 public:
  inline static const std::string PARAM_PATH = "model_path";
  inline static const std::string PARAM_CHANGE_POINTS = "change_points";
  inline static const std::string PARAM_NB_PCA_COMP = "nb_pca_components";

  inline static const std::string OUTPUT_MODEL = "model";
  inline static const std::string OUTPUT_ROTATION = "rotation";
  inline static const std::string OUTPUT_ROT_MAT = "mat_rot";
  inline static const std::string OUTPUT_SRC_WARP = "src_warp";
  inline static const std::string OUTPUT_DEST_WARP = "dest_warp";

  // Landmarks of the tracker's layout, of which the model's first points are the twins.
  static constexpr int kLandmarks = 34;
  // Model points written to "model", and points of the warp sets.
  static constexpr int kOutputPoints = 37;
  static constexpr int kWarpPoints = 41;
  // Smallest models that the jaw choice and the refinement can index.
  static constexpr int kPointsForJawChoice = 58;
  static constexpr int kPointsForRefinement = 56;

  // Each list: the landmark of a jaw corner, then the model points that may stand for it.
  inline static const VecI top_jaw_r = {0, 38, 39, 40, 41, 42};
  inline static const VecI top_jaw_l = {4, 47, 46, 45, 44, 43};
  inline static const VecI bm_jaw_r = {1, 48, 49, 50, 51, 52};
  inline static const VecI bm_jaw_l = {3, 57, 56, 55, 54, 53};

  // Reads "model_path" (required; the property tree's error when absent) and loads the model,
  // then "change_points" and "nb_pca_components" (false and 0 when absent or not of their kind).
  // A basis with fewer columns than asked raises the matrix library's range error; a model too
  // small for what is asked raises RuntimeError; other keys raise ConfigurationError.
  explicit Pose3D(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  void SaveModel(OutputArchive& archive) const override;
  // Reads the two records, checks them and derives the fitting matrices; on an error the mapper
  // keeps the model it had.
  void LoadModel(InputArchive& archive) override;
  // "model" and "rotation" are required (the property tree's error when absent).
  void SetOutput(const PTree& io) override;
  // `landmarks`: 1 x 2N, x0, y0, x1, y1, ... with N = min(n, 34) (34 with a basis); another count
  // raises the matrix library's error. True whenever it does not throw.
  bool ApplyOneElement(const cv::Mat& landmarks, MapKeyMat& out) override;

  // Rotation (rows r1, r2, r3) and scale of centred image points (N x 2) against the model's
  // pseudo-inverse (N x 3).
  static MatF POS(const MatF& points, const MatF& pinv, float& scale);
  // Moves each entry of `choice` (five entries; 0..3 index top_jaw_r, top_jaw_l, bm_jaw_r,
  // bm_jaw_l) to the candidate lying furthest outwards in the pose `rotation`. True when nothing
  // changed.
  static bool SelectPoints(const MatF& model, const MatF& rotation, VecI& choice);
  // The refinement; returns model points 0..36 in the image (37 x 3) and fills the warp sets
  // (41 x 3 each). `rotation` comes back through the rotation vector it was held as.
  static MatF OptimizeInternal(const MatF& points, const MatF& model, const MatF& basis,
                               float& scale, MatF& rotation, const VecI& choice, MatF& src_warp,
                               MatF& dest_warp);

 private:
  // Refuses a model that the configured steps would index beyond its end, or whose basis has
  // other than three rows per point.
  void CheckModel(const MatF& model, const MatF& basis) const;

  MatF pinv_;
  MatF model_centred_;
  MatF pca_basis_;
  MatF model_;
  std::string out_rotation_;
  std::string out_model_;
  std::string out_src_warp_;
  std::string out_dest_warp_;
  std::optional<std::string> out_rot_mat_;
  bool change_points_ = false;
  int components_ = 0;  // columns of the basis kept; 0: no refinement
  bool use_pca_ = false;
};

// The Gauss-Newton pieces of the refinement, for m points, K coefficients, rotation vector r:
// `estimate` (m x 3) = scale * (shape + basis * coeffs, as m x 3) * R(r)^T, plus the translation
// (1 x 2) on x and y. `shape` is the 3m x 1 flattened model (x, y, z per point), `basis` 3m x K.
void FunctionEst(const MatF& shape, const MatF& basis, const MatF& coeffs, float scale,
                 const MatF& rotvec, const MatF& translation, MatF& estimate);
// 2m x (K + 3), rows dx0, dy0, dx1, ...: the coefficients, the scale, the translation x and y.
MatF CalculateJacobian(const MatF& shape, const MatF& basis, const MatF& coeffs, float scale,
                       const MatF& rotvec);
// points (m x 2) minus the estimate's x and y, as 2m x 1 interleaved.
MatF CalculateResidual(const MatF& estimate, const MatF& points);
// Columns 0 and 1 of an m x 3 matrix as one 2m x 1 column, x and y interleaved.
MatF Flaten3D(const MatF& points);

}  // namespace tavlix
