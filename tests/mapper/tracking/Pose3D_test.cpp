#include "mapper/tracking/Pose3D.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>

#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "utils/archive_file.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix::testing {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kPoints = 58;
constexpr int kModes = 4;
// The tracker's io: every output named.
constexpr char kAllOutputs[] =
    R"({"input": "in", "output": {"model": "model", "rotation": "angles", "mat_rot": "rot",
        "src_warp": "src", "dest_warp": "dest"}})";

// A half turn about the image x axis: what a model whose y points up needs to face the camera.
const cv::Matx33d kYUp(1, 0, 0, 0, -1, 0, 0, 0, -1);

// The rotation whose three angles, as Pose3D reads them, are roll, yaw and pitch (degrees).
cv::Matx33d FromAngles(double roll, double yaw, double pitch) {
  const double a = roll * kPi / 180;
  const double b = yaw * kPi / 180;
  const double c = -pitch * kPi / 180;
  const cv::Matx33d rz(std::cos(a), -std::sin(a), 0, std::sin(a), std::cos(a), 0, 0, 0, 1);
  const cv::Matx33d ry(std::cos(b), 0, std::sin(b), 0, 1, 0, -std::sin(b), 0, std::cos(b));
  const cv::Matx33d rx(1, 0, 0, 0, std::cos(c), -std::sin(c), 0, std::sin(c), std::cos(c));
  return ry * rz * rx;
}

// A made-up head of 58 points in centimetres, y down, centred on its first 34 points, with a
// basis of four modes that leave the centroid and the three coordinate columns of those points
// unchanged (so that the closed-form pose is exact for any coefficients). Points 38..57 lie on a
// contour between the jaw corners.
struct Model {
  MatF points;
  MatF basis;
};

MatF Floats(const cv::Matx33d& m) {
  MatF out;
  cv::Mat(m).convertTo(out, CV_32F);
  return out;
}

// Degrees as the 1 x 3 row that "rotation" holds.
MatF AngleRow(const cv::Vec3d& angles) {
  return (MatF(1, 3) << static_cast<float>(angles[0]), static_cast<float>(angles[1]),
          static_cast<float>(angles[2]));
}

Model MakeModel() {
  cv::RNG rng(11);
  MatF points(kPoints, 3);
  for (int k = 0; k < kPoints; ++k) {
    points(k, 0) = rng.uniform(-6.0f, 6.0f);
    points(k, 1) = rng.uniform(-7.0f, 7.0f);
    points(k, 2) = rng.uniform(-2.0f, 3.0f);
  }
  // Jaw corners 0, 1 (right, image left), 3, 4 (left) and the contour candidates beside them,
  // all further in than their corner seen from the front.
  const float corners[][3] = {{-7, 0, -4}, {-6, 5, -3}, {0, 8, 0}, {6, 5, -3}, {7, 0, -4}};
  for (int k = 0; k < 5; ++k) {
    for (int j = 0; j < 3; ++j) points(k, j) = corners[k][j];
  }
  for (int k = 38; k < kPoints; ++k) {
    const int side = (k < 43 || (k >= 48 && k < 53)) ? -1 : 1;
    points(k, 0) = side * rng.uniform(4.0f, 5.5f);
    points(k, 2) = rng.uniform(-5.0f, -1.0f);
  }
  MatF centre;
  cv::reduce(points.rowRange(0, 34), centre, 0, cv::REDUCE_AVG);
  points -= cv::repeat(centre, kPoints, 1);

  // Modes: random offsets of the first 34 points, made orthogonal to the columns of the points
  // and to the constant column.
  MatF span(34, 4, 1.0f);
  points.rowRange(0, 34).copyTo(span.colRange(0, 3));
  MatF projector = MatF::eye(34, 34) - span * (span.t() * span).inv() * span.t();
  MatF basis(3 * kPoints, kModes);
  for (int i = 0; i < kModes; ++i) {
    MatF mode(kPoints, 3);
    rng.fill(mode, cv::RNG::UNIFORM, -0.5, 0.5);
    mode.rowRange(0, 34) = projector * mode.rowRange(0, 34);
    mode.reshape(1, 3 * kPoints).copyTo(basis.col(i));
  }
  return {points, basis};
}

// Model rows turned by `turn`: the basis read as 58 points per mode turns with them.
Model TurnModel(const Model& model, const cv::Matx33d& turn) {
  const MatF m = Floats(turn);
  Model out{MatF(model.points * m.t()), MatF(3 * kPoints, kModes)};
  for (int i = 0; i < kModes; ++i) {
    const MatF mode = model.basis.col(i).clone().reshape(1, kPoints);
    MatF(mode * m.t()).reshape(1, 3 * kPoints).copyTo(out.basis.col(i));
  }
  return out;
}

// The model's points 0..rows-1 deformed by `coeffs` and placed in the image: scale * R * X + t.
MatF Project(const Model& model, const cv::Matx33d& rotation, const VecF& coeffs, int rows,
             float scale = 12, cv::Point2f shift = {320, 240}) {
  MatF shape = model.points.clone();
  for (int i = 0; i < static_cast<int>(coeffs.size()); ++i) {
    shape += coeffs[i] * model.basis.col(i).clone().reshape(1, model.points.rows);
  }
  MatF placed = scale * (shape.rowRange(0, rows) * Floats(rotation).t());
  placed.col(0) += shift.x;
  placed.col(1) += shift.y;
  return placed;
}

MatF Landmarks(const MatF& placed) { return placed.colRange(0, 2).clone().reshape(1, 1); }

void WriteModel(const BoostPath& path, const MatF& points, const MatF& basis) {
  SaveArchiveFile(path, "cannot write ",
                  [&](portable_binary_oarchive& archive) { archive << points << basis; });
}

std::string Params(const BoostPath& path, const std::string& more = "") {
  std::ostringstream text;
  text << R"({"model_path": ")" << path.string() << '"' << (more.empty() ? "" : ", ") << more
       << '}';
  return text.str();
}

MapKeyMat Fit(Mapper& pose, const MatF& landmarks) {
  MapKeyMat out;
  EXPECT_TRUE(dynamic_cast<Pose3D&>(pose).ApplyOneElement(landmarks, out));
  return out;
}

double MaxDiff(const cv::Mat& a, const cv::Mat& b) { return cv::norm(a, b, cv::NORM_INF); }

class Pose3DTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Model model = MakeModel();
    WriteModel(dir_ / "down.bin", model.points, model.basis);
    const Model up = TurnModel(model, kYUp);
    WriteModel(dir_ / "up.bin", up.points, up.basis);
    model_ = model;
  }

  ScratchDir dir_;
  Model model_;
};

TEST_F(Pose3DTest, UnturnedLandmarksGiveTheIdentityAndReproduceThemselves) {
  auto pose = MakeMapper("Pose3D", Params(dir_ / "down.bin"), kAllOutputs);
  const MatF placed = Project(model_, cv::Matx33d::eye(), {}, 37, 2.0f, {5, -3});
  const MapKeyMat out = Fit(*pose, Landmarks(placed.rowRange(0, 34)));
  EXPECT_LT(MaxDiff(out.at("rot"), MatF::eye(3, 3)), 1e-5);
  EXPECT_LT(MaxDiff(out.at("angles"), MatF::zeros(1, 3)), 1e-3);
  ASSERT_EQ(out.at("model").size(), cv::Size(74, 1));
  EXPECT_LT(MaxDiff(out.at("model"), Landmarks(placed)), 1e-4);
  // Without a basis there are no warp sets, whatever the io names.
  EXPECT_EQ(out.count("src"), 0u);
  EXPECT_EQ(out.count("dest"), 0u);
}

// Every case for a model with y down and the same head with y up, where a frontal face is a
// half turn; the angles read the same in both.
TEST_F(Pose3DTest, RecoversKnownRotationsWithEitherVerticalAxis) {
  const cv::Vec3d cases[] = {{0, 0, 0},    {10, 0, 0},   {0, 25, 0},   {0, 0, -15},
                             {8, -20, 12}, {-30, 40, 5}, {3, 1e-3, 0}, {0, -60, 30}};
  for (const char* pca : {"", R"("nb_pca_components": 4)"}) {
    for (const bool up : {false, true}) {
      auto pose =
          MakeMapper("Pose3D", Params(dir_ / (up ? "up.bin" : "down.bin"), pca), kAllOutputs);
      const Model model = up ? TurnModel(model_, kYUp) : model_;
      for (const auto& angles : cases) {
        const cv::Matx33d turn = FromAngles(angles[0], angles[1], angles[2]);
        const cv::Matx33d rotation = up ? turn * kYUp : turn;
        const MapKeyMat out = Fit(*pose, Landmarks(Project(model, rotation, {}, 34)));
        const std::string label = std::string(up ? "y up " : "y down ") + pca + " " +
                                  std::to_string(angles[0]) + " " + std::to_string(angles[1]) +
                                  " " + std::to_string(angles[2]);
        EXPECT_LT(MaxDiff(out.at("rot"), Floats(rotation)), 1e-4) << label;
        EXPECT_LT(MaxDiff(out.at("angles"), AngleRow(angles)), 5e-3) << label;
      }
    }
  }
}

// The forehead points 34..36 are not among the landmarks: they land in place only when the
// coefficients are found.
TEST_F(Pose3DTest, RecoversKnownShapeCoefficients) {
  const VecF coeffs = {1.5f, -2.0f, 0.7f, 1.0f};
  for (const bool up : {false, true}) {
    const Model model = up ? TurnModel(model_, kYUp) : model_;
    const BoostPath path = dir_ / (up ? "up.bin" : "down.bin");
    auto rigid = MakeMapper("Pose3D", Params(path), kAllOutputs);
    auto shaped = MakeMapper("Pose3D", Params(path, R"("nb_pca_components": 4)"), kAllOutputs);
    for (const auto& angles : {cv::Vec3d(0, 0, 0), cv::Vec3d(-12, 30, 8)}) {
      const cv::Matx33d turn = FromAngles(angles[0], angles[1], angles[2]);
      const cv::Matx33d rotation = up ? turn * kYUp : turn;
      const MatF truth = Project(model, rotation, coeffs, 37);
      const MatF landmarks = Landmarks(truth.rowRange(0, 34));
      EXPECT_GT(MaxDiff(Fit(*rigid, landmarks).at("model"), Landmarks(truth)), 1.0) << up;
      const MapKeyMat out = Fit(*shaped, landmarks);
      EXPECT_LT(MaxDiff(out.at("model"), Landmarks(truth)), 0.01) << up << " " << angles;
      EXPECT_LT(MaxDiff(out.at("rot"), Floats(rotation)), 1e-4) << up << " " << angles;

      // The warp sets: tracked x, y where the landmarks are trusted, the fit elsewhere; undoing
      // the rotation about the image centre of the model gives the upright model.
      const MatF src = out.at("src").reshape(1, 41);
      const MatF dest = out.at("dest").reshape(1, 41);
      const MatF full = Project(model, rotation, coeffs, kPoints);
      const MatF upright = Project(model, cv::Matx33d::eye(), coeffs, kPoints);
      const int fitted_rows[][2] = {{0, 0},   {1, 1},   {3, 3},   {4, 4},   {34, 34}, {35, 35},
                                    {36, 36}, {37, 40}, {38, 50}, {39, 55}, {40, 45}};
      for (const auto& [row, point] : fitted_rows) {
        EXPECT_LT(MaxDiff(src.row(row), full.row(point)), 0.01) << row;
        EXPECT_LT(MaxDiff(dest.row(row), upright.row(point)), 0.01) << row;
      }
      for (const int row : {2, 5, 20, 33}) {
        EXPECT_LT(MaxDiff(src.row(row).colRange(0, 2), truth.row(row).colRange(0, 2)), 1e-4);
        EXPECT_NEAR(src(row, 2), full(row, 2), 0.01);
      }
    }
  }
}

TEST(Pose3DJaw, EachCornerMovesToTheOutermostCandidate) {
  // Seen from the front, corner 0 at x = -7, 4 at 7, 1 at -6 and 3 at 6; every candidate at 0.
  MatF model = MatF::zeros(kPoints, 3);
  const float xs[] = {-7, -6, 0, 6, 7};
  for (int k = 0; k < 5; ++k) model(k, 0) = xs[k];
  struct Case {
    std::vector<std::pair<int, float>> moved;  // model point, its x
    VecI expected;
  };
  const Case cases[] = {
      {{}, {0, 0, 0, 0, 0}},
      {{{38, -8}}, {1, 0, 0, 0, 0}},
      {{{38, -8}, {40, -9}, {41, -8.5}}, {3, 0, 0, 0, 0}},
      {{{39, -7}}, {0, 0, 0, 0, 0}},  // a tie keeps the corner
      {{{45, 9}, {50, -6.5}, {57, 6.5}}, {0, 3, 3, 1, 0}},
      {{{38, 7}, {53, 9}}, {0, 0, 0, 5, 0}},  // beyond the other side does not count
  };
  for (const Case& c : cases) {
    MatF turned = model.clone();
    for (const auto& [point, x] : c.moved) turned(point, 0) = x;
    VecI choice(5, 0);
    const bool unchanged = Pose3D::SelectPoints(turned, MatF::eye(3, 3), choice);
    EXPECT_EQ(choice, c.expected);
    EXPECT_EQ(unchanged, c.expected == VecI(5, 0));
  }
}

TEST_F(Pose3DTest, ATurnedHeadFitsWithTheJawContour) {
  auto pose = MakeMapper(
      "Pose3D", Params(dir_ / "down.bin", R"("change_points": true, "nb_pca_components": 4)"),
      kAllOutputs);
  const MapKeyMat out = Fit(*pose, Landmarks(Project(model_, FromAngles(0, 50, 0), {}, 34)));
  EXPECT_EQ(out.at("model").size(), cv::Size(74, 1));
  EXPECT_EQ(out.at("src").size(), cv::Size(123, 1));
  EXPECT_NEAR(out.at("angles").at<float>(1), 50, 2);
}

TEST_F(Pose3DTest, WritesOnlyTheNamedOutputs) {
  const MatF landmarks = Landmarks(Project(model_, FromAngles(5, 5, 5), {}, 34));
  const std::pair<const char*, SetS> cases[] = {
      {R"({"input": "in", "output": {"model": "m", "rotation": "r"}})", {"m", "r"}},
      {R"({"input": "in", "output": {"model": "", "rotation": "r", "mat_rot": ""}})", {"r", ""}},
      {R"({"input": "in", "output": {"model": "m", "rotation": "r", "src_warp": "s",
           "dest_warp": "d"}})",
       {"m", "r", "s", "d"}},
  };
  for (const auto& [io, names] : cases) {
    auto pose = MakeMapper("Pose3D", Params(dir_ / "down.bin", R"("nb_pca_components": 2)"), io);
    SetS written;
    for (const auto& [name, value] : Fit(*pose, landmarks)) written.insert(name);
    EXPECT_EQ(written, names) << io;
  }
  // Through a series, as the tracker runs it.
  auto pose = MakeMapper("Pose3D", Params(dir_ / "down.bin"), kAllOutputs);
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*pose, series, 0, {{kIn, landmarks}}));
  EXPECT_EQ(series("angles", 0).size(), cv::Size(3, 1));
  EXPECT_EQ(series("rot", 0).size(), cv::Size(3, 3));
}

TEST_F(Pose3DTest, ReadsItsParametersLeniently) {
  const MatF landmarks = Landmarks(Project(model_, FromAngles(0, 0, 0), {}, 34));
  // A text that is not of the key's kind reads as the default: no refinement, no warp sets.
  for (const char* more : {R"("change_points": "often")", R"("nb_pca_components": "many")",
                           R"("nb_pca_components": 0)", R"("nb_pca_components": -3)"}) {
    auto pose = MakeMapper("Pose3D", Params(dir_ / "down.bin", more), kAllOutputs);
    EXPECT_EQ(Fit(*pose, landmarks).count("src"), 0u) << more;
  }
}

TEST_F(Pose3DTest, RefusesBadConfigurationsAndInputs) {
  const BoostPath path = dir_ / "down.bin";
  EXPECT_ERROR(MakeMapper("Pose3D", Params(path, R"("changepoints": 1, "x": 2)"), ""),
               ConfigurationError, "Unexpected key(s) in Pose3D initialization: changepoints,x");
  EXPECT_THROW(MakeMapper("Pose3D", "{}", ""), boost::property_tree::ptree_bad_path);
  EXPECT_THROW(MakeMapper("Pose3D", Params(path), R"({"input": "in", "output": {"model": "m"}})"),
               boost::property_tree::ptree_bad_path);
  EXPECT_THROW(MakeMapper("Pose3D", Params(path, R"("nb_pca_components": 5)"), ""), cv::Exception);
  EXPECT_ERROR(MakeMapper("Pose3D", Params(dir_ / "none.bin"), ""), FileError,
               "Unable to open mapper file for loading: " + (dir_ / "none.bin").string());

  // 29 components leave fewer landmarks than variables; the check runs on every frame.
  MatF wide(3 * kPoints, 30);
  cv::randu(wide, -0.1, 0.1);
  WriteModel(dir_ / "wide.bin", model_.points, wide);
  auto pose =
      MakeMapper("Pose3D", Params(dir_ / "wide.bin", R"("nb_pca_components": 29)"), kAllOutputs);
  const MatF landmarks = Landmarks(Project(model_, FromAngles(0, 0, 0), {}, 34));
  for (int frame = 0; frame < 2; ++frame) {
    EXPECT_ERROR(Fit(*pose, landmarks), RuntimeError,
                 "Number of variables (35) must be smaller than or equal to the total number of "
                 "tracker points (34)");
  }
  // A landmark row of another length fails in the matrix library.
  auto plain = MakeMapper("Pose3D", Params(path), kAllOutputs);
  for (const MatF& bad : {MatF(1, 60, 1.0f), MatF(1, 67, 1.0f), MatF(1, 2, 1.0f)}) {
    MapKeyMat out;
    EXPECT_THROW(dynamic_cast<Pose3D&>(*plain).ApplyOneElement(bad, out), cv::Exception);
  }
  // One without a single point is refused before it gets there.
  for (const MatF& empty : {MatF(), MatF(1, 1, 1.0f)}) {
    EXPECT_ERROR(Fit(*plain, empty), RuntimeError, "Pose3D: no landmark point in the input");
  }
}

// A model too small for the steps asked of it is refused when it is loaded, not read beyond its
// end on a frame.
TEST_F(Pose3DTest, RefusesModelsTooSmallForTheSteps) {
  WriteModel(dir_ / "small.bin", model_.points.rowRange(0, 40).clone(),
             model_.basis.rowRange(0, 120).clone());
  WriteModel(dir_ / "flat.bin", model_.points.colRange(0, 2).clone(), MatF());
  WriteModel(dir_ / "short_basis.bin", model_.points, model_.basis.rowRange(0, 120).clone());
  const BoostPath small = dir_ / "small.bin";
  EXPECT_ERROR(MakeMapper("Pose3D", Params(small, R"("change_points": true)"), ""), RuntimeError,
               "3-D face model: change_points needs at least 58 points, the model has 40");
  EXPECT_ERROR(MakeMapper("Pose3D", Params(small, R"("nb_pca_components": 1)"), ""), RuntimeError,
               "3-D face model: nb_pca_components needs at least 56 points, the model has 40");
  // A basis of another height is refused whether or not the refinement uses it.
  for (const char* more : {R"("nb_pca_components": 1)", ""}) {
    EXPECT_ERROR(MakeMapper("Pose3D", Params(dir_ / "short_basis.bin", more), ""), RuntimeError,
                 "3-D face model: the shape basis must have 174 rows, not 120");
  }
  EXPECT_ERROR(MakeMapper("Pose3D", Params(dir_ / "flat.bin"), ""), RuntimeError,
               "3-D face model: the points must be n x 3, not 58 x 2");

  // Without either step a small model is fine: its points are all it reports.
  auto pose = MakeMapper("Pose3D", Params(small), kAllOutputs);
  const MatF landmarks = Landmarks(Project(model_, FromAngles(0, 0, 0), {}, 34));
  EXPECT_EQ(Fit(*pose, landmarks).at("model").size(), cv::Size(74, 1));
}

TEST_F(Pose3DTest, SavesTheModelItRead) {
  auto pose = MakeMapper("Pose3D", Params(dir_ / "down.bin"), "");
  pose->Save(dir_ / "again.bin");
  EXPECT_EQ(ReadBytes(dir_ / "again.bin"), ReadBytes(dir_ / "down.bin"));
}

// A model read again through Mapper::Load brings its own centring and pseudo-inverse; one that
// fails its checks leaves the model as it was.
TEST_F(Pose3DTest, ALaterLoadReplacesTheWholeModel) {
  auto pose =
      MakeMapper("Pose3D", Params(dir_ / "down.bin", R"("change_points": true)"), kAllOutputs);
  const MatF landmarks = Landmarks(Project(model_, cv::Matx33d::eye(), {}, 34));
  EXPECT_LT(MaxDiff(Fit(*pose, landmarks).at("rot"), MatF::eye(3, 3)), 1e-4);
  pose->Load(dir_ / "up.bin");
  EXPECT_LT(MaxDiff(Fit(*pose, landmarks).at("rot"), Floats(kYUp)), 1e-4);
  WriteModel(dir_ / "small.bin", model_.points.rowRange(0, 40).clone(), MatF());
  EXPECT_THROW(pose->Load(dir_ / "small.bin"), RuntimeError);
  EXPECT_LT(MaxDiff(Fit(*pose, landmarks).at("rot"), Floats(kYUp)), 1e-4);
}

// One object serves every face on every thread: copies and the original alike give the results
// of a single thread.
TEST_F(Pose3DTest, SharedAcrossThreadsGivesTheSingleThreadResults) {
  auto pose = MakeMapper(
      "Pose3D", Params(dir_ / "down.bin", R"("change_points": true, "nb_pca_components": 4)"),
      kAllOutputs);
  std::vector<MatF> inputs;
  std::vector<MapKeyMat> expected;
  for (int i = 0; i < 16; ++i) {
    inputs.push_back(Landmarks(
        Project(model_, FromAngles(i - 8, 4 * i - 30, 10 - i), {0.1f * i, -0.5f, 0, 1}, 34)));
    expected.push_back(Fit(*pose, inputs.back()));
  }
  const auto copy = pose->CloneShared();
  std::vector<int> mismatches(6, 0);
  std::vector<std::thread> threads;
  threads.reserve(6);
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      Mapper& mapper = (t % 2 == 0) ? *pose : *copy;
      for (int round = 0; round < 30; ++round) {
        const int i = (round + t) % 16;
        MapKeyMat out;
        dynamic_cast<Pose3D&>(mapper).ApplyOneElement(inputs[i], out);
        for (const auto& [name, value] : expected[i]) {
          if (cv::norm(out.at(name), value, cv::NORM_INF) != 0) ++mismatches[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(6, 0));
}

// The real head (y up) of the folder TAVLIX_REAL_DATA names, when it is set.
TEST(Pose3DRealModel, RecoversThePoseOfTheDataFolderHead) {
  const char* data = std::getenv("TAVLIX_REAL_DATA");
  const BoostPath csv = BoostPath(data != nullptr ? data : "") / "face_model.csv";
  if (data == nullptr || !boost::filesystem::exists(csv)) {
    GTEST_SKIP() << "no face_model.csv in the data folder (set TAVLIX_REAL_DATA)";
  }
  // One row per coordinate: point, axis, mean, then one column per mode.
  std::ifstream in(csv.string());
  std::string line;
  std::getline(in, line);
  MatF rows;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string field;
    std::getline(fields, field, ',');
    std::getline(fields, field, ',');
    MatF values;
    while (std::getline(fields, field, ',')) values.push_back(std::stof(field));
    rows.push_back(MatF(values.t()));
  }
  ASSERT_EQ(rows.rows % 3, 0);
  const int n = rows.rows / 3;
  const Model model{rows.col(0).clone().reshape(1, n), rows.colRange(1, rows.cols).clone()};
  ScratchDir dir;
  WriteModel(dir / "face.bin", model.points, model.basis);
  auto pose = MakeMapper(
      "Pose3D", Params(dir / "face.bin", R"("change_points": true, "nb_pca_components": 12)"),
      kAllOutputs);

  // The stored points are not centred: place them as Pose3D does, about the first 34. Facing the
  // camera the fit reproduces every point; turned, the jaw corners move to the contour, which
  // leaves the angles as they were.
  MatF centre;
  cv::reduce(model.points.rowRange(0, 34), centre, 0, cv::REDUCE_AVG);
  const Model centred{MatF(model.points - cv::repeat(centre, n, 1)), model.basis};
  for (const auto& angles : {cv::Vec3d(0, 0, 0), cv::Vec3d(10, 0, -4), cv::Vec3d(-5, 15, -10)}) {
    const cv::Matx33d rotation = FromAngles(angles[0], angles[1], angles[2]) * kYUp;
    const MatF truth = Project(centred, rotation, {}, 37, 10);
    const MapKeyMat out = Fit(*pose, Landmarks(truth.rowRange(0, 34)));
    EXPECT_LT(MaxDiff(out.at("angles"), AngleRow(angles)), 1e-3) << angles;
    if (angles[1] == 0) {
      EXPECT_LT(MaxDiff(out.at("model"), Landmarks(truth)), 1e-3) << angles;
    }
  }
}

}  // namespace
}  // namespace tavlix::testing
