// The smile step of the sample models, and the committed smile model measured on the real faces.
// The measurements need TAVLIX_REAL_DATA (the sample data folder) and skip without it.
#include "train/smile.h"

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/series/RTTimeSeries.h"
#include "mapper/MapperFactory.h"
#include "mapper/models/LinearRegression.h"
#include "support/expect_error.h"
#include "support/real_faces.h"
#include "support/scratch_dir.h"
#include "utils/errors.h"

namespace tavlix::train {
namespace {

using testing::RealDataFolder;
using testing::ScratchDir;

const BoostPath kVersionFolder = BoostPath(TAVLIX_SAMPLE_DATA_DIR) / "production_config";

std::string Landmarks(float value) {
  std::string text;
  for (int i = 0; i < 68; ++i) text += "," + std::to_string(value + static_cast<float>(i));
  return text;
}

void WriteText(const BoostPath& file, const std::string& text) {
  std::ofstream(file.string()) << text;
}

TEST(ReadSmileFaces, KeepsTheRowsWithLandmarksInOrder) {
  ScratchDir dir;
  WriteText(dir / "faces.csv",
            "file,smile,roll,yaw,pitch,x0,y0\n"
            "a.jpg,1,0,0,0" +
                Landmarks(10) + "\n" + "b.jpg,0,0,0,0" + std::string(68, ',') + "\n" +
                "c.jpg,0,1.5,2,3" + Landmarks(-4.5f) + "\n");
  const std::vector<SmileFace> faces = ReadSmileFaces(dir / "faces.csv");
  ASSERT_EQ(faces.size(), 2u);
  EXPECT_EQ(faces[0].file, "a.jpg");
  EXPECT_EQ(faces[0].smile, 1.0f);
  EXPECT_EQ(faces[1].file, "c.jpg");
  EXPECT_EQ(faces[1].smile, 0.0f);
  ASSERT_EQ(faces[1].points.size(), cv::Size(68, 1));
  EXPECT_FLOAT_EQ(faces[1].points(0), -4.5f);
  EXPECT_FLOAT_EQ(faces[1].points(67), 62.5f);
}

TEST(ReadSmileFaces, RefusesCutRowsBadNumbersAndMissingTables) {
  ScratchDir dir;
  const std::string table = (dir / "faces.csv").string();
  const std::pair<std::string, std::string> cases[] = {
      {"a.jpg,1,0,0,0,1,2", "Expected 73 columns in " + table + " line 2, found 7"},
      {"a.jpg,yes,0,0,0" + Landmarks(0), "Not a number in " + table + " line 2: yes"},
      {"a.jpg,1,0,0,0,7x" + Landmarks(0).substr(9), "Not a number in " + table + " line 2: 7x"},
  };
  for (const auto& [row, message] : cases) {
    WriteText(dir / "faces.csv", "file,smile,roll,yaw,pitch\n" + row + "\n");
    EXPECT_ERROR(ReadSmileFaces(dir / "faces.csv"), RuntimeError, message);
  }
  EXPECT_ERROR(ReadSmileFaces(dir / "absent.csv"), FileError,
               "Unable to read the faces table: " + (dir / "absent.csv").string());
}

// Every metric of the sample configuration from one frame: roll and pitch picked out of the
// tracker's "rotation" (roll, yaw, pitch), yaw through the line of postprocess/yaw.bin, attention
// from the yaw (22 degrees is its midpoint), and a smile score within 0 to 100 from the committed
// model.
TEST(SampleConfiguration, GivesEveryMetricOfAFrame) {
  // The head's yaw that the line turns into -22 degrees.
  LinearRegression line{MapperParams()};
  line.Load(kVersionFolder / "postprocess" / "yaw.bin");
  ASSERT_EQ(line.weights().total(), 1u);
  const float head_yaw = (-22.0f - line.bias()(0)) / line.weights()(0);

  MapperFactory graph;
  graph.AddConfigFile(kVersionFolder / "raw" / "linear.json");
  graph.AddConfigFile(kVersionFolder / "postprocess" / "static.json");
  graph.Activate({"smile", "attention", "roll", "yaw", "pitch"});

  cv::Mat gray(120, 100, CV_8U);
  cv::randu(gray, 0, 255);
  MatF points(1, 68, 50.0f);
  const std::pair<int, cv::Point2f> named[] = {{16, {30, 40}}, {19, {70, 42}}, {22, {50, 80}}};
  for (const auto& [point, at] : named) {
    points(2 * point) = at.x;
    points(2 * point + 1) = at.y;
  }
  RTTimeSeries series(4);
  series.Append(0);
  series.AppendFeature("gray_frames", gray);
  series.AppendFeature("pt_tavlix_tracker", points);
  series.AppendFeature("rotation", MatF((MatF(1, 3) << 7.5f, head_yaw, 4.0f)));
  ASSERT_TRUE(graph.ApplyLastElement(series));

  auto metric = [&](const std::string& name) {
    const cv::Mat value = series(name, series.LastIndex());
    EXPECT_EQ(value.total(), 1u) << name;
    return MatF(value)(0);
  };
  EXPECT_FLOAT_EQ(metric("roll"), 7.5f);
  EXPECT_NEAR(metric("yaw"), -22.0f, 1e-4f);
  EXPECT_FLOAT_EQ(metric("pitch"), 4.0f);
  EXPECT_NEAR(metric("attention"), 50.0f, 1e-3f);
  EXPECT_GE(metric("smile"), 0.0f);
  EXPECT_LE(metric("smile"), 100.0f);
}

// Trains the step into a copy of the sample configuration on every third face of train.csv, with
// the true landmarks (a third keeps the 36 fits quick: seven costs on five folds, then the model
// kept); while C is chosen, every face is scored by a model that did not see it.
TEST(SmileTraining, HeldOutFacesOfTheTrainingTable) {
  const auto data = RealDataFolder("faces/train.csv");
  if (!data) GTEST_SKIP() << "TAVLIX_REAL_DATA is not set";
  ScratchDir version;
  boost::filesystem::create_directories(version / "raw");
  boost::filesystem::copy_file(kVersionFolder / "raw" / "linear.json",
                               version.path() / "raw" / "linear.json");

  const std::vector<SmileFace> table = ReadSmileFaces(*data / "faces" / "train.csv");
  std::vector<SmileFace> faces;
  for (std::size_t i = 0; i < table.size(); i += 3) faces.push_back(table[i]);
  ListTimeSeries sequences = SmileSequences(*data / "faces", faces);
  const SmileReport report = TrainSmile(sequences, version.path());
  std::cout << "faces right, each held out once: " << 100.0f * report.cross_validated_accuracy
            << "% of " << report.faces << " (C " << report.c << ")\n";
  EXPECT_EQ(report.faces, static_cast<int>(faces.size()));
  EXPECT_GE(report.cross_validated_accuracy, 0.90f);
  EXPECT_TRUE(boost::filesystem::exists(version.path() / "raw" / "smile_svm.bin"));
}

// The committed model through the committed configuration, frame by frame as a face's graph runs
// it, on the pictures kept apart for testing, with their true landmarks as the tracker's points.
TEST(SmileModel, TestTableThroughTheSampleConfiguration) {
  const auto data = RealDataFolder("faces/test.csv");
  if (!data) GTEST_SKIP() << "TAVLIX_REAL_DATA is not set";
  MapperFactory graph;
  graph.AddConfigFile(kVersionFolder / "raw" / "linear.json");
  graph.AddConfigFile(kVersionFolder / "postprocess" / "static.json");
  graph.Activate({"smile"});

  int right = 0;
  int total = 0;
  for (const SmileFace& face : ReadSmileFaces(*data / "faces" / "test.csv")) {
    cv::Mat gray;
    cv::cvtColor(cv::imread((*data / "faces" / face.file).string()), gray, cv::COLOR_BGR2GRAY);
    RTTimeSeries series(4);
    series.Append(0);
    series.AppendFeature("gray_frames", gray);
    series.AppendFeature("pt_tavlix_tracker", face.points);
    ASSERT_TRUE(graph.ApplyLastElement(series)) << face.file;
    const float smile = MatF(series("smile", series.LastIndex()))(0);
    ASSERT_GE(smile, 0.0f);
    ASSERT_LE(smile, 100.0f);
    right += (smile > 50.0f) == (face.smile > 0.5f) ? 1 : 0;
    ++total;
  }
  const float accuracy = static_cast<float>(right) / static_cast<float>(total);
  std::cout << "test faces right: " << 100.0f * accuracy << "% of " << total << "\n";
  // Measured 93.9% (429 of 457; 94.1% for the smile model before, fitted on the earlier chain's
  // points): a regression floor.
  EXPECT_GE(accuracy, 0.938f);
}

}  // namespace
}  // namespace tavlix::train
