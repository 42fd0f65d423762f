// The sample data directory of the repository, run by both engines on the portrait fixture, from
// its JSON configurations and from the same configurations enciphered as ".conf" files.
//
// What is expected was read off the picture by eye, not from the engine: the outer eye corners,
// the nose tip and the top of the upper lip (the eyes lie about 61 pixels apart, so the tolerance
// is some 8% of that); the outline of the face, from the brows to the chin and from cheek to cheek,
// inside which every landmark must lie; and what the face does: a broad smile, the head upright
// and turned to the camera.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "core/base/MapperConfig.h"
#include "cvext/cascade_support.h"
#include "sdk/TavlixFace.h"
#include "sdk/TavlixMultiFace.h"
#include "support/conf_files.h"
#include "support/scratch_dir.h"

namespace tavlix::testing {
namespace {

namespace fs = boost::filesystem;

constexpr float kTolerance = 5.0f;

struct Landmark {
  int id;
  float x;
  float y;
};
constexpr Landmark kPortrait[] = {{16, 68, 82}, {19, 129, 83}, {12, 98, 107}, {22, 97, 118}};

// The face from the cheeks' outer edges to the brows and the chin, widened by the tolerance.
constexpr float kFaceLeft = 55 - kTolerance;
constexpr float kFaceRight = 143 + kTolerance;
constexpr float kFaceTop = 66 - kTolerance;
constexpr float kFaceBottom = 158 + kTolerance;

// Every metric of the sample configurations, with the values that the portrait allows.
struct MetricRange {
  const char* name;
  float low;
  float high;
};
constexpr MetricRange kPortraitMetrics[] = {
    {"smile", 50, 100},      // a broad smile, the teeth showing
    {"attention", 50, 100},  // the face is turned to the camera
    {"roll", -5, 5},         // the eyes lie level
    {"yaw", -10, 10},        // the face is turned to the camera
    {"pitch", -15, 15},      // neither looking up nor down
};

const char* const kMetricFolders[] = {"postprocess", "emotion", "aliases"};

cv::Mat Portrait() { return ReadPgm("face.pgm"); }

// What an engine reported for the portrait's one face.
struct Report {
  VecF points;
  std::map<std::string, float> metrics;
};

// The repository's data directory, with the cascades that the build converts beside the
// configurations that name them.
class SampleDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const BoostPath source = BoostPath(TAVLIX_TEST_DATA_DIR) / ".." / ".." / "data";
    ASSERT_TRUE(fs::is_directory(source / "production_config" / "tracker"));
    CopyTree(source, json_dir_.path());
    for (const char* cascade :
         {"haarcascade_frontalface_alt.xml", "haarcascade_frontalface_alt2.xml"}) {
      fs::copy_file(BoostPath(TAVLIX_CASCADE_DIR) / cascade,
                    json_dir_.path() / "production_config" / "tracker" / cascade);
    }
    metrics_ = SampleMetrics();
  }

  // The outputs of every record of the metric configurations: what an app asks the engine for.
  SetS SampleMetrics() const {
    SetS metrics;
    for (const char* folder : kMetricFolders) {
      const BoostPath dir = json_dir_.path() / "production_config" / folder;
      if (!fs::is_directory(dir)) continue;
      for (const auto& entry : fs::directory_iterator(dir)) {
        // Models lie beside the configurations that name them.
        const BoostPath extension = entry.path().extension();
        if (extension != ".json" && extension != ".conf") continue;
        for (const MapperConfig& record : MapperConfig::LoadMultiple(entry.path(), true)) {
          for (const std::string& output : record.ReturnAllOutputs()) metrics.insert(output);
        }
      }
    }
    return metrics;
  }

  IntegrationLayerParams Params(const BoostPath& data_dir) const {
    IntegrationLayerParams params;
    params.data_dir = data_dir;
    return params;
  }

  Report RunMultiFace(const BoostPath& data_dir) const {
    Report report;
    TavlixMultiFace engine;
    if (!engine.Initialize(Params(data_dir)) || !engine.Activate(metrics_) ||
        !engine.ProcessImage(Portrait())) {
      ADD_FAILURE() << "the multi-face engine did not run on " << data_dir;
      return report;
    }
    std::map<FaceId, VecF> points;
    EXPECT_EQ(engine.GetPoints({}, points), 1u) << "faces";
    if (points.empty()) return report;
    const FaceId face = points.begin()->first;
    report.points = points[face];
    for (const std::string& metric : metrics_) {
      std::map<FaceId, float> values;
      engine.GetData(metric, values);
      if (values.count(face) != 0) report.metrics[metric] = values[face];
    }

    // A picture without a face reports none.
    engine.ProcessImage(cv::Mat(200, 200, CV_8UC1, cv::Scalar(128)));
    EXPECT_EQ(engine.GetPoints({}, points), 0u) << "faces on a blank picture";
    return report;
  }

  Report RunSingleFace(const BoostPath& data_dir) const {
    Report report;
    TavlixFace engine;
    if (!engine.Initialize(Params(data_dir)) || !engine.Activate(metrics_) ||
        !engine.ProcessImage(Portrait())) {
      ADD_FAILURE() << "the single-face engine did not run on " << data_dir;
      return report;
    }
    EXPECT_TRUE(engine.GetPoints({}, report.points));
    for (const std::string& metric : metrics_) {
      float value = 0;
      if (engine.GetData(metric, value)) report.metrics[metric] = value;
    }

    EXPECT_FALSE(engine.ProcessImage(cv::Mat(200, 200, CV_8UC1, cv::Scalar(128))))
        << "a face on a blank picture";
    return report;
  }

  void ExpectPortrait(const Report& report) const {
    ASSERT_EQ(report.points.size(), 68u);
    for (const auto& [id, x, y] : kPortrait) {
      EXPECT_NEAR(report.points[2 * id], x, kTolerance) << "point " << id;
      EXPECT_NEAR(report.points[2 * id + 1], y, kTolerance) << "point " << id;
    }
    for (int i = 0; i < 34; ++i) {
      const float x = report.points[2 * i];
      const float y = report.points[2 * i + 1];
      EXPECT_TRUE(x > kFaceLeft && x < kFaceRight && y > kFaceTop && y < kFaceBottom)
          << "point " << i << " at " << x << ", " << y << " lies outside the face";
    }

    EXPECT_FALSE(metrics_.empty());
    for (const std::string& metric : metrics_) {
      const auto range = std::find_if(std::begin(kPortraitMetrics), std::end(kPortraitMetrics),
                                      [&](const MetricRange& r) { return r.name == metric; });
      if (range == std::end(kPortraitMetrics)) {
        ADD_FAILURE() << "the sample's metric \"" << metric << "\" has no expected range here";
        continue;
      }
      const auto value = report.metrics.find(metric);
      if (value == report.metrics.end()) {
        ADD_FAILURE() << "no value of \"" << metric << "\"";
        continue;
      }
      EXPECT_GE(value->second, range->low) << metric;
      EXPECT_LE(value->second, range->high) << metric;
    }
  }

  ScratchDir json_dir_;
  SetS metrics_;
};

TEST_F(SampleDataTest, MultiFaceEngineFindsThePortraitsLandmarksAndMetrics) {
  ExpectPortrait(RunMultiFace(json_dir_.path()));
}

TEST_F(SampleDataTest, SingleFaceEngineFindsThePortraitsLandmarksAndMetrics) {
  ExpectPortrait(RunSingleFace(json_dir_.path()));
}

// The same directory with every configuration, the tracker's own chain included, enciphered and
// no JSON left: both engines report exactly what they report from JSON.
TEST_F(SampleDataTest, BothEnginesGiveTheSameResultsFromEncipheredConfigurations) {
  ScratchDir conf_dir;
  CopyTree(json_dir_.path(), conf_dir.path());
  int json_files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(json_dir_.path())) {
    json_files += entry.path().extension() == ".json" ? 1 : 0;
  }
  ASSERT_GT(json_files, 0);
  ASSERT_EQ(EncipherConfigurations(conf_dir.path()), json_files);
  const BoostPath chain = conf_dir.path() / "production_config" / "tracker" / "quorvel0.83";
  ASSERT_TRUE(fs::is_regular_file(chain / "Detector.conf"));
  ASSERT_FALSE(fs::exists(chain / "Detector.json"));

  const Report multi_json = RunMultiFace(json_dir_.path());
  const Report multi_conf = RunMultiFace(conf_dir.path());
  ExpectPortrait(multi_conf);
  EXPECT_EQ(multi_conf.points, multi_json.points);
  EXPECT_EQ(multi_conf.metrics, multi_json.metrics);

  const Report single_json = RunSingleFace(json_dir_.path());
  const Report single_conf = RunSingleFace(conf_dir.path());
  ExpectPortrait(single_conf);
  EXPECT_EQ(single_conf.points, single_json.points);
  EXPECT_EQ(single_conf.metrics, single_json.metrics);
}

}  // namespace
}  // namespace tavlix::testing
