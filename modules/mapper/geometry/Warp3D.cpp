/*
 * Warps a face piecewise, triangle by triangle, from its tracked points onto a second set of
 * points, and can repair stretched triangles with texture from their mirror partners.
 * ApplyOneElement loads a gray frame and both point sets into members, then WarpFace flips the
 * destination, scales both sets to the output size and draws the triangles. The steps depend on
 * that order, since each edits the point matrices in place for the next. Triangles are named by
 * the position of their first vertex index in triangles_, so these positions go up in threes.
 */
#include "mapper/geometry/Warp3D.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "core/series/TimeSeries.h"
#include "mapper/geometry/warp_support.h"
#include "utils/BoundingBox.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"
#include "utils/triangulation.h"

namespace tavlix {
namespace {

// A triangle's source region grows by this much before its texture is warped, so that the
// bilinear samples at its edges have their neighbours; the origin moves back by kRegionShift.
constexpr int kRegionGrowth = 10;
constexpr int kRegionShift = 3;

int Round(float v) { return static_cast<int>(std::lrint(v)); }

// FromPoints receives one row x0 y0 x1 y1 and so on; reshaping to a single row needs continuous
// data, hence the clone for other matrices.
BoundingBox BoxOf(const MatF& points) {
  const MatF flat = points.isContinuous() ? points : MatF(points.clone());
  return BoundingBox::FromPoints(flat.reshape(1, 1));
}

BoundingBox BoxOf(const cv::Point2f tri[3]) { return BoxOf(ArrPoint2MatF(tri)); }

// The N x 2 (x, y) columns of a 1 x 3N row of (x, y, z) triples, as a new matrix.
MatF PlanePoints(const cv::Mat& sample) {
  MatF points;
  sample.convertTo(points, CV_32F);
  if (!points.isContinuous()) points = points.clone();
  const cv::Mat triples = points.reshape(3);
  // One row per triple, with z dropped by the column range. The clone makes the two columns
  // continuous and independent of the sample, so later in-place edits cannot reach the stored
  // series.
  return MatF(triples.reshape(1, static_cast<int>(triples.total())).colRange(0, 2).clone());
}

// "t" is a position in the index list, not a triangle number: the third triangle starts at t = 6.
void TrianglePoints(const MatF& points, const VecI& triangles, std::size_t t, cv::Point2f out[3]) {
  for (std::size_t j = 0; j < 3; ++j) {
    const int i = triangles[t + j];
    out[j] = cv::Point2f(points(i, 0), points(i, 1));
  }
}

// The origin is subtracted before rounding, so the vertices are rounded relative to it.
std::vector<cv::Point> RoundedVertices(const cv::Point2f tri[3], const cv::Point2f& origin) {
  std::vector<cv::Point> vertices(3);
  for (int j = 0; j < 3; ++j) {
    vertices[j] = cv::Point(Round(tri[j].x - origin.x), Round(tri[j].y - origin.y));
  }
  return vertices;
}

// Masked and not yet peeled off.
bool InShape(const cv::Mat& mask, const MatF& dist, int row, int col) {
  return IsMasked(mask, row, col) && (dist.empty() || dist(row, col) < 0);
}

// The pixels of the shape within rows [top, bottom] and columns [left, right] that lie on its
// boundary.
std::vector<cv::Point> BoundaryPixels(const cv::Mat& mask, const MatF& dist, int left, int top,
                                      int right, int bottom) {
  std::vector<cv::Point> pixels;
  for (int row = std::max(top, 0); row <= std::min(bottom, mask.rows - 1); ++row) {
    for (int col = std::max(left, 0); col <= std::min(right, mask.cols - 1); ++col) {
      // A pixel on a straight edge has three outside neighbours and qualifies; one that merely
      // lacks a single diagonal neighbour does not.
      if (InShape(mask, dist, row, col) && Pixel8NeighDist(mask, dist, row, col) >= 2) {
        pixels.emplace_back(col, row);
      }
    }
  }
  return pixels;
}

// Peels the masked pixels of `mask` into layers from its boundary inwards: each pixel's layer
// number goes into `dist` (-1 elsewhere). A layer is found whole before its pixels are numbered,
// so it is decided on the shape as the layer before left it; each layer after the first is sought
// within the box of the one before. Returns the number of the innermost layer.
int PeelLayers(const cv::Mat& mask, MatF& dist) {
  // The value -1 marks a pixel as not yet peeled, which is what InShape tests; any layer number, 0
  // included, takes the pixel out of the shape.
  dist = MatF(mask.size(), -1.0f);
  std::vector<cv::Point> layer = BoundaryPixels(mask, dist, 0, 0, mask.cols - 1, mask.rows - 1);
  int innermost = 0;
  for (int number = 0; !layer.empty(); ++number) {
    for (const cv::Point& p : layer) dist(p) = static_cast<float>(number);
    innermost = number;
    const cv::Rect box = cv::boundingRect(layer);
    // BoundaryPixels takes inclusive limits, hence the -1 on the right and bottom.
    layer = BoundaryPixels(mask, dist, box.x, box.y, box.x + box.width - 1, box.y + box.height - 1);
  }
  return innermost;
}

// The whole triangles of a point list.
std::size_t TriangleCount(const std::vector<cv::Point2f>& points) { return points.size() / 3; }

}  // namespace

// Multiplies half the side p0-p1 by the distance from its middle to p2, that is, by the median and
// not the height. For (0, 0), (4, 0), (6, 3) this is 0.5 * 4 * 5 = 10. Frame3DWarping compares
// ratios of this measure with its threshold, so a different formula would change which triangles
// count as stretched.
float ComputeTriangArea(const cv::Point2f (&p)[3]) {
  const cv::Point2f middle((p[0].x + p[1].x) * 0.5f, (p[0].y + p[1].y) * 0.5f);
  return 0.5f * EuclidDist(p[0], p[1]) * EuclidDist(middle, p[2]);
}

MatF ArrPoint2MatF(const cv::Point2f* p) {
  MatF m(3, 2);
  for (int j = 0; j < 3; ++j) {
    m(j, 0) = p[j].x;
    m(j, 1) = p[j].y;
  }
  return m;
}

MatF Point2MatF(const cv::Point2f& p) { return (MatF(1, 2) << p.x, p.y); }

// Looks at the first channel alone and accepts exactly 255. Row and column are not checked, so
// callers must keep them inside the mask.
bool IsMasked(const cv::Mat& mask, int row, int col) {
  return mask.ptr<uchar>(row)[col * mask.channels()] == 255;
}

// Counts how many of the eight neighbours lie outside the shape, from 0 to 8. Neighbours beyond
// the image border count as outside, so a shape touching the border still has a boundary there. An
// empty "dist" means that nothing has been peeled yet.
float Pixel8NeighDist(const cv::Mat& mask, const MatF& dist, int row, int col) {
  if (!dist.empty() && dist.size() != mask.size()) {
    TAVLIX_THROW(RuntimeError, "The layer numbers (", dist.cols, " x ", dist.rows,
                 ") and the mask (", mask.cols, " x ", mask.rows, ") differ in size");
  }
  int outside = 0;
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dc = -1; dc <= 1; ++dc) {
      if (dr == 0 && dc == 0) continue;
      const int r = row + dr;
      const int c = col + dc;
      if (r < 0 || c < 0 || r >= mask.rows || c >= mask.cols || !InShape(mask, dist, r, c)) {
        ++outside;
      }
    }
  }
  return static_cast<float>(outside);
}

float EuclidDist(const cv::Point2f& a, const cv::Point2f& b) {
  const cv::Point2f d = a - b;
  return std::sqrt(d.x * d.x + d.y * d.y);
}

std::vector<cv::Point2f> GenTriangVerticies(const cv::Point2f (&tri)[3]) {
  return {tri[0], tri[1], tri[2]};
}

// Column k holds the first-channel values at the three vertices of triangle k, the layout
// EstimateAffineParams expects. Points after the last whole triangle are ignored: 7 points make 2
// columns.
MatF VertexPixelVals(cv::Mat& image, const std::vector<cv::Point2f>& points) {
  const std::size_t triangles = TriangleCount(points);
  MatF values(3, static_cast<int>(triangles));
  for (std::size_t k = 0; k < triangles; ++k) {
    for (int j = 0; j < 3; ++j) {
      const cv::Point2f& p = points[3 * k + j];
      // Truncated, so a coordinate above -1 still names column or row 0.
      if (!(p.x > -1 && p.y > -1 && p.x < static_cast<float>(image.cols) &&
            p.y < static_cast<float>(image.rows))) {
        // The test above is a negated conjunction, so a NaN coordinate, which fails every
        // comparison, also ends here.
        TAVLIX_THROW(RuntimeError, "Vertex outside the image: ", p.x, ", ", p.y);
      }
      const int col = static_cast<int>(p.x);
      const int row = static_cast<int>(p.y);
      values(j, static_cast<int>(k)) = image.ptr<uchar>(row)[col * image.channels()];
    }
  }
  return values;
}

// Evaluates v0 x + v1 y + v2, the form fitted by EstimateAffineParams: the plane (2, 3, 1) at (4,
// 5) gives 8 + 15 + 1 = 24.
float EvalPixelValue(const MatF& plane, cv::Point_<int> p) {
  if (plane.total() < 3)
    TAVLIX_THROW(RuntimeError, "A plane needs 3 values, received ", plane.total());
  const MatF flat = plane.isContinuous() ? plane : MatF(plane.clone());
  const float* v = flat[0];
  return v[0] * static_cast<float>(p.x) + v[1] * static_cast<float>(p.y) + v[2];
}

// Fits one plane per triangle through its three vertex values by solving [x y 1] * plane = values.
// Each result is a 3 x 1 matrix that EvalPixelValue can read. Extra rows or columns in "values"
// are ignored.
std::vector<cv::Mat> EstimateAffineParams(const MatF& values,
                                          const std::vector<cv::Point2f>& points) {
  const std::size_t triangles = TriangleCount(points);
  if (values.rows < 3 || static_cast<std::size_t>(values.cols) < triangles) {
    TAVLIX_THROW(RuntimeError, "Expected 3 values for each of ", triangles, " triangles, received ",
                 values.rows, " x ", values.cols);
  }
  std::vector<cv::Mat> planes;
  planes.reserve(triangles);
  for (std::size_t k = 0; k < triangles; ++k) {
    MatF vertices(3, 3);
    for (int j = 0; j < 3; ++j) {
      const cv::Point2f& p = points[3 * k + j];
      vertices(j, 0) = p.x;
      vertices(j, 1) = p.y;
      vertices(j, 2) = 1.0f;
    }
    MatF inverse;
    // With DECOMP_SVD a singular matrix, as from three points on one line, yields a
    // pseudo-inverse, so such a triangle still gets a plane.
    cv::invert(vertices, inverse, cv::DECOMP_SVD);
    planes.emplace_back(MatF(inverse * values.col(static_cast<int>(k)).rowRange(0, 3)));
  }
  return planes;
}

// Averages the first channel over the masked pixels in the triangle's bounding box grown by one
// pixel. The mask alone decides which pixels of that box count; the triangle's own edges are not
// tested. Without any masked pixel the result is 0.
float TriangMeanIntensity(const cv::Mat& mask, const cv::Mat& image, const cv::Point2f tri[3]) {
  if (mask.size() != image.size()) {
    TAVLIX_THROW(RuntimeError, "The mask (", mask.cols, " x ", mask.rows, ") and the image (",
                 image.cols, " x ", image.rows, ") differ in size");
  }
  const cv::Rect box = BoxOf(tri).GetRoiRect(image.rows, image.cols);
  // The intersection with the image cuts off the added border where the box already touches an
  // edge.
  const cv::Rect grown = cv::Rect(box.x - 1, box.y - 1, box.width + 2, box.height + 2) &
                         cv::Rect(0, 0, image.cols, image.rows);
  double sum = 0;
  int count = 0;
  for (int row = grown.y; row < grown.y + grown.height; ++row) {
    const uchar* pixels = image.ptr<uchar>(row);
    for (int col = grown.x; col < grown.x + grown.width; ++col) {
      if (!IsMasked(mask, row, col)) continue;
      sum += pixels[col * image.channels()];
      ++count;
    }
  }
  return count == 0 ? 0.0f : static_cast<float>(sum / count);
}

// Finds for each vertex the masked pixel with the smallest |dx| + |dy| by scanning the whole mask.
// The comparison is strict, so on a tie the first pixel in row order wins, and a vertex with no
// masked pixel closer than kMaxBoundarySearch gets (-1, -1).
void FindInteriorBoundryPixels(const cv::Mat& mask, const std::vector<cv::Point2f>& vertices,
                               std::vector<cv::Point2f>& nearest) {
  std::vector<cv::Point2f> found(vertices.size(), cv::Point2f(-1, -1));
  for (std::size_t i = 0; i < vertices.size(); ++i) {
    const cv::Point2f& v = vertices[i];
    float best = kMaxBoundarySearch;
    for (int row = 0; row < mask.rows; ++row) {
      for (int col = 0; col < mask.cols; ++col) {
        if (!IsMasked(mask, row, col)) continue;
        const float distance =
            std::fabs(static_cast<float>(col) - v.x) + std::fabs(static_cast<float>(row) - v.y);
        if (distance < best) {
          best = distance;
          found[i] = cv::Point2f(static_cast<float>(col), static_cast<float>(row));
        }
      }
    }
  }
  // Results are collected apart and moved in last, so "nearest" may be the same vector as
  // "vertices".
  nearest = std::move(found);
}

// All settings are read without defaults, so leaving one out raises the property tree's
// missing-path error, even the threshold when the symmetry fix is off.
Warp3D::Warp3D(const MapperParams& params)
    : frame_width_(params.get<int>(PARAM_WIDTH)),
      frame_height_(params.get<int>(PARAM_HEIGHT)),
      symmetry_fix_threshold_(params.get<float>(PARAM_SYM_FIXT)),
      with_symmetry_fix_(params.get<bool>(PARAM_WITH_SYM_FIX)) {
  const std::string path = params.get<BoostPath>(PARAM_TRIANG_CONFIG_PATH).string();
  triangles_ = ReadArchiveTriang(path);
  if (triangles_.empty()) {
    TAVLIX_THROW(ConfigurationError, "Triangle archive ", path, " holds no triangles");
  }
  // SymmtryFix takes the triangle half a list away as the mirror partner, so the pairing matters
  // only when that step is enabled.
  if (with_symmetry_fix_) CheckMirroredPairs(triangles_);
}

std::shared_ptr<Mapper> Warp3D::CloneShared() { return std::make_shared<Warp3D>(*this); }

void Warp3D::SetInput(const PTree& io) {
  const PTree& input = io.get_child(KEY_INPUT);
  RejectKeysOutside<ConfigurationError>(input, {INPUT_FRAME, INPUT_SRCPOINTS, INPUT_DSTPOINTS},
                                        "Unexpected input key(s) found in Warp3D initialization: ");
  input_frame_ = input.get<std::string>(INPUT_FRAME);
  src_points_ = input.get<std::string>(INPUT_SRCPOINTS);
  dest_points_ = input.get<std::string>(INPUT_DSTPOINTS);
}

VecI Warp3D::ReadArchiveTriang(const std::string& path) { return ReadTriangleArchive(path); }

// Leaves the gray frame and the two point sets in members, which the later steps read or edit; one
// instance therefore handles one element at a time.
bool Warp3D::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  const cv::Mat frame = FrameAt(series, input_frame_, position);
  if (frame.type() != CV_8UC1 && frame.type() != CV_8UC3) {
    TAVLIX_THROW(RuntimeError, "Warp3D needs an 8-bit gray or BGR frame, received ",
                 Type2String(frame.type()));
  }
  // Everything after this works on one channel: ComputeTriangW reads its pixels as single bytes
  // per column.
  if (frame.channels() == 3) {
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    frame_ = gray;
  } else {
    // Shares the pixels of the stored frame without copying; later steps just read frame_, and
    // ScaleFaceRoi resizes into a new image.
    frame_ = frame;
  }
  if (!series.FeatureExist(src_points_, position)) {
    TAVLIX_THROW(RuntimeError, "Source points do not exist, missing feature: ", src_points_);
  }
  src_ = PlanePoints(series(src_points_, position));
  if (!series.FeatureExist(dest_points_, position)) {
    TAVLIX_THROW(RuntimeError, "Destination points do not exist, missing feature: ", dest_points_);
  }
  dest_ = PlanePoints(series(dest_points_, position));
  output = WarpFace(src_, dest_);
  return true;
}

// Overwrites both point matrices. The destination is flipped before its box is measured for
// scaling, and the triangles are drawn once both sets use output pixels.
cv::Mat Warp3D::WarpFace(MatF& src, MatF& dest) {
  // Each index is used in both point sets, so the smaller set sets the limit.
  CheckTrianglePoints(triangles_, std::min(src.rows, dest.rows));
  GetFrontalFace(dest);
  ScaleFaceRoi(src, dest);
  return Frame3DWarping(src, dest);
}

// Moves the destination points to the origin of their box and turns the y axis over. With a box at
// y = 10 of height 50, y = 10 becomes 50 and y = 60 becomes 0.
void Warp3D::GetFrontalFace(MatF& dest) {
  const BoundingBox box = BoxOf(dest);
  const auto x = static_cast<float>(Round(box.x));
  const auto y = static_cast<float>(Round(box.y));
  for (int i = 0; i < dest.rows; ++i) {
    dest(i, 0) -= x;
    dest(i, 1) = box.height - (dest(i, 1) - y);
  }
}

// Brings the image region around the source points and both point sets to one frame_width_ x
// frame_height_ grid. The pixels and the source points must use the same region, or the texture
// would slide against its triangles.
void Warp3D::ScaleFaceRoi(MatF& src, MatF& dest) {
  const cv::Rect roi = BoxOf(src).GetRoiRect(frame_.rows, frame_.cols);
  const BoundingBox box = BoxOf(dest);
  const cv::Rect r(Round(box.x), Round(box.y), Round(box.width), Round(box.height));
  // A new image each call: a copy of this mapper may still hold the last one.
  cv::Mat face;
  cv::resize(frame_(roi), face, cv::Size(frame_width_, frame_height_), 0, 0, cv::INTER_LINEAR);
  face_ = face;
  const auto width = static_cast<float>(frame_width_);
  const auto height = static_cast<float>(frame_height_);
  const float src_sx = static_cast<float>(roi.width) / width;
  const float src_sy = static_cast<float>(roi.height) / height;
  const float dest_sx = static_cast<float>(r.width) / width;
  const float dest_sy = static_cast<float>(r.height) / height;
  for (int i = 0; i < src.rows; ++i) {
    // For a region at x = 100 that is 200 wide and an output 100 wide, src_sx is 2 and x = 150
    // becomes 25.
    src(i, 0) = (src(i, 0) - static_cast<float>(roi.x)) / src_sx;
    src(i, 1) = (src(i, 1) - static_cast<float>(roi.y)) / src_sy;
    dest(i, 0) = (dest(i, 0) - static_cast<float>(r.x)) / dest_sx;
    dest(i, 1) = (dest(i, 1) - static_cast<float>(r.y)) / dest_sy;
  }
}

// Draws the triangles in list order, so where two overlap the later one wins. A triangle that
// grows by more than the threshold is still drawn, and its position is noted for the symmetry fix.
// The fix has to wait until all are drawn, because it blends with what is already in the image.
cv::Mat Warp3D::Frame3DWarping(const MatF& src, const MatF& dest) {
  cv::Mat out;
  VecI bad;
  for (std::size_t t = 0; t + 2 < triangles_.size(); t += 3) {
    cv::Point2f s[3];
    cv::Point2f d[3];
    TrianglePoints(src, triangles_, t, s);
    TrianglePoints(dest, triangles_, t, d);
    // A measure of 10 in the source and 30 in the destination gives a ratio of 3, which a
    // threshold of 2 would report.
    if (ComputeTriangArea(d) / ComputeTriangArea(s) > symmetry_fix_threshold_) {
      bad.push_back(static_cast<int>(t));
    }
    TriangleWarping(s, d, out);
  }
  // Every triangle fell outside the face: the output still has its size.
  if (out.empty()) out = cv::Mat::zeros(face_.size(), face_.type());
  if (with_symmetry_fix_) SymmtryFix(bad, out, src, dest);
  return out;
}

// Warps the texture around one source triangle into a full-size image and copies just the pixels
// of the destination triangle to "out". It shifts the caller's "src" in place, so callers pass a
// local copy, and it allocates "out" on the first triangle drawn.
void Warp3D::TriangleWarping(cv::Point2f src[3], const cv::Point2f dest[3], cv::Mat& out) const {
  cv::Rect r = BoxOf(src).GetRoiRect(face_.rows, face_.cols);
  // The limits of the grown region use its origin from before the shift.
  const int x = r.x;
  const int y = r.y;
  // A box at x = 40 that is 20 wide becomes 30 wide and starts at 37, which adds 3 columns on the
  // left and 7 on the right. The origin moves only left or up, so the limits taken from the old
  // origin keep the region inside the face.
  r.width = std::min(face_.cols - x, r.width + kRegionGrowth);
  r.x = std::max(x - kRegionShift, 0);
  r.y = std::max(y - kRegionShift, 0);
  r.height = std::min(face_.rows - y, r.height + kRegionGrowth);
  if (r.width <= 0 || r.height <= 0) return;
  // warpAffine sees the region as its whole source image, so the source vertices are made relative
  // to its corner; the destination vertices stay in output coordinates.
  for (int j = 0; j < 3; ++j)
    src[j] -= cv::Point2f(static_cast<float>(r.x), static_cast<float>(r.y));
  const cv::Mat transform = cv::getAffineTransform(src, dest);
  cv::Mat warped;
  cv::warpAffine(face_(r), warped, transform, face_.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                 cv::Scalar::all(0));
  cv::Mat mask = cv::Mat::zeros(face_.size(), face_.type());
  // The fill includes the outline, so neighbouring triangles overlap along shared edges and leave
  // no gap between them.
  cv::fillConvexPoly(mask, RoundedVertices(dest, {0, 0}), cv::Scalar::all(255), cv::LINE_8);
  if (out.empty()) out = cv::Mat::zeros(face_.size(), face_.type());
  warped.copyTo(out, mask);
}

// Repaints each listed triangle with the source texture of its mirror partner. "bad" is passed by
// value because it may grow here; "out" is a matrix header that shares its pixels, so the drawing
// reaches the caller's image. A short list is blended with the existing texture, while a long one
// replaces a whole half without blending.
void Warp3D::SymmtryFix(VecI bad, cv::Mat out, const MatF& src, const MatF& dest) const {
  const int length = static_cast<int>(triangles_.size());
  const int half = length / 2;
  bool blend = true;
  if (bad.size() >= static_cast<std::size_t>(kWholeHalfBadTriangles)) {
    // The running mean leans towards the last entries, the second half of the list.
    auto side = static_cast<float>(bad[0]);
    // Entries 0, 30 and 60 give 0, 15 and 37.5 in turn; with half = 45 that chooses the first
    // half.
    for (const int t : bad) side = (side + static_cast<float>(t)) * 0.5f;
    const int begin = side > static_cast<float>(half) ? half : 0;
    // The lookup uses the entries as they were, while "bad" gains the rest of the chosen half.
    // Entries from the other half stay in the list and are repainted too.
    const VecI listed = bad;
    for (int t = begin; t < begin + half; t += 3) {
      if (FindInVec(t, listed) < 0) bad.push_back(t);
    }
    blend = false;
  }
  for (const int t : bad) {
    // With half = 300, position 30 pairs with 330 and 330 with 30.
    const int partner = t < half ? t + half : t - half;
    cv::Point2f s[3];
    cv::Point2f d[3];
    // Texture comes from the partner's place in the source, but it is drawn at the place of t. The
    // two triangles must list matching vertices in the same order for the features to line up.
    TrianglePoints(src, triangles_, partner, s);
    TrianglePoints(dest, triangles_, t, d);
    const cv::Rect region = BoxOf(d).GetRoiRect(out.rows, out.cols);
    // A copy is needed, since TriangleWarping overwrites these pixels in the shared image.
    cv::Mat before = out(region).clone();
    TriangleWarping(s, d, out);
    if (blend) {
      cv::Mat after = out(region).clone();
      ComputeTriangW(d, before, after).copyTo(out(region));
    }
  }
}

// Blends the old and the mirrored texture of one triangle, with the mirrored share growing from
// the outline inwards so that no seam shows at the edge. "before" and "after" are the same region
// of the output, and "after" is changed in place.
cv::Mat Warp3D::ComputeTriangW(const cv::Point2f tri[3], cv::Mat& before, cv::Mat& after) {
  // The mirrored patch takes the mean of the one it replaces; the sum wraps, as trained models
  // expect.
  const int shift = static_cast<int>(cv::mean(before)[0] - cv::mean(after)[0]);
  for (int row = 0; row < after.rows; ++row) {
    auto* pixel = after.ptr<uchar>(row);
    for (int i = 0; i < after.cols * after.channels(); ++i) {
      // A value of 250 with a shift of 10 becomes 260 & 0xFF = 4.
      pixel[i] = static_cast<uchar>((pixel[i] + shift) & 0xFF);
    }
  }
  // Starting from the old pixels leaves everything outside the triangle unchanged.
  cv::Mat result = before.clone();

  const BoundingBox box = BoxOf(tri);
  const cv::Point2f origin(static_cast<float>(Round(box.x)), static_cast<float>(Round(box.y)));
  // Vertices on the far edges need one more row and column: a box 10 wide uses columns 0 to 10.
  cv::Mat triangle = cv::Mat::zeros(Round(box.height) + 1, Round(box.width) + 1, CV_8U);
  cv::fillConvexPoly(triangle, RoundedVertices(tri, origin), cv::Scalar::all(255), cv::LINE_8);
  MatF dist;
  const int innermost = PeelLayers(triangle, dist);

  // Single precision in this order, as the trained models saw it. A triangle that is all edge
  // keeps its own texture.
  const float step = innermost > 0 ? kMaxBlendWeight / static_cast<float>(innermost) : 0.0f;
  const float base = kMaxBlendWeight - step * static_cast<float>(innermost);
  // The mask is sized from the triangle's box and the images from the output region, so the loop
  // covers their common part.
  for (int row = 0; row < std::min(before.rows, triangle.rows); ++row) {
    for (int col = 0; col < std::min(before.cols, triangle.cols); ++col) {
      if (!IsMasked(triangle, row, col)) continue;
      // The weight rises evenly with the layer number: with innermost = 4 the layers get about 0,
      // 1/4, 1/2, 3/4 and all of kMaxBlendWeight.
      const float w = innermost > 0 ? base + dist(row, col) * step : 0.0f;
      const auto own =
          static_cast<int>((1.0f - w) * static_cast<float>(before.at<uchar>(row, col)));
      // Each share is truncated before the sum: at w = 0.5 an old pixel of 100 and a mirrored one
      // of 51 give 50 + 25 = 75.
      const auto mirrored = static_cast<int>(w * static_cast<float>(after.at<uchar>(row, col)));
      result.at<uchar>(row, col) = cv::saturate_cast<uchar>(own + mirrored);
    }
  }
  return result;
}

}  // namespace tavlix
