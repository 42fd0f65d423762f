/*
 * Checks the drawing code by painting on a small black canvas and reading pixels back, with
 * expected positions worked out by hand from the input points. The fixture stores a triangle index
 * list as an archive file and builds a visualizer from it, which the tests then call with points
 * laid out in one row. Colours are in OpenCV's blue, green, red order. Refused input is checked by
 * error type and message.
 */
#include "video/PointsVisualizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include <boost/lexical_cast.hpp>

#include "support/expect_error.h"
#include "support/point_rows.h"
#include "support/scratch_dir.h"
#include "support/triangle_archive.h"
#include "utils/triangulation.h"

namespace tavlix::testing {
namespace {

const cv::Vec3b kBlack(0, 0, 0);
const cv::Vec3b kWhite(255, 255, 255);
const cv::Vec3b kRed(0, 0, 255);
const cv::Vec3b kBlue(255, 0, 0);
const cv::Vec3b kGreen(0, 255, 0);
const cv::Vec3b kCyan(255, 255, 0);

cv::Mat Canvas() { return cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(0)); }

// at() takes the row before the column, so the arguments swap here and callers can write x, y as
// in the points they draw.
cv::Vec3b At(const cv::Mat& img, int x, int y) { return img.at<cv::Vec3b>(y, x); }

// Unsets DISPLAY for the life of the object, so that nothing tries to open a window.
class NoDisplay {
 public:
  NoDisplay() {
    // Copied into a string first, because unsetenv may invalidate the pointer that getenv
    // returned.
    if (const char* display = std::getenv("DISPLAY")) saved_ = display;
    unsetenv("DISPLAY");
  }
  ~NoDisplay() {
    if (saved_) setenv("DISPLAY", saved_->c_str(), 1);
  }
  NoDisplay(const NoDisplay&) = delete;
  NoDisplay& operator=(const NoDisplay&) = delete;

 private:
  // Empty when DISPLAY was not set at construction; the destructor then leaves it unset instead of
  // setting it to an empty string.
  std::optional<std::string> saved_;
};

class PointsVisualizerTest : public ::testing::Test {
 protected:
  PointsVisualizer Visualizer(const VecI& triangles) {
    // Every call rewrites the same t.txt, so a later call within a test replaces the earlier list
    // on disk.
    WriteTriangleArchive(dir_ / "t.txt", {triangles});
    return {cv::Scalar(0, 255, 0), cv::Scalar(255, 255, 0), 3, dir_ / "t.txt"};
  }

  ScratchDir dir_;
};

TEST_F(PointsVisualizerTest, DrawsPointsAtTheirTruncatedPositions) {
  const PointsVisualizer draw = Visualizer({0, 1, 2});
  cv::Mat img = Canvas();
  // (20.9, 30.7) is drawn at (20, 30); a circle of radius 3 passes through (23, 30).
  draw.PlotPoints(Row({{20.9f, 30.7f}, {60, 60}}), img);
  EXPECT_EQ(At(img, 23, 30), kGreen);
  EXPECT_EQ(At(img, 17, 30), kGreen);
  EXPECT_EQ(At(img, 20, 30), kBlack);
  EXPECT_EQ(At(img, 63, 60), kGreen);
  // The colour argument replaces the constructor's green for this call. The probe below sits 2
  // pixels from the centre, not 3.
  draw.PlotPoints(Row({{40, 40}}), img, cv::Scalar(255, 0, 0));
  EXPECT_EQ(At(img, 42, 40), kBlue);

  // Truncation goes toward zero: -1.7 becomes -1, where rounding down would give -2, and 2.9
  // becomes 2, not 3.
  EXPECT_EQ(MatF2Pointi(Row({{-1.7f, 2.9f}})), (std::vector<cv::Point>{{-1, 2}}));
  EXPECT_ERROR(MatF2Pointi(MatF(1, 3, 1.0f)), RuntimeError,
               "A landmark row needs pairs of coordinates, received 3 values");
}

TEST_F(PointsVisualizerTest, DrawsTheBoxAndThePointNumbers) {
  const PointsVisualizer draw = Visualizer({0, 1, 2});
  // The box from (10.5, 20.2) to (30.7, 40.1) covers the whole pixels from (10, 20) to (30, 40).
  cv::Mat box = Canvas();
  draw.PlotBBx(Row({{10.5f, 20.2f}, {30.7f, 40.1f}}), box);
  for (const cv::Point p : {cv::Point(10, 20), cv::Point(30, 40), cv::Point(20, 20)}) {
    EXPECT_EQ(At(box, p.x, p.y), kCyan) << p;
  }
  // Two pixels just past the far corner and one in the interior: the far corner is inclusive, and
  // the box is an outline.
  for (const cv::Point p : {cv::Point(31, 40), cv::Point(30, 41), cv::Point(20, 30)}) {
    EXPECT_EQ(At(box, p.x, p.y), kBlack) << p;
  }

  // Red numbers standing on the points, "0" at (20, 60) and "1" at (60, 60), and nothing else.
  cv::Mat ids = Canvas();
  draw.PlotPointsId(Row({{20, 60}, {60, 60}}), ids);
  cv::Mat red;
  cv::inRange(ids, cv::Scalar(0, 0, 255), cv::Scalar(0, 0, 255), red);
  // Covers rows 46 to 60, so the bottom row is the point's own height, where the digit stands.
  const cv::Rect first(20, 46, 12, 15);
  const cv::Rect second(60, 46, 12, 15);
  EXPECT_GT(cv::countNonZero(red(first)), 5);
  EXPECT_GT(cv::countNonZero(red(second)), 5);
  // The rectangles do not overlap, so equal counts mean that no red lies outside them.
  EXPECT_EQ(cv::countNonZero(red(first)) + cv::countNonZero(red(second)), cv::countNonZero(red));
  // reshape(1) counts channels, not pixels. Pure red has one non-zero channel, so any other colour
  // or blended edge would make the left side larger.
  EXPECT_EQ(cv::countNonZero(ids.reshape(1)), cv::countNonZero(red));
  EXPECT_NE(cv::norm(red(first), red(second), cv::NORM_L1), 0);
}

TEST_F(PointsVisualizerTest, ColoursPointsByTheirSideOfTheFace) {
  const PointsVisualizer draw = Visualizer({0, 1, 2});
  // 41 points on a 7-column grid, 10 pixels apart.
  std::vector<cv::Point2f> points;
  points.reserve(Triangulation::kFacePoints);
  for (int i = 0; i < Triangulation::kFacePoints; ++i)
    points.emplace_back(10 + 10 * (i % 7), 10 + 10 * (i / 7));
  cv::Mat img = Canvas();
  draw.PlotSymPoints(Row(points), img);
  // Probes the circle's rim, 3 pixels right of the centre: point 36 is in column 1, row 5, so its
  // centre is (20, 60) and the probe (23, 60).
  const auto colour_of = [&](int i) { return At(img, 10 + 10 * (i % 7) + 3, 10 + 10 * (i / 7)); };
  EXPECT_EQ(colour_of(2), kWhite);  // the chin, on the midline
  EXPECT_EQ(colour_of(36), kWhite);
  EXPECT_EQ(colour_of(0), kRed);  // the subject's right jaw
  EXPECT_EQ(colour_of(37), kRed);
  EXPECT_EQ(colour_of(4), kBlue);  // the left jaw
  EXPECT_EQ(colour_of(40), kBlue);
}

TEST_F(PointsVisualizerTest, DrawsTrianglesAndTheirMirrorPartners) {
  // Triangle 0 on the left of x = 50 and triangle 1, its mirror image.
  const MatF points = Row({{10, 10}, {40, 10}, {40, 40}, {90, 10}, {60, 10}, {60, 40}});
  // Vertices pair up in list order: 0 with 3, 1 with 4, 2 with 5, as x = 10 mirrors to 90 and 40
  // to 60.
  const PointsVisualizer draw = Visualizer({0, 1, 2, 3, 4, 5});
  cv::Mat plain = Canvas();
  draw.PlotTriang(points, plain);
  EXPECT_EQ(At(plain, 25, 10), kGreen);  // an edge of each
  EXPECT_EQ(At(plain, 75, 10), kGreen);
  EXPECT_EQ(At(plain, 30, 20), kBlack);  // inside

  cv::Mat sym = Canvas();
  draw.PlotSymTriang(points, sym);
  EXPECT_EQ(At(sym, 25, 10), kRed);
  EXPECT_EQ(At(sym, 75, 10), kBlue);

  // Lasts until the test ends, and has to exist before PlotSymTriangId runs.
  const NoDisplay headless;
  cv::Mat ids = Canvas();
  draw.PlotSymTriangId(points, ids);
  EXPECT_EQ(At(ids, 25, 10), kRed);
  EXPECT_EQ(At(ids, 75, 10), kBlue);
  // The list positions, 0 and 3, written at the centroids (30, 20) and (70, 20).
  const cv::Rect left_label(28, 8, 14, 14);
  const cv::Rect right_label(68, 8, 14, 14);
  cv::Mat white;
  cv::inRange(ids, cv::Scalar(255, 255, 255), cv::Scalar(255, 255, 255), white);
  // The edges of this triangle are red, so white pixels here come from its label.
  EXPECT_GT(cv::countNonZero(white(left_label)), 5);
  EXPECT_EQ(cv::countNonZero(white(right_label)), 0);
  cv::Mat blue;
  cv::inRange(ids(right_label), cv::Scalar(255, 0, 0), cv::Scalar(255, 0, 0), blue);
  EXPECT_GT(cv::countNonZero(blue), 5);
}

TEST_F(PointsVisualizerTest, RefusesTrianglesThatTheDrawingCannotHold) {
  const MatF four = Row({{10, 10}, {40, 10}, {40, 40}, {10, 40}});
  cv::Mat img = Canvas();
  EXPECT_ERROR(Visualizer({0, 1, 4}).PlotTriang(four, img), ConfigurationError,
               "Triangle list uses point 4 of only 4 points");
  // Every index is below 4, so the points are valid; three triangles simply cannot be split into
  // pairs.
  EXPECT_ERROR(Visualizer({0, 1, 2, 0, 2, 3, 1, 2, 3}).PlotSymTriang(four, img), ConfigurationError,
               "A mirrored triangle list needs pairs of triangles, received 9 indices");
  EXPECT_ERROR(Visualizer({}).PlotTriang(four, img), RuntimeError,
               "No triangulation data Config available");
  // Untouched by the refused drawings.
  EXPECT_EQ(cv::countNonZero(img.reshape(1)), 0);
}

TEST_F(PointsVisualizerTest, DrawsTheContourLinesOfTheLandmarks) {
  const PointsVisualizer draw = Visualizer({0, 1, 2});
  // 34 landmarks on a 7-column grid, 10 pixels apart.
  std::vector<cv::Point2f> points;
  points.reserve(34);
  for (int i = 0; i < 34; ++i) points.emplace_back(15 + 10 * (i % 7), 15 + 10 * (i / 7));
  const auto middle = [&](int a, int b) {
    return cv::Point((static_cast<int>(points[a].x) + static_cast<int>(points[b].x)) / 2,
                     (static_cast<int>(points[a].y) + static_cast<int>(points[b].y)) / 2);
  };
  cv::Mat img = Canvas();
  draw.Plotlines(Row(points), img);
  // Probes lie halfway along a segment: points 0 and 1 are at (15, 15) and (25, 15), giving (20,
  // 15).
  EXPECT_EQ(img.at<cv::Vec3b>(middle(0, 1)), kCyan);
  EXPECT_EQ(img.at<cv::Vec3b>(middle(4, 5)), kBlack);  // the jaw ends at 4
  EXPECT_EQ(img.at<cv::Vec3b>(middle(15, 16)), kBlack);
  EXPECT_EQ(img.at<cv::Vec3b>(middle(20, 21)), kCyan);
  EXPECT_EQ(img.at<cv::Vec3b>(middle(16, 30)), kCyan);  // the right eye, through the lids
  EXPECT_EQ(img.at<cv::Vec3b>(middle(15, 12)), kCyan);

  points.pop_back();
  EXPECT_ERROR(draw.Plotlines(Row(points), img), RuntimeError,
               "The contour lines need 34 points, received 33");
  // The double space adds no empty entry, since the error is about point 40; with 33 points the
  // highest valid index is 32.
  EXPECT_ERROR(drawLines(img, Row(points), "1  2 40", cv::Scalar(1, 1, 1)), RuntimeError,
               "Line through point 40 of only 33 points");
  EXPECT_THROW(drawLines(img, Row(points), "1 x", cv::Scalar(1, 1, 1)), boost::bad_lexical_cast);
}

TEST(ColorgenRedGreen, GoesFromRedAtLowToGreenAtHigh) {
  const ColorgenRedGreen colour(0, 10);
  // Values outside the range clamp to its ends, and NaN counts as low. Halfway, 127.5 is cut to
  // 127 in both channels.
  const std::pair<float, cv::Scalar> cases[] = {
      {-5, {0, 0, 255}}, {0, {0, 0, 255}},  {5, {0, 127, 127}},
      {10, {0, 255, 0}}, {20, {0, 255, 0}}, {std::nanf(""), {0, 0, 255}},
  };
  for (const auto& [x, expected] : cases) EXPECT_EQ(colour(x), expected) << x;
  // An empty range, low equal to high, gives the low colour.
  EXPECT_EQ(ColorgenRedGreen(3, 3)(3), cv::Scalar(0, 0, 255));
}

}  // namespace
}  // namespace tavlix::testing
