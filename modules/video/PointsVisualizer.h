// Drawings of the landmark geometry for inspection: points and their numbers, the face box, the
// contour lines of the 34 tracker landmarks, and the triangles of a triangle archive (see
// utils/triangulation.h) over the 41 warp points.
//
//   PointsVisualizer draw(cv::Scalar(0, 255, 0), cv::Scalar(255, 255, 0), 3, "face_triangles.txt");
//   draw.PlotSymTriang(dest_points, picture);  // right half red, its mirror image blue
//
// Points are one 1 x 2N float row x0, y0, x1, y1, ...; a pixel position is a point with its
// coordinates truncated toward zero. Lines and circles are one pixel wide, 8-connected; colours are
// BGR. A row with an odd number of values, a triangle or line using a point that the row does not
// hold, or a mirrored drawing of a list that is no whole number of mirrored pairs raises an error;
// an empty archive raises RuntimeError "No triangulation data Config available".
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

class PointsVisualizer {
 public:
  // The window of PlotSymTriangId, and how long each pair of triangles shows in it.
  inline static const std::string WINDOW_NAME = "demo";
  static constexpr int kShowMilliseconds = 500;

  PointsVisualizer(cv::Scalar point_color, cv::Scalar line_color, int radius,
                   BoostPath triang_path);

  // A circle of the configured radius and point colour at every point.
  void PlotPoints(const MatF& points, cv::Mat& img) const;
  // A circle of radius 2 in `color` at every point.
  void PlotPoints(const MatF& points, cv::Mat& img, const cv::Scalar& color) const;
  // The pixel region of the points' box (BoundingBox::GetRoiRect) in the line colour.
  void PlotBBx(const MatF& points, cv::Mat& img) const;
  // Each point's index, in red text at the point.
  void PlotPointsId(const MatF& points, cv::Mat& img) const;
  // White for a point on the midline (in both mirror lists), red for one of the subject's right
  // half (FacePointsID::pointsRight only), blue for any other.
  void PlotSymPoints(const MatF& points, cv::Mat& img) const;
  // The edges of every triangle of the archive, in the point colour.
  void PlotTriang(const MatF& points, cv::Mat& img) const;
  // The same: the first half of the list in red, the second (the mirror images) in blue.
  void PlotSymTriang(const MatF& points, cv::Mat& img) const;
  // Pair by pair: a triangle of the first half (red edges, its list position in white at its
  // centroid) and its mirror partner (blue, position in blue). After each pair the picture shows
  // for kShowMilliseconds in the window WINDOW_NAME, where a display exists (DISPLAY is set).
  void PlotSymTriangId(const MatF& points, cv::Mat& img) const;
  // The contour lines of the 34 tracker landmarks: jaw, brows, nose, lips and eyes. Fewer points:
  // RuntimeError.
  void Plotlines(const MatF& points, cv::Mat& img) const;

 private:
  // The archive's list, checked against the points (and for whole mirrored pairs).
  VecI Triangles(int nb_points, bool mirrored) const;

  BoostPath triang_path_;
  cv::Scalar point_color_;
  cv::Scalar line_color_;
  int radius_;
};

// The points of a 1 x 2N row as pixels, truncated toward zero. An odd count: RuntimeError.
std::vector<cv::Point> MatF2Pointi(const MatF& points);

// Segments between consecutive points named by `text`, indices separated by spaces ("16 30 17");
// empty pieces are skipped. A piece that is no integer raises boost::bad_lexical_cast, an index
// outside the points RuntimeError.
void drawLines(cv::Mat& img, const MatF& points, const std::string& text, const cv::Scalar& color);

// A value's colour between red at `low` and green at `high`, clamped beyond them.
class ColorgenRedGreen {
 public:
  ColorgenRedGreen(float low, float high) : low_(low), high_(high) {}

  // BGR (0, trunc(255 t), trunc(255 (1 - t))) with t = (x - low) / (high - low) in [0, 1]; a t
  // that is not a number (x is not, or x = low = high) counts as 0.
  cv::Scalar operator()(float x) const;

 private:
  float low_;
  float high_;
};

}  // namespace tavlix
