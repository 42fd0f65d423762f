// The free helpers beside Warp3D, on small pictures whose answers are worked out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "mapper/geometry/Warp3D.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

using Points = std::vector<cv::Point2f>;

VecF Values(const cv::Mat& m) {
  MatF floats;
  m.convertTo(floats, CV_32F);
  return VecF(floats.reshape(1, 1));
}

VecF Flat(const Points& points) {
  VecF values;
  for (const cv::Point2f& p : points) values.insert(values.end(), {p.x, p.y});
  return values;
}

// value = 10 x row + col.
cv::Mat Ramp(int rows, int cols, int per_row = 10) {
  cv::Mat image(rows, cols, CV_8U);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) image.at<uchar>(r, c) = static_cast<uchar>(per_row * r + c);
  }
  return image;
}

// 255 on rows [top, bottom] and columns [left, right].
cv::Mat Block(int rows, int cols, int left, int top, int right, int bottom, int channels = 1) {
  cv::Mat mask = cv::Mat::zeros(rows, cols, CV_8UC(channels));
  for (int r = top; r <= bottom; ++r) {
    for (int c = left; c <= right; ++c) mask.ptr<uchar>(r)[c * channels] = 255;
  }
  return mask;
}

TEST(Warp3DHelpers, GiveTheValuesWorkedOutByHand) {
  // A 3 x 3 shape in a 5 x 5 mask: its centre has no neighbour outside it, a corner five, the
  // middle of a side three; (0, 0) lies outside, next to one pixel of the shape.
  const cv::Mat shape = Block(5, 5, 1, 1, 3, 3);
  MatF peeled(5, 5, -1.0f);
  peeled(1, 1) = 0;  // peeled off: outside now
  // 4 x 4 ramp; the vertices truncate to (col, row) (1, 2), (0, 0), (3, 0) and (2, 3), (3, 3),
  // (0, 1).
  cv::Mat ramp = Ramp(4, 4);
  const Points two_triangles = {{1.7f, 2.9f}, {0, 0},     {3.2f, 0.5f}, {2, 3},
                                {3, 3},       {0, 1.99f}, {9, 9}};  // a partial triple, ignored
  // The planes 2x - 3y + 5 and x + 2y through the corners of the two triangles.
  const Points corners = {{0, 0}, {1, 0}, {0, 1}, {2, 2}, {4, 2}, {2, 5}};
  const MatF corner_values = (MatF(3, 2) << 5, 6, 7, 8, 2, 12);
  // A degenerate triangle (all on y = x) whose values lie on z = 2x + 1: the least-squares plane
  // of smallest norm, a = b = 1 and c = 1, gives the same values on the line.
  const Points line = {{0, 0}, {1, 1}, {2, 2}};
  const MatF line_values = (MatF(3, 1) << 1, 3, 5);
  // 6 x 6 image of value 6 x row + col. The box of (1, 1), (3, 1), (1, 2) covers columns 1 to 3
  // and rows 1 to 2; grown, columns 0 to 4 and rows 0 to 3, whose mean is 6 x 1.5 + 2 = 11, or
  // 6 x 1.5 + 3.5 = 12.5 over columns 3 and 4 alone. At the corner, (4, 4) to (5, 5) grows to
  // columns and rows 3 to 5 only: 6 x 4 + 4 = 28.
  const cv::Mat image = Ramp(6, 6, 6);
  const cv::Point2f inner[3] = {{1, 1}, {3, 1}, {1, 2}};
  const cv::Point2f corner[3] = {{4, 4}, {5, 4}, {5, 5}};
  const cv::Mat all = Block(6, 6, 0, 0, 5, 5);
  // In the first channel of three.
  const cv::Mat right = Block(6, 6, 3, 0, 5, 5, 3);
  // A 2 x 2 block at rows and columns 3 and 4 of an 8 x 8 mask. From (0, 0) the corner (3, 3) is 6
  // away; from (7, 3.2) the pixel (4, 3) is 3.2 away and (4, 4) 3.8; from (3.5, 4) both (3, 4) and
  // (4, 4) are 0.5 away, and (3, 4) comes first; nothing lies within 1000 of (2000, 2000).
  const cv::Mat block = Block(8, 8, 3, 3, 4, 4);
  const Points far_and_near = {{0, 0}, {7, 3.2f}, {3.5f, 4}, {2000, 2000}};

  const cv::Point2f tri[3] = {{1, 2}, {3, 4}, {5, 6}};
  struct Case {
    std::string name;
    std::function<VecF()> actual;
    VecF expected;
  };
  const Case cases[] = {
      {"Point2MatF",
       [] {
         return Values(Point2MatF({1.5f, -2}));
       },
       {1.5f, -2}},
      {"EuclidDist",
       [] {
         return VecF{EuclidDist({0, 0}, {3, 4}), EuclidDist({-1, 2}, {2, -2}),
                     EuclidDist({1, 1}, {1, 1})};
       },
       {5, 5, 0}},
      {"GenTriangVerticies", [&] { return Flat(GenTriangVerticies(tri)); }, {1, 2, 3, 4, 5, 6}},
      {"Pixel8NeighDist",
       [&] {
         const MatF none;
         return VecF{Pixel8NeighDist(shape, none, 2, 2),   Pixel8NeighDist(shape, none, 1, 1),
                     Pixel8NeighDist(shape, none, 1, 2),   Pixel8NeighDist(shape, none, 0, 0),
                     Pixel8NeighDist(shape, peeled, 2, 2), Pixel8NeighDist(shape, peeled, 1, 2)};
       },
       {0, 5, 3, 7, 1, 4}},
      {"VertexPixelVals",
       [&] { return Values(VertexPixelVals(ramp, two_triangles)); },
       {21, 32, 0, 33, 3, 10}},
      {"EvalPixelValue",
       [] {
         const MatF plane = (MatF(3, 1) << 2, -1, 5);
         return VecF{EvalPixelValue(plane, {3, 4}), EvalPixelValue(plane, {0, 0})};
       },
       {7, 5}},
      {"EstimateAffineParams",
       [&] {
         VecF values;
         for (const cv::Mat& plane : EstimateAffineParams(corner_values, corners)) {
           EXPECT_EQ(plane.size(), cv::Size(1, 3));
           const VecF abc = Values(plane);
           values.insert(values.end(), abc.begin(), abc.end());
         }
         return values;
       },
       {2, -3, 5, 1, 2, 0}},
      {"EstimateAffineParams of a degenerate triangle",
       [&] {
         const MatF plane = EstimateAffineParams(line_values, line).at(0);
         return VecF{EvalPixelValue(plane, {0, 0}), EvalPixelValue(plane, {1, 1}),
                     EvalPixelValue(plane, {2, 2})};
       },
       {1, 3, 5}},
      {"TriangMeanIntensity",
       [&] {
         return VecF{TriangMeanIntensity(all, image, inner),
                     TriangMeanIntensity(right, image, inner),
                     TriangMeanIntensity(all, image, corner),
                     TriangMeanIntensity(cv::Mat::zeros(6, 6, CV_8U), image, inner)};
       },
       {11, 12.5f, 28, 0}},
      {"FindInteriorBoundryPixels",
       [&] {
         Points nearest = {{9, 9}};
         FindInteriorBoundryPixels(block, far_and_near, nearest);
         return Flat(nearest);
       },
       {3, 3, 4, 3, 3, 4, -1, -1}},
  };
  for (const Case& c : cases) {
    const VecF actual = c.actual();
    ASSERT_EQ(actual.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < actual.size(); ++i) {
      EXPECT_NEAR(actual[i], c.expected[i], 1e-4) << c.name << ", value " << i;
    }
  }
}

TEST(Warp3DHelpers, RefuseWhatWouldReadOutsideTheirInput) {
  const testing::LogCapture log;
  cv::Mat ramp = Ramp(4, 4);
  for (const cv::Point2f outside : {cv::Point2f(4, 0), cv::Point2f(0, 4), cv::Point2f(-1, 0),
                                    cv::Point2f(1e20f, 0), cv::Point2f(0, NAN)}) {
    EXPECT_THROW(VertexPixelVals(ramp, {{0, 0}, {1, 1}, outside}), RuntimeError) << outside;
  }
  const Points two_triangles(6, cv::Point2f(0, 0));
  EXPECT_ERROR(EstimateAffineParams(MatF(3, 1, 0.0f), two_triangles), RuntimeError,
               "Expected 3 values for each of 2 triangles, received 3 x 1");
  EXPECT_THROW(EstimateAffineParams(MatF(2, 2, 0.0f), two_triangles), RuntimeError);
  EXPECT_ERROR(EvalPixelValue(MatF(2, 1, 0.0f), {0, 0}), RuntimeError,
               "A plane needs 3 values, received 2");
  const cv::Point2f tri[3] = {{0, 0}, {1, 0}, {0, 1}};
  EXPECT_THROW(TriangMeanIntensity(cv::Mat::zeros(3, 4, CV_8U), ramp, tri), RuntimeError);
  // Layer numbers smaller than the mask: the masked neighbours of (3, 3) lie beyond them.
  EXPECT_ERROR(Pixel8NeighDist(cv::Mat(4, 4, CV_8U, 255), MatF(3, 3, -1.0f), 3, 3), RuntimeError,
               "The layer numbers (3 x 3) and the mask (4 x 4) differ in size");
}

}  // namespace
}  // namespace tavlix
