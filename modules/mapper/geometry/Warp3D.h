// Frontalises the face of one frame by a piecewise-affine warp. The face is cropped to the box of
// the source points (the face as seen) and every triangle of a fixed triangulation is mapped, with
// its own affine transform, from its source position to its destination position (the same points
// with the head rotation undone). The output is an 8-bit gray image of "frame_width" x
// "frame_height"; pixels that no triangle covers are 0.
//
//   {"type": "Warp3D",
//    "params": {"triang_config_path": "face_triangles.txt", "frame_width": 96,
//               "frame_height": 96, "symmetry_fix_threshold": 1.8, "with_symmetry_fix": true},
//    "io": {"input": {"input_frame": "gray_frames", "src_points": "src_warp",
//                     "dest_points": "dest_warp"},
//           "output": "face_3d"}}
//
// Points: 1 x 3N float rows of (x, y, z), in frame pixels for the source; z is not used. The
// destination shape is turned over vertically (y grows upwards in it), so a head model whose y
// axis points up gives an upright face.
//
// Symmetry fix: a triangle whose destination area over its source area exceeds the threshold (the
// far side of a turned head) takes the mirrored texture of its partner, the triangle half a list
// further on (the layout that Triangulation::ComputeFaceConfig makes). With fewer than 16 such
// triangles each is blended in: nothing of the mirror at its edge, 40 percent at its centre. With
// 16 or more, the whole half of the face on the side where they lie is replaced, unblended.
//
// All keys are required; a missing one raises the property tree's error. The triangle list is read
// from the archive (see utils/triangulation.h) at construction; with the symmetry fix it must hold
// whole mirrored pairs, and every call needs points for every index it uses (ConfigurationError).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class Warp3D : public StaticMapperOneOutput {
 public:
  inline static const std::string PARAM_TRIANG_CONFIG_PATH = "triang_config_path";
  inline static const std::string PARAM_WIDTH = "frame_width";
  inline static const std::string PARAM_HEIGHT = "frame_height";
  inline static const std::string PARAM_SYM_FIXT = "symmetry_fix_threshold";
  inline static const std::string PARAM_WITH_SYM_FIX = "with_symmetry_fix";
  inline static const std::string INPUT_FRAME = "input_frame";
  inline static const std::string INPUT_SRCPOINTS = "src_points";
  inline static const std::string INPUT_DSTPOINTS = "dest_points";

  // From this many triangles over the threshold on, the fix replaces a whole half of the face.
  static constexpr int kWholeHalfBadTriangles = 16;
  // The share of the mirrored texture at a blended triangle's innermost pixels.
  static constexpr float kMaxBlendWeight = 0.4f;

  explicit Warp3D(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // The three input names; any other input key: ConfigurationError "Unexpected input key(s) found
  // in Warp3D initialization: <keys joined by ','>".
  void SetInput(const PTree& io) override;
  // The frontal face. A missing frame or point set raises RuntimeError.
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

  // ReadTriangleArchive of utils/triangulation.h.
  static VecI ReadArchiveTriang(const std::string& path);

  // Moves the destination shape (N x 2) to the origin of its box, x and y rounded, and turns it
  // over: y becomes box height - y.
  static void GetFrontalFace(MatF& dest);
  // Blends the mirrored patch `after` into `before` (both the region of the box of `tri`, 8-bit)
  // within the triangle: `after` is first shifted to the mean of `before` (wrapping modulo 256),
  // then weighted by kMaxBlendWeight * layer / innermost layer, the layers being peeled from the
  // triangle's edge inwards. A triangle that is all edge keeps `before`. Changes `after`.
  static cv::Mat ComputeTriangW(const cv::Point2f tri[3], cv::Mat& before, cv::Mat& after);

 private:
  cv::Mat WarpFace(MatF& src, MatF& dest);
  // Crops `frame_` to the box of `src` into `face_` (resized to the output size) and scales both
  // shapes into that image.
  void ScaleFaceRoi(MatF& src, MatF& dest);
  cv::Mat Frame3DWarping(const MatF& src, const MatF& dest);
  // Draws the texture of `face_` under triangle `src` into triangle `dest` of `out`, which is
  // created black on the first call.
  void TriangleWarping(cv::Point2f src[3], const cv::Point2f dest[3], cv::Mat& out) const;
  // `bad`: list positions of the triangles over the threshold.
  void SymmtryFix(VecI bad, cv::Mat out, const MatF& src, const MatF& dest) const;

  VecI triangles_;
  int frame_width_;
  int frame_height_;
  float symmetry_fix_threshold_;
  bool with_symmetry_fix_;
  std::string input_frame_;
  std::string src_points_;
  std::string dest_points_;
  // Working storage of one call; every call replaces them, so copies may share them.
  cv::Mat frame_;
  cv::Mat face_;
  MatF src_;
  MatF dest_;
};

// Half the base p0-p1 times the length of the median to p2: not the true area, but what the
// trained thresholds were set against.
float ComputeTriangArea(const cv::Point2f (&p)[3]);
// The three points as a 3 x 2 matrix.
MatF ArrPoint2MatF(const cv::Point2f* p);
// The point as a 1 x 2 matrix (x, y).
MatF Point2MatF(const cv::Point2f& p);
// The first channel of `mask` (8-bit) at (row, col) is 255.
bool IsMasked(const cv::Mat& mask, int row, int col);
// How many of the eight neighbours of (row, col) lie outside the shape of the masked pixels:
// unmasked, beyond the mask, or already peeled off (`dist` 0 or more; `dist` has the mask's size,
// or is empty while nothing is peeled; another size raises RuntimeError). A pixel of the shape with
// two or more lies on its boundary, which is what ComputeTriangW peels layer by layer.
float Pixel8NeighDist(const cv::Mat& mask, const MatF& dist, int row, int col);
// The Euclidean distance between a and b.
float EuclidDist(const cv::Point2f& a, const cv::Point2f& b);

// Helpers of the same family that the warp itself does not call: shading the triangles of a
// face by planes of intensity, and finding the face pixels nearest to points off the face.
// Triangles are the whole consecutive triples of a point list; a last partial triple is ignored.

// The three vertices in order.
std::vector<cv::Point2f> GenTriangVerticies(const cv::Point2f (&tri)[3]);
// The values of the 8-bit `image` (its first channel) at the three vertices of every triangle of
// `points`, coordinates truncated towards zero: 3 rows, a column per triangle. A vertex outside
// the image raises RuntimeError.
MatF VertexPixelVals(cv::Mat& image, const std::vector<cv::Point2f>& points);
// plane[0] x p.x + plane[1] x p.y + plane[2]: a plane of EstimateAffineParams at p. A plane of
// fewer than three values raises RuntimeError.
float EvalPixelValue(const MatF& plane, cv::Point_<int> p);
// Per triangle k of `points`, the 3 x 1 float parameters (a, b, c) of the plane a x + b y + c that
// takes the values of column k of `values` (rows 0 to 2) at its vertices: the inverse, by singular
// value decomposition, of the 3 x 3 matrix of rows [x, y, 1], times that column (the least-squares
// plane of a degenerate triangle). `values` with fewer than 3 rows or fewer columns than there are
// triangles raises RuntimeError.
std::vector<cv::Mat> EstimateAffineParams(const MatF& values,
                                          const std::vector<cv::Point2f>& points);
// The mean of the 8-bit `image` over the pixels of the box of `tri` (GetRoiRect), grown by one
// pixel on each side within the image, at which the first channel of `mask` is 255; 0 when there
// is none. A mask of another size than the image raises RuntimeError.
float TriangMeanIntensity(const cv::Mat& mask, const cv::Mat& image, const cv::Point2f tri[3]);
// For every vertex, the pixel (x = column, y = row) whose first mask channel is 255 nearest to it
// in city-block distance |dx| + |dy|, the first of a row-by-row scan among equals; a vertex with no
// such pixel closer than kMaxBoundarySearch gets (-1, -1). `nearest` is replaced.
inline constexpr float kMaxBoundarySearch = 1000.0f;
void FindInteriorBoundryPixels(const cv::Mat& mask, const std::vector<cv::Point2f>& vertices,
                               std::vector<cv::Point2f>& nearest);

}  // namespace tavlix
