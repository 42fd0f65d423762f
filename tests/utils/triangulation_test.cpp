#include "utils/triangulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include <boost/archive/archive_exception.hpp>

#include "support/expect_error.h"
#include "support/file_size_limit.h"
#include "support/point_rows.h"
#include "support/scratch_dir.h"
#include "support/triangle_archive.h"
#include "utils/matrix_helpers.h"

namespace tavlix::testing {
namespace {

using TriangleSet = std::set<std::set<int>>;

// The triangles of a list as vertex sets, order of triangles and of vertices aside.
TriangleSet AsSet(const VecI& list) {
  TriangleSet out;
  for (std::size_t t = 0; t + 2 < list.size(); t += 3) {
    out.insert({list[t], list[t + 1], list[t + 2]});
  }
  return out;
}

TEST(TriangleArchive, ReadsEveryVectorInOrder) {
  ScratchDir dir;
  const VecI whole = {0, 1, 2, 2, 1, 3, 4, 0, 2};
  struct Case {
    std::vector<VecI> parts;
    const char* trailing;
  };
  const Case cases[] = {
      {{whole}, ""},
      {{whole}, "\n"},
      {{{0, 1, 2}, {2, 1, 3, 4}, {}, {0, 2}}, " \n\n"},
  };
  for (const auto& c : cases) {
    WriteTriangleArchive(dir / "t.txt", c.parts, c.trailing);
    EXPECT_EQ(ReadTriangleArchive(dir / "t.txt"), whole) << c.parts.size();
  }

  // What SaveConfig writes reads back the same, with either reader.
  Triangulation saved;
  WriteTriangleArchive(dir / "in.txt", {whole});
  saved.LoadConfig(dir / "in.txt");
  saved.SaveConfig(dir / "out.txt");
  EXPECT_EQ(ReadTriangleArchive(dir / "out.txt"), whole);
  Triangulation loaded;
  loaded.LoadConfig(dir / "out.txt");
  EXPECT_EQ(loaded.ReturnConfig(), whole);
}

TEST(TriangleArchive, RefusesWhatIsNoTriangleList) {
  ScratchDir dir;
  const std::pair<VecI, std::string> cases[] = {
      {{0, 1, 2, 3},
       "Triangle archive " + (dir / "t.txt").string() +
           " holds 4 indices, not a whole number of triangles"},
      {{0, 1, 2, 3, -1, 4},
       "Triangle archive " + (dir / "t.txt").string() + " holds a negative point index: -1"},
  };
  for (const auto& [list, message] : cases) {
    WriteTriangleArchive(dir / "t.txt", {list});
    EXPECT_ERROR(ReadTriangleArchive(dir / "t.txt"), ConfigurationError, message);
  }
  EXPECT_ERROR(ReadTriangleArchive(dir / "none.txt"), FileError,
               "Unable to open triangle archive file: " + (dir / "none.txt").string());
  std::ofstream(dir / "bad.txt") << "not an archive";
  EXPECT_THROW(ReadTriangleArchive(dir / "bad.txt"), boost::archive::archive_exception);

  EXPECT_ERROR(CheckTrianglePoints({0, 1, 4}, 4), ConfigurationError,
               "Triangle list uses point 4 of only 4 points");
  EXPECT_NO_THROW(CheckTrianglePoints({0, 1, 3}, 4));
  EXPECT_ERROR(CheckMirroredPairs({0, 1, 2, 3, 4, 5, 6, 7, 8}), ConfigurationError,
               "A mirrored triangle list needs pairs of triangles, received 9 indices");
}

TEST(Triangulation, SavingAndLoadingReportFailures) {
  ScratchDir dir;
  Triangulation empty;
  EXPECT_ERROR(empty.ReturnConfig(), RuntimeError, "No triangulation data Config available");
  const BoostPath missing_folder = dir / "no" / "t.txt";
  EXPECT_ERROR(Triangulation(Row({{0, 0}, {10, 0}, {0, 10}})).SaveConfig(missing_folder), FileError,
               "Unable to open triangle archive file: " + missing_folder.string());
  EXPECT_ERROR(empty.LoadConfig(dir / "none.txt"), FileError,
               "Unable to open triangle archive file: " + (dir / "none.txt").string());

  // A write that fails part way (a full disk) is an error, and the earlier file stays whole.
  WriteTriangleArchive(dir / "t.txt", {{0, 1, 2}});
  Triangulation many;
  WriteTriangleArchive(dir / "many.txt", {VecI(3000, 1)});
  many.LoadConfig(dir / "many.txt");
  {
    const FileSizeLimit limit(1000);
    EXPECT_ERROR(many.SaveConfig(dir / "t.txt"), FileError,
                 "Unable to write file: " + (dir / "t.txt").string());
  }
  EXPECT_EQ(ReadTriangleArchive(dir / "t.txt"), (VecI{0, 1, 2}));
}

TEST(Triangulation, DelaunayTrianglesInPointIndices) {
  // A square with its centre: four triangles, each holding the centre. Four points on a circle
  // and one far inside make the same fan whatever the corner order.
  Triangulation square(Row({{10, 10}, {30, 10}, {30, 30}, {10, 30}, {20, 20}}));
  EXPECT_EQ(AsSet(square.ReturnConfig()),
            (TriangleSet{{0, 1, 4}, {1, 2, 4}, {2, 3, 4}, {3, 0, 4}}));

  // A thin triangle with fractional corners: still one triangle of the three points.
  Triangulation thin(Row({{0.4f, 0.6f}, {50.5f, 2.5f}, {25.2f, 7.7f}}));
  EXPECT_EQ(AsSet(thin.ReturnConfig()), (TriangleSet{{0, 1, 2}}));
}

TEST(Triangulation, VertexIndicesAreTheNearestPointsInCityBlockDistance) {
  const MatF points = Row({{0, 0}, {4, 0}, {2, 2}, {2, 2}});
  struct Case {
    cv::Point vertex;
    int index;
  };
  const Case cases[] = {
      {{0, 0}, 0}, {{1, 0}, 0},
      {{2, 0}, 0},  // 2 from point 0, 2 from point 1, 2 from point 2: the lowest index
      {{3, 1}, 1},  // 2 from point 1 and from point 2
      {{2, 3}, 2},  // points 2 and 3 coincide
      {{4, 3}, 1},  // 3 from point 1 and from point 2, though point 2 is nearer in a straight line
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FindModelPoint(points, {c.vertex}), VecI{c.index}) << c.vertex;
  }
  EXPECT_EQ(FindminInd(MatF(Row({{3, 1}, {1, 5}}))), 1);
  EXPECT_EQ(FindminInd(MatF()), -1);

  const cv::Rect rect(0, 0, 10, 5);
  EXPECT_TRUE(ValidP({{0, 0}, {10, 5}, {10, 0}}, rect));
  EXPECT_FALSE(ValidP({{0, 0}, {11, 5}, {10, 0}}, rect));
  EXPECT_FALSE(ValidP({{0, -1}, {1, 1}, {2, 2}}, rect));
}

// 41 points of a made-up face, mirrored about x = 100 where the two lists pair points. The pairs
// lie at least 2 pixels apart in height, so that rounded vertices find their own points, with a
// little noise so that no four points share a circle.
MatF MadeUpFace() {
  cv::RNG rng(5);
  std::vector<cv::Point2f> points(Triangulation::kFacePoints);
  for (std::size_t k = 0; k < FacePointsID::pointsRight.size(); ++k) {
    const int right = FacePointsID::pointsRight[k];
    const int left = FacePointsID::pointsLeft[k];
    const float y = 20.0f + 3.0f * static_cast<float>(k) + rng.uniform(0.0f, 1.0f);
    const float dx = right == left ? 0.0f : rng.uniform(3.0f, 30.0f);
    points[right] = {100 - dx + rng.uniform(-0.3f, 0.3f), y};
    points[left] = {100 + dx, y + rng.uniform(-0.3f, 0.3f)};
  }
  return Row(points);
}

TEST(Triangulation, FaceListIsTheRightHalfThenItsMirrorImage) {
  Triangulation face(MadeUpFace());
  face.ComputeFaceConfig();
  const VecI list = face.ReturnConfig();
  ASSERT_EQ(list.size() % 6, 0u);
  const std::size_t half = list.size() / 2;
  EXPECT_GE(half / 3, 23u);  // 25 points, hull of at most 25: at least 2 * 25 - 2 - 25 triangles
  for (std::size_t k = 0; k < half; ++k) {
    const int position = FindInVec(list[k], FacePointsID::pointsRight);
    ASSERT_GE(position, 0) << list[k] << " is not a right-half point";
    EXPECT_EQ(list[half + k], FacePointsID::pointsLeft[position]) << k;
  }
  // The right half is covered: every right-half point is a vertex of some triangle.
  const std::set<int> used(list.begin(), list.begin() + static_cast<long>(half));
  EXPECT_EQ(used,
            std::set<int>(FacePointsID::pointsRight.begin(), FacePointsID::pointsRight.end()));

  Triangulation short_face(MatF(MadeUpFace().colRange(0, 80)));
  EXPECT_ERROR(short_face.ComputeFaceConfig(), RuntimeError,
               "Expecting 41 tracker points. Actual number of points passed 40");
}

}  // namespace
}  // namespace tavlix::testing
