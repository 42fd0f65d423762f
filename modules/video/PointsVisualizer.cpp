#include "video/PointsVisualizer.h"

#include <cstdlib>
#include <utility>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "utils/BoundingBox.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"
#include "utils/triangulation.h"

namespace tavlix {
namespace {

const cv::Scalar kWhite(255, 255, 255);
const cv::Scalar kRed(0, 0, 255);
const cv::Scalar kBlue(255, 0, 0);
constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kFontScale = 0.5;
constexpr int kSmallRadius = 2;
// The contour of the 34 tracker landmarks: segments i to i + 1 except where a contour ends, then
// the closed eyes, the outer lips and the nose base.
constexpr int kContourPoints = 34;
constexpr int kLastSegmentStart = 26;
const VecI kContourBreaks = {4, 7, 10, 15, 16, 17, 18, 19};
const char* const kPolylines[] = {"16 30 17 31 16 ", "18 32 19 33 18 ", "27 20 29 24 28 20",
                                  "15 12"};

void Line(cv::Mat& img, const cv::Point& a, const cv::Point& b, const cv::Scalar& color) {
  cv::line(img, a, b, color, 1, cv::LINE_8);
}

void Edges(cv::Mat& img, const std::vector<cv::Point>& p, const VecI& triangles, std::size_t t,
           const cv::Scalar& color) {
  const cv::Point& a = p[triangles[t]];
  const cv::Point& b = p[triangles[t + 1]];
  const cv::Point& c = p[triangles[t + 2]];
  Line(img, a, b, color);
  Line(img, b, c, color);
  Line(img, c, a, color);
}

void Label(cv::Mat& img, const std::string& text, const cv::Point& at, const cv::Scalar& color) {
  cv::putText(img, text, at, kFont, kFontScale, color, 1, cv::LINE_8);
}

cv::Point Centroid(const std::vector<cv::Point>& p, const VecI& triangles, std::size_t t) {
  const cv::Point sum = p[triangles[t]] + p[triangles[t + 1]] + p[triangles[t + 2]];
  return {sum.x / 3, sum.y / 3};
}

bool HasDisplay() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

}  // namespace

PointsVisualizer::PointsVisualizer(cv::Scalar point_color, cv::Scalar line_color, int radius,
                                   BoostPath triang_path)
    : triang_path_(std::move(triang_path)),
      point_color_(std::move(point_color)),
      line_color_(std::move(line_color)),
      radius_(radius) {}

VecI PointsVisualizer::Triangles(int nb_points, bool mirrored) const {
  Triangulation archive;
  archive.LoadConfig(triang_path_);
  VecI triangles = archive.ReturnConfig();
  CheckTrianglePoints(triangles, nb_points);
  if (mirrored) CheckMirroredPairs(triangles);
  return triangles;
}

void PointsVisualizer::PlotPoints(const MatF& points, cv::Mat& img) const {
  for (const cv::Point& p : MatF2Pointi(points)) {
    cv::circle(img, p, radius_, point_color_, 1, cv::LINE_8);
  }
}

void PointsVisualizer::PlotPoints(const MatF& points, cv::Mat& img, const cv::Scalar& color) const {
  for (const cv::Point& p : MatF2Pointi(points)) {
    cv::circle(img, p, kSmallRadius, color, 1, cv::LINE_8);
  }
}

void PointsVisualizer::PlotBBx(const MatF& points, cv::Mat& img) const {
  const cv::Rect box = BoundingBox::FromPoints(points).GetRoiRect(img.rows, img.cols);
  cv::rectangle(img, box, line_color_, 1, cv::LINE_8);
}

void PointsVisualizer::PlotPointsId(const MatF& points, cv::Mat& img) const {
  const std::vector<cv::Point> p = MatF2Pointi(points);
  for (std::size_t i = 0; i < p.size(); ++i) Label(img, std::to_string(i), p[i], kRed);
}

void PointsVisualizer::PlotSymPoints(const MatF& points, cv::Mat& img) const {
  const std::vector<cv::Point> p = MatF2Pointi(points);
  for (std::size_t i = 0; i < p.size(); ++i) {
    const int index = static_cast<int>(i);
    const bool right = FindInVec(index, FacePointsID::pointsRight) >= 0;
    const bool left = FindInVec(index, FacePointsID::pointsLeft) >= 0;
    const cv::Scalar& color = right && left ? kWhite : (right ? kRed : kBlue);
    cv::circle(img, p[i], radius_, color, 1, cv::LINE_8);
  }
}

void PointsVisualizer::PlotTriang(const MatF& points, cv::Mat& img) const {
  const std::vector<cv::Point> p = MatF2Pointi(points);
  const VecI triangles = Triangles(static_cast<int>(p.size()), false);
  for (std::size_t t = 0; t < triangles.size(); t += 3) Edges(img, p, triangles, t, point_color_);
}

void PointsVisualizer::PlotSymTriang(const MatF& points, cv::Mat& img) const {
  const std::vector<cv::Point> p = MatF2Pointi(points);
  const VecI triangles = Triangles(static_cast<int>(p.size()), true);
  const std::size_t half = triangles.size() / 2;
  for (std::size_t t = 0; t < triangles.size(); t += 3) {
    Edges(img, p, triangles, t, t < half ? kRed : kBlue);
  }
}

void PointsVisualizer::PlotSymTriangId(const MatF& points, cv::Mat& img) const {
  const std::vector<cv::Point> p = MatF2Pointi(points);
  const VecI triangles = Triangles(static_cast<int>(p.size()), true);
  const std::size_t half = triangles.size() / 2;
  const bool show = HasDisplay();
  for (std::size_t t = 0; t < half; t += 3) {
    Label(img, std::to_string(t), Centroid(p, triangles, t), kWhite);
    Edges(img, p, triangles, t, kRed);
    Label(img, std::to_string(t + half), Centroid(p, triangles, t + half), kBlue);
    Edges(img, p, triangles, t + half, kBlue);
    if (show) {
      cv::imshow(WINDOW_NAME, img);
      cv::waitKey(kShowMilliseconds);
    }
  }
}

void PointsVisualizer::Plotlines(const MatF& points, cv::Mat& img) const {
  const std::vector<cv::Point> p = MatF2Pointi(points);
  if (p.size() < static_cast<std::size_t>(kContourPoints)) {
    TAVLIX_THROW(RuntimeError, "The contour lines need ", kContourPoints, " points, received ",
                 p.size());
  }
  for (int i = 0; i <= kLastSegmentStart; ++i) {
    if (FindInVec(i, kContourBreaks) < 0) Line(img, p[i], p[i + 1], line_color_);
  }
  for (const char* polyline : kPolylines) drawLines(img, points, polyline, line_color_);
}

std::vector<cv::Point> MatF2Pointi(const MatF& points) {
  if (points.total() % 2 != 0) {
    TAVLIX_THROW(RuntimeError, "A landmark row needs pairs of coordinates, received ",
                 points.total(), " values");
  }
  const MatF flat = MatF(points.isContinuous() ? points : points.clone()).reshape(1, 1);
  std::vector<cv::Point> pixels;
  for (std::size_t i = 0; i + 1 < flat.total(); i += 2) {
    pixels.emplace_back(static_cast<int>(flat(static_cast<int>(i))),
                        static_cast<int>(flat(static_cast<int>(i + 1))));
  }
  return pixels;
}

void drawLines(cv::Mat& img, const MatF& points, const std::string& text, const cv::Scalar& color) {
  const std::vector<cv::Point> p = MatF2Pointi(points);
  const VecI indices = StringToVec<int>(text, ' ');
  for (const int index : indices) {
    if (index < 0 || static_cast<std::size_t>(index) >= p.size()) {
      TAVLIX_THROW(RuntimeError, "Line through point ", index, " of only ", p.size(), " points");
    }
  }
  for (std::size_t k = 1; k < indices.size(); ++k)
    Line(img, p[indices[k - 1]], p[indices[k]], color);
}

cv::Scalar ColorgenRedGreen::operator()(float x) const {
  float t = (x - low_) / (high_ - low_);
  t = t > 1.0f ? 1.0f : (t > 0.0f ? t : 0.0f);  // NaN fails both tests: 0
  return {0, static_cast<double>(static_cast<int>(255 * t)),
          static_cast<double>(static_cast<int>(255 * (1 - t)))};
}

}  // namespace tavlix
