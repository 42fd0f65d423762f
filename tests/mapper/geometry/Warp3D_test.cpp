#include "mapper/geometry/Warp3D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <sstream>
#include <thread>

#include <boost/property_tree/exceptions.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "support/expect_error.h"
#include "support/real_faces.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "support/triangle_archive.h"
#include "utils/archive_file.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"
#include "utils/triangulation.h"

namespace tavlix::testing {
namespace {

constexpr char kIO[] = R"({"input": {"input_frame": "frame", "src_points": "src",
    "dest_points": "dest"}, "output": "out"})";

std::string Params(const BoostPath& archive, int width, int height, float threshold, bool fix) {
  std::ostringstream text;
  text << R"({"triang_config_path": ")" << archive.string() << R"(", "frame_width": )" << width
       << R"(, "frame_height": )" << height << R"(, "symmetry_fix_threshold": )" << threshold
       << R"(, "with_symmetry_fix": )" << (fix ? "true" : "false") << '}';
  return text.str();
}

using Points = std::vector<cv::Point2f>;

// A 1 x 3N row of (x, y, z); z is never read, so it holds a value that would show if it were.
MatF PointRow(const Points& points) {
  MatF row(1, 3 * static_cast<int>(points.size()));
  for (std::size_t i = 0; i < points.size(); ++i) {
    row(static_cast<int>(3 * i)) = points[i].x;
    row(static_cast<int>(3 * i + 1)) = points[i].y;
    row(static_cast<int>(3 * i + 2)) = 1000.0f;
  }
  return row;
}

// The grid points of `xs` x `ys`, row by row.
Points Grid(const VecF& xs, const VecF& ys) {
  Points points;
  for (const float y : ys) {
    for (const float x : xs) points.emplace_back(x, y);
  }
  return points;
}

Points Transformed(const Points& points, float sx, float sy) {
  Points out;
  for (const auto& p : points) out.emplace_back(sx * p.x, sy * p.y);
  return out;
}

// The mirrored list of a grid of `cols` (odd) x `rows` points: two triangles per cell left of the
// middle column, then their mirror images vertex for vertex; `pairs` keeps only the first ones.
VecI MirroredGridTriangles(int cols, int rows, int pairs = -1) {
  const auto mirror = [cols](int i) { return i - i % cols + (cols - 1 - i % cols); };
  VecI first;
  for (int r = 0; r + 1 < rows; ++r) {
    for (int c = 0; c < cols / 2; ++c) {
      const int tl = r * cols + c;
      const int bl = tl + cols;
      first.insert(first.end(), {tl, tl + 1, bl + 1, tl, bl + 1, bl});
    }
  }
  if (pairs >= 0) first.resize(3 * static_cast<std::size_t>(pairs));
  VecI list = first;
  for (const int i : first) list.push_back(mirror(i));
  return list;
}

cv::Mat WarpOnce(Mapper& warp, const cv::Mat& frame, const Points& src, const Points& dest) {
  RTTimeSeries series(kRTCapacity);
  EXPECT_TRUE(
      Step(warp, series, 0, {{"frame", frame}, {"src", PointRow(src)}, {"dest", PointRow(dest)}}));
  return series(kOut, 0);
}

// Gray level x + y at pixel (x, y).
cv::Mat RampFrame() {
  MatUC frame(100, 100);
  for (int y = 0; y < 100; ++y) {
    for (int x = 0; x < 100; ++x) frame(y, x) = static_cast<uchar>(x + y);
  }
  return std::move(frame);
}

class Warp3DTest : public ::testing::Test {
 protected:
  BoostPath Archive(const VecI& list) {
    BoostPath path = dir_ / ("t" + std::to_string(++files_) + ".txt");
    WriteTriangleArchive(path, {list});
    return path;
  }

  ScratchDir dir_;
  int files_ = 0;
};

// The source grid spans x 20..80 and y 10..90 of the ramp; the output is 60 x 80, the size of that
// box, so an output pixel (u, v) shows the frame near (20 + u, 10 + v): the crop keeps one pixel
// more than the box (a whole-pixel edge), and the source points land slightly inside the output,
// by at most a hundredth of a pixel here.
//
// Each triangle's source region grows by 3 pixels before and up to 7 after it, but is cut 3 pixels
// short of the face image's right and bottom edges, as the trained models saw it: the output's
// columns and rows that come from there are dark.
TEST_F(Warp3DTest, MapsEveryTriangleOntoTheUprightDestination) {
  const Points src = Grid({20, 50, 80}, {10, 50, 90});
  auto warp =
      MakeMapper("Warp3D", Params(Archive(MirroredGridTriangles(3, 3)), 60, 80, 1.5f, false), kIO);
  struct Case {
    float dest_y_scale;  // the destination shape: src scaled by 1.5, y up (-) or down (+)
    bool upright;
  };
  for (const auto& c : {Case{-1.5f, true}, Case{1.5f, false}}) {
    const cv::Mat out = WarpOnce(*warp, RampFrame(), src, Transformed(src, 1.5f, c.dest_y_scale));
    ASSERT_EQ(out.type(), CV_8UC1);
    ASSERT_EQ(out.size(), cv::Size(60, 80));
    double worst = 0;
    for (int v = c.upright ? 0 : 4; v < out.rows - (c.upright ? 4 : 0); ++v) {
      for (int u = 0; u < out.cols - 4; ++u) {
        const int frame_y = c.upright ? 10 + v : 90 - v;
        worst = std::max(worst, std::abs(out.at<uchar>(v, u) - (20.0 + u + frame_y)));
      }
    }
    EXPECT_LE(worst, 2) << "upright " << c.upright;
    EXPECT_EQ(cv::countNonZero(out.colRange(58, 60)), 0);
    EXPECT_EQ(cv::countNonZero(out.rowRange(c.upright ? 78 : 0, c.upright ? 80 : 2)), 0);
  }

  // A BGR frame gives what its gray conversion gives.
  cv::Mat bgr(100, 100, CV_8UC3);
  cv::randu(bgr, cv::Scalar::all(0), cv::Scalar::all(256));
  cv::Mat gray;
  cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);
  const Points dest = Transformed(src, 1.5f, -1.5f);
  EXPECT_EQ(
      cv::norm(WarpOnce(*warp, bgr, src, dest), WarpOnce(*warp, gray, src, dest), cv::NORM_INF), 0);
}

TEST(Warp3D, TurnsTheDestinationShapeOverWithinItsBox) {
  struct Case {
    Points dest;
    Points expected;
  };
  const Case cases[] = {
      // Whole-pixel box: the highest point (smallest y) ends at the box height, 6.
      {{{0, 3}, {4, 1}, {2, 7}}, {{0, 4}, {4, 6}, {2, 0}}},
      // Box at (10.4, 4.5), height 35.75: the shift is the box origin rounded half to even,
      // (10, 4).
      {{{10.4f, 20.6f}, {30.2f, 4.5f}, {25, 40.25f}},
       {{0.4f, 19.15f}, {20.2f, 35.25f}, {15, -0.5f}}},
  };
  for (const auto& c : cases) {
    MatF dest(static_cast<int>(c.dest.size()), 2);
    for (int i = 0; i < dest.rows; ++i) dest(i, 0) = c.dest[i].x, dest(i, 1) = c.dest[i].y;
    Warp3D::GetFrontalFace(dest);
    for (int i = 0; i < dest.rows; ++i) {
      EXPECT_NEAR(dest(i, 0), c.expected[i].x, 1e-4) << i;
      EXPECT_NEAR(dest(i, 1), c.expected[i].y, 1e-4) << i;
    }
  }
}

// Half the base p0-p1 times the median to p2: the three triangles all have the true area 6.
TEST(Warp3D, MeasuresTrianglesByBaseAndMedian) {
  const std::pair<std::array<cv::Point2f, 3>, float> cases[] = {
      {{{{0, 0}, {4, 0}, {2, 3}}}, 6.0f},        // isosceles: the median is the height
      {{{{0, 0}, {4, 0}, {0, 3}}}, 7.2111026f},  // 2 * sqrt(13)
      {{{{0, 0}, {0, 3}, {4, 0}}}, 6.4080029f},  // 1.5 * sqrt(18.25)
  };
  for (const auto& [tri, area] : cases) {
    const cv::Point2f p[3] = {tri[0], tri[1], tri[2]};
    EXPECT_NEAR(ComputeTriangArea(p), area, 1e-5) << tri[2];
  }
}

// Stripes on the subject's right half of the frame (x < 50), a flat 100 on the other, whose grid
// columns are squeezed to a quarter of their width as on a head turned away. In the output a cell
// is 15 x 20 pixels; from the source it takes about 5.9 x 19.8 on the squeezed side and 23.7 x 19.8
// on the other. By ComputeTriangArea's measure the squeezed side's triangles grow 2.71 and 1.47
// times (the upper and the lower of each cell), the others 0.59 and 0.66 times: a threshold of 1.2
// takes exactly the 16 of the squeezed side.
class Warp3DSymmetryTest : public Warp3DTest {
 protected:
  static cv::Mat StripedFrame() {
    MatUC frame(100, 100, static_cast<uchar>(100));
    for (int x = 0; x < 50; ++x) {
      frame.col(x).setTo(static_cast<int>(std::lrint(100 + 80 * std::sin(2 * CV_PI * x / 10))));
    }
    return std::move(frame);
  }

  cv::Mat Warp(bool fix, int pairs) {
    auto warp = MakeMapper(
        "Warp3D", Params(Archive(MirroredGridTriangles(5, 5, pairs)), 60, 80, 1.2f, fix), kIO);
    const VecF ys = {10, 30, 50, 70, 90};
    const Points src = Grid({20, 35, 50, 53.75f, 57.5f}, ys);
    const Points dest = Transformed(Grid({20, 35, 50, 65, 80}, ys), 1.5f, -1.5f);
    return WarpOnce(*warp, StripedFrame(), src, dest);
  }

  // The mean difference between the right half of `out` (columns 33..57, rows `top`..`bottom`)
  // and its mirror image about column 30, where the destination's midline lies.
  static double MirrorDifference(const cv::Mat& out, int top, int bottom) {
    double sum = 0;
    int count = 0;
    for (int v = top; v <= bottom; ++v) {
      for (int u = 33; u <= 57; ++u, ++count) {
        sum += std::abs(out.at<uchar>(v, u) - out.at<uchar>(v, 60 - u));
      }
    }
    return sum / count;
  }
};

TEST_F(Warp3DSymmetryTest, SixteenSlantedTrianglesTakeTheMirroredHalfWhole) {
  const cv::Mat plain = Warp(false, 16);
  const cv::Mat fixed = Warp(true, 16);
  // Without the fix the stripes stay on their side; with it the other side mirrors them.
  EXPECT_GT(MirrorDifference(plain, 2, 77), 40);
  EXPECT_LT(MirrorDifference(fixed, 2, 77), 3);
  // The subject's right half is drawn as it was.
  EXPECT_EQ(cv::norm(plain.colRange(0, 28), fixed.colRange(0, 28), cv::NORM_INF), 0);
}

TEST_F(Warp3DSymmetryTest, FifteenSlantedTrianglesAreBlendedOneByOne) {
  // Without the last pair (at the bottom next to the midline) only 15 triangles pass; the rows
  // above it are compared.
  const cv::Mat plain = Warp(false, 15);
  const cv::Mat blended = Warp(true, 15);
  const double plain_difference = MirrorDifference(plain, 2, 57);
  const double blended_difference = MirrorDifference(blended, 2, 57);
  EXPECT_LT(blended_difference, plain_difference - 3);
  EXPECT_GT(blended_difference, 0.55 * plain_difference);
  // The mirrored stripes, moved to the mean of the flat side, come in at 40 percent at most (left
  // of the dark band that the squeezed side's cut edge leaves in the plain warp).
  const cv::Rect flat_side(30, 2, 22, 56);
  const double change = cv::norm(plain(flat_side), blended(flat_side), cv::NORM_INF);
  EXPECT_GT(change, 10);
  EXPECT_LE(change, 0.4 * 80 + 2);
  EXPECT_EQ(cv::norm(plain.colRange(0, 28), blended.colRange(0, 28), cv::NORM_INF), 0);
}

// Blending inside the triangle (0, 0), (8, 0), (0, 8): its pixels x + y <= 8 peel into three
// layers, the edge (x = 0, y = 0 or x + y = 8), then x = 1, y = 1 or x + y = 7, then the rest, so
// the mirrored patch weighs 0, 0.2 and 0.4. The patch is first shifted by the difference of the
// means, truncated, modulo 256.
TEST(Warp3D, BlendsTheMirroredPatchByLayerFromTheEdge) {
  const cv::Point2f tri[3] = {{0, 0}, {8, 0}, {0, 8}};
  struct Case {
    int before;
    int after;
    int after_at_3_3;
    std::vector<std::pair<cv::Point, int>> expected;
  };
  const Case cases[] = {
      // Mean of after 101: shift -1, so 99 everywhere and 180 at (3, 3).
      {100,
       100,
       181,
       {{{0, 0}, 100},
        {{4, 4}, 100},
        {{8, 8}, 100},
        {{1, 1}, 80 + 19},
        {{2, 2}, 60 + 39},
        {{3, 3}, 60 + 72},
        {{5, 1}, 80 + 19}}},
      // Mean of after 151.23: shift 48, so 198 everywhere and 250 + 48 wraps to 42 at (3, 3).
      {200, 150, 250, {{{0, 0}, 200}, {{1, 1}, 160 + 39}, {{3, 3}, 120 + 16}}},
      // Mean of after 150.49: the shift -50.49 truncates toward zero, to -50, so 100 everywhere and
      // 140 at (3, 3).
      {100, 150, 190, {{{1, 1}, 80 + 20}, {{2, 2}, 60 + 40}, {{3, 3}, 60 + 56}}},
  };
  for (const auto& c : cases) {
    cv::Mat before(9, 9, CV_8U, cv::Scalar(c.before));
    cv::Mat after(9, 9, CV_8U, cv::Scalar(c.after));
    after.at<uchar>(3, 3) = static_cast<uchar>(c.after_at_3_3);
    const cv::Mat result = Warp3D::ComputeTriangW(tri, before, after);
    for (const auto& [p, value] : c.expected) {
      EXPECT_EQ(result.at<uchar>(p), value) << c.before << " at " << p;
    }
  }

  // A triangle that is all edge (one layer) keeps its own texture.
  const cv::Point2f small[3] = {{0, 0}, {2, 0}, {0, 2}};
  cv::Mat before(3, 3, CV_8U, cv::Scalar(50));
  cv::Mat after(3, 3, CV_8U, cv::Scalar(200));
  after.at<uchar>(0, 0) = 10;
  EXPECT_EQ(cv::norm(Warp3D::ComputeTriangW(small, before, after), before, cv::NORM_INF), 0);
}

TEST_F(Warp3DTest, RefusesBadConfigurations) {
  const BoostPath grid = Archive(MirroredGridTriangles(3, 3));
  EXPECT_ERROR(MakeMapper("Warp3D", Params(dir_ / "none.txt", 10, 10, 1, false), kIO), FileError,
               "Unable to open triangle archive file: " + (dir_ / "none.txt").string());
  struct Case {
    std::string params;
    std::string message;
  };
  const Case cases[] = {
      {Params(Archive({}), 10, 10, 1, false),
       "Triangle archive " + (dir_ / "t2.txt").string() + " holds no triangles"},
      {Params(Archive({0, 1, 2, 3}), 10, 10, 1, false),
       "Triangle archive " + (dir_ / "t3.txt").string() +
           " holds 4 indices, not a whole number of triangles"},
      // Three triangles are fine without the fix, not with it.
      {Params(Archive({0, 1, 2, 1, 2, 3, 2, 3, 4}), 10, 10, 1, true),
       "A mirrored triangle list needs pairs of triangles, received 9 indices"},
  };
  for (const auto& c : cases)
    EXPECT_ERROR(MakeMapper("Warp3D", c.params, kIO), ConfigurationError, c.message);
  EXPECT_NO_THROW(MakeMapper("Warp3D", Params(dir_ / "t4.txt", 10, 10, 1, false), kIO));

  // Every key is required, and no other input key is accepted.
  for (const char* key : {"triang_config_path", "frame_width", "frame_height",
                          "symmetry_fix_threshold", "with_symmetry_fix"}) {
    PTree params = Json(Params(grid, 10, 10, 1, false));
    params.erase(key);
    EXPECT_THROW(CreatePtrMapper("Warp3D", params, Json(kIO)), boost::property_tree::ptree_bad_path)
        << key;
  }
  const std::string params = Params(grid, 10, 10, 1, false);
  EXPECT_ERROR(MakeMapper("Warp3D", params, R"({"input": {"input_frame": "f", "src_points": "s",
      "dest_points": "d", "mask": "m", "extra": "e"}, "output": "o"})"),
               ConfigurationError,
               "Unexpected input key(s) found in Warp3D initialization: mask,extra");
  EXPECT_THROW(MakeMapper("Warp3D", params,
                          R"({"input": {"input_frame": "f", "src_points": "s"}, "output": "o"})"),
               boost::property_tree::ptree_bad_path);
}

// Source points beyond the frame's right edge put a triangle's region outside the face image: it
// draws nothing, and the rest of the face comes out as without it.
TEST_F(Warp3DTest, DrawsNothingForATriangleBeyondTheFrame) {
  Points src = Grid({20, 50, 80}, {10, 50, 90});
  src.insert(src.end(), {{150, 20}, {160, 20}, {155, 30}});
  const Points dest = Transformed(src, 1.5f, -1.5f);
  VecI list = MirroredGridTriangles(3, 3);
  auto without = MakeMapper("Warp3D", Params(Archive(list), 60, 80, 1.5f, false), kIO);
  list.insert(list.end(), {9, 10, 11});
  auto with = MakeMapper("Warp3D", Params(Archive(list), 60, 80, 1.5f, false), kIO);
  const cv::Mat expected = WarpOnce(*without, RampFrame(), src, dest);
  EXPECT_GT(cv::countNonZero(expected), 1000);
  EXPECT_EQ(cv::norm(WarpOnce(*with, RampFrame(), src, dest), expected, cv::NORM_INF), 0);

  // With no triangle drawn at all the output is still an image of the output size, black; so too
  // with the symmetry fix, which then has nothing to mirror into.
  for (const bool fix : {false, true}) {
    auto only =
        MakeMapper("Warp3D", Params(Archive({9, 10, 11, 9, 11, 10}), 60, 80, 0.1f, fix), kIO);
    const cv::Mat black = WarpOnce(*only, RampFrame(), src, dest);
    EXPECT_EQ(black.type(), CV_8UC1);
    EXPECT_EQ(black.size(), cv::Size(60, 80));
    EXPECT_EQ(cv::countNonZero(black), 0);
  }
}

TEST_F(Warp3DTest, RefusesMissingOrShortInputs) {
  auto warp =
      MakeMapper("Warp3D", Params(Archive(MirroredGridTriangles(3, 3)), 20, 20, 1, false), kIO);
  const cv::Mat frame = RampFrame();
  const MatF nine = PointRow(Grid({20, 50, 80}, {10, 50, 90}));
  const MatF four = PointRow(Grid({20, 50}, {10, 50}));
  RTTimeSeries series(kRTCapacity);
  EXPECT_ERROR(Step(*warp, series, 0, {{"src", nine}, {"dest", nine}}), RuntimeError,
               "Unable to locate frame: frame for index: 0");
  EXPECT_ERROR(Step(*warp, series, 10, {{"frame", frame}, {"dest", nine}}), RuntimeError,
               "Source points do not exist, missing feature: src");
  EXPECT_ERROR(Step(*warp, series, 20, {{"frame", frame}, {"src", nine}}), RuntimeError,
               "Destination points do not exist, missing feature: dest");
  EXPECT_ERROR(Step(*warp, series, 30, {{"frame", frame}, {"src", nine}, {"dest", four}}),
               ConfigurationError, "Triangle list uses point 4 of only 4 points");
  EXPECT_ERROR(
      Step(*warp, series, 40,
           {{"frame", cv::Mat(100, 100, CV_32F, cv::Scalar(1))}, {"src", nine}, {"dest", nine}}),
      RuntimeError, "Warp3D needs an 8-bit gray or BGR frame, received 32FC1");
}

TEST_F(Warp3DTest, CopiesWarpAlikeOnSeveralThreads) {
  auto warp =
      MakeMapper("Warp3D", Params(Archive(MirroredGridTriangles(5, 5)), 48, 64, 2.0f, true), kIO);
  const VecF ys = {10, 30, 50, 70, 90};
  std::vector<Points> sources;
  std::vector<cv::Mat> expected;
  sources.reserve(6);
  expected.reserve(6);
  const Points dest = Transformed(Grid({20, 35, 50, 65, 80}, ys), 1.5f, -1.5f);
  for (int i = 0; i < 6; ++i) {
    const float squeeze = 0.2f + 0.15f * static_cast<float>(i);
    sources.push_back(Grid({20, 35, 50, 50 + 15 * squeeze, 50 + 30 * squeeze}, ys));
    expected.push_back(WarpOnce(*warp, RampFrame(), sources.back(), dest));
  }
  // Each pipeline has its own copy; the copies start out sharing the last call's images.
  std::vector<std::shared_ptr<Mapper>> copies;
  copies.reserve(4);
  for (int t = 0; t < 4; ++t) copies.push_back(warp->CloneShared());
  std::vector<int> mismatches(4, 0);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      Mapper& mapper = *copies[t];
      for (int round = 0; round < 12; ++round) {
        const std::size_t i = (round + t) % sources.size();
        if (cv::norm(WarpOnce(mapper, RampFrame(), sources[i], dest), expected[i], cv::NORM_INF) !=
            0) {
          ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

// A face of the data folder's test photographs, fitted with the data folder's head (y up), and
// warped through a triangulation made from the frontal face's destination points.
class Warp3DRealFace : public ::testing::Test {
 protected:
  static constexpr int kSize = 96;

  void SetUp() override {
    const auto data = RealDataFolder("face_model.csv");
    if (!data || !boost::filesystem::exists(*data / "faces" / "test.csv")) {
      GTEST_SKIP() << "no face_model.csv and faces/test.csv in the data folder (set "
                      "TAVLIX_REAL_DATA)";
    }
    data_ = *data;
    const HeadModel head = ReadHeadModel(data_ / "face_model.csv");
    SaveArchiveFile(dir_ / "head.bin", "cannot write ", [&](portable_binary_oarchive& archive) {
      archive << head.points << head.basis;
    });
    pose_ = MakeMapper("Pose3D",
                       R"({"model_path": ")" + (dir_ / "head.bin").string() +
                           R"(", "change_points": true, "nb_pca_components": 12})",
                       R"({"input": "in", "output": {"model": "model", "rotation": "angles",
                           "src_warp": "src", "dest_warp": "dest"}})");
    faces_ = ReadLabelledFaces(data_ / "faces" / "test.csv");
    ASSERT_FALSE(faces_.empty());
  }

  // The face with the smallest sum of label angles, or the one turned furthest.
  const LabelledFace& Pick(bool turned) const {
    const auto frontal_score = [](const LabelledFace& f) {
      return std::abs(f.roll) + std::abs(f.yaw) + std::abs(f.pitch);
    };
    const auto turned_score = [](const LabelledFace& f) {
      return std::abs(f.roll) + std::abs(f.pitch) < 10 ? std::abs(f.yaw) : 0.0f;
    };
    return *std::max_element(
        faces_.begin(), faces_.end(), [&](const LabelledFace& a, const LabelledFace& b) {
          return turned ? turned_score(a) < turned_score(b) : frontal_score(a) > frontal_score(b);
        });
  }

  MapKeyMat Fit(const LabelledFace& face) const {
    MapKeyMat out;
    dynamic_cast<StaticMapperOneInput&>(*pose_).ApplyOneElement(face.landmarks, out);
    return out;
  }

  // x, y of the 41 points of a 1 x 123 warp row, as 41 x 2.
  static MatF XY(const cv::Mat& warp_row) {
    return MatF(MatF(warp_row).reshape(1, 41).colRange(0, 2).clone());
  }

  BoostPath data_;
  ScratchDir dir_;
  std::shared_ptr<Mapper> pose_;
  std::vector<LabelledFace> faces_;
};

// Where the 41 points land in a picture: their destination box fills it, y turned upwards.
std::vector<cv::Point2f> Placed(const MatF& dest, int size) {
  double min_x, max_x, min_y, max_y;
  cv::minMaxLoc(dest.col(0), &min_x, &max_x);
  cv::minMaxLoc(dest.col(1), &min_y, &max_y);
  std::vector<cv::Point2f> placed;
  placed.reserve(dest.rows);
  for (int i = 0; i < dest.rows; ++i) {
    placed.emplace_back(static_cast<float>((dest(i, 0) - min_x) * size / (max_x - min_x)),
                        static_cast<float>((max_y - dest(i, 1)) * size / (max_y - min_y)));
  }
  return placed;
}

// The correlation between the blurred gray levels of the picture at the landmarks' places and of
// the photograph at the landmarks (those at least 4 pixels inside the picture).
double LandmarkCorrelation(const cv::Mat& picture, const std::vector<cv::Point2f>& placed,
                           const cv::Mat& photo, const MatF& src, double photo_scale) {
  cv::Mat picture_blur, photo_blur;
  cv::GaussianBlur(picture, picture_blur, cv::Size(), 2.0);
  cv::GaussianBlur(photo, photo_blur, cv::Size(), 2.0 * photo_scale);
  MatF at_picture(0, 1), at_photo(0, 1);
  for (int i = 0; i < 34; ++i) {
    const cv::Point2f p = placed[i];
    if (p.x < 4 || p.y < 4 || p.x > picture.cols - 5 || p.y > picture.rows - 5) continue;
    at_picture.push_back(static_cast<float>(picture_blur.at<uchar>(cvRound(p.y), cvRound(p.x))));
    at_photo.push_back(
        static_cast<float>(photo_blur.at<uchar>(cvRound(src(i, 1)), cvRound(src(i, 0)))));
  }
  cv::Mat correlation;
  cv::matchTemplate(at_picture, at_photo, correlation, cv::TM_CCOEFF_NORMED);
  return correlation.at<float>(0);
}

// The mean gray-level difference between the picture and its mirror image about the column
// `axis`, over the rows 10 to 85 and the columns within 40 of the axis.
double Asymmetry(const cv::Mat& picture, float axis) {
  double sum = 0;
  int count = 0;
  for (int v = 10; v < 86; ++v) {
    for (int d = 1; d <= 40; ++d) {
      const int left = cvRound(axis) - d;
      const int right = cvRound(axis) + d;
      if (left < 0 || right >= picture.cols) continue;
      sum += std::abs(picture.at<uchar>(v, left) - picture.at<uchar>(v, right));
      ++count;
    }
  }
  return sum / count;
}

TEST_F(Warp3DRealFace, GivesAnUprightFrontalFaceWithAndWithoutTheSymmetryFix) {
  Triangulation triangulation(MatF(XY(Fit(Pick(false)).at("dest")).reshape(1, 1)));
  triangulation.ComputeFaceConfig();
  triangulation.SaveConfig(dir_ / "face_triangles.txt");

  for (const bool turned : {false, true}) {
    const LabelledFace& face = Pick(turned);
    const MapKeyMat fit = Fit(face);
    const cv::Mat frame = cv::imread((data_ / "faces" / face.file).string(), cv::IMREAD_COLOR);
    ASSERT_FALSE(frame.empty()) << face.file;
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    const MatF src = XY(fit.at("src"));
    const MatF dest = XY(fit.at("dest"));
    const std::vector<cv::Point2f> placed = Placed(dest, kSize);
    // Upright: the eyes (landmarks 16 to 19) above the nose tip (12), above the lips.
    for (const int eye : {16, 17, 18, 19}) EXPECT_LT(placed[eye].y + 5, placed[12].y) << face.file;
    for (const int lip : {20, 22, 24, 26}) EXPECT_LT(placed[12].y + 3, placed[lip].y) << face.file;
    // The mirror axis of the picture: the mean place of the midline points.
    float axis = 0;
    for (const int i : {2, 11, 12, 14, 22, 26, 28, 29, 36}) axis += placed[i].x / 9;
    double min_x, max_x;
    cv::minMaxLoc(dest.col(0), &min_x, &max_x);

    cv::Mat pictures[2];
    double correlation[2];
    double asymmetry[2];
    for (const bool fix : {false, true}) {
      auto warp =
          MakeMapper("Warp3D", Params(dir_ / "face_triangles.txt", kSize, kSize, 1.5f, fix), kIO);
      RTTimeSeries series(kRTCapacity);
      ASSERT_TRUE(Step(*warp, series, 0,
                       {{"frame", frame}, {"src", fit.at("src")}, {"dest", fit.at("dest")}}));
      pictures[fix] = series(kOut, 0);
      ASSERT_EQ(pictures[fix].size(), cv::Size(kSize, kSize));
      correlation[fix] =
          LandmarkCorrelation(pictures[fix], placed, gray, src, (max_x - min_x) / kSize);
      asymmetry[fix] = Asymmetry(pictures[fix], axis);
    }
    if (!turned) {
      // Measured: 0.96 with and without the fix.
      EXPECT_GT(correlation[0], 0.8) << face.file;
      EXPECT_GT(correlation[1], 0.8) << face.file;
    } else {
      // The far half takes the mirror image of the near one, which stays as it was (beyond the
      // midline points, which lie a few pixels to either side of the axis). Measured: the mean
      // difference between the halves falls from 48.5 to 13.0 gray levels; the near half changes
      // by 0, the far one by 40.4 on average.
      EXPECT_LT(asymmetry[1], 0.5 * asymmetry[0]) << face.file;
      const int a = cvRound(axis);
      const cv::Range halves[] = {{0, a - 8}, {a + 9, kSize}};
      double change[2];
      for (int h = 0; h < 2; ++h) {
        cv::Mat difference;
        cv::absdiff(pictures[0].colRange(halves[h]), pictures[1].colRange(halves[h]), difference);
        change[h] = cv::mean(difference)[0];
      }
      EXPECT_LT(std::min(change[0], change[1]), 0.5) << face.file;
      EXPECT_GT(std::max(change[0], change[1]), 10) << face.file;
    }
  }
}

}  // namespace
}  // namespace tavlix::testing
