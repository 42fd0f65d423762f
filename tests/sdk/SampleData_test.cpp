// The sample data directory of the repository, run by both engines on the portrait fixture. The
// expected positions were read off the picture by eye (outer eye corners, nose tip, top of the
// upper lip); the eyes lie about 61 pixels apart, so the tolerance is some 8% of that.

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "cvext/cascade_support.h"
#include "sdk/TavlixFace.h"
#include "sdk/TavlixMultiFace.h"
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

cv::Mat Portrait() { return ReadPgm("face.pgm"); }

// The repository's data directory, with the cascades that the build converts beside the
// configurations that name them.
class SampleDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path source = fs::path(TAVLIX_TEST_DATA_DIR) / ".." / ".." / "data";
    ASSERT_TRUE(fs::is_directory(source / "production_config" / "tracker"));
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      const fs::path target = dir_.path() / fs::relative(entry.path(), source);
      if (fs::is_directory(entry.path())) {
        fs::create_directories(target);
      } else {
        fs::copy_file(entry.path(), target);
      }
    }
    for (const char* cascade :
         {"haarcascade_frontalface_alt.xml", "haarcascade_frontalface_alt2.xml"}) {
      fs::copy_file(fs::path(TAVLIX_CASCADE_DIR) / cascade,
                    dir_.path() / "production_config" / "tracker" / cascade);
    }
    params_.data_dir = dir_.path();
  }

  static void ExpectPortraitPoints(const VecF& points) {
    ASSERT_EQ(points.size(), 68u);
    for (const auto& [id, x, y] : kPortrait) {
      EXPECT_NEAR(points[2 * id], x, kTolerance) << "point " << id;
      EXPECT_NEAR(points[2 * id + 1], y, kTolerance) << "point " << id;
    }
  }

  ScratchDir dir_;
  IntegrationLayerParams params_;
};

TEST_F(SampleDataTest, MultiFaceEngineFindsThePortraitsLandmarksAndAFrontalHead) {
  TavlixMultiFace engine;
  ASSERT_TRUE(engine.Initialize(params_));
  ASSERT_TRUE(engine.Activate(SetS{"roll", "yaw", "pitch"}));
  ASSERT_TRUE(engine.ProcessImage(Portrait()));
  std::map<FaceId, VecF> points;
  ASSERT_EQ(engine.GetPoints({}, points), 1u);
  ExpectPortraitPoints(points.begin()->second);
  // The eyes lie level and the face looks at the camera.
  std::map<FaceId, float> angle;
  ASSERT_EQ(engine.GetData("roll", angle), 1u);
  EXPECT_LT(std::abs(angle.begin()->second), 5.0f);
  ASSERT_EQ(engine.GetData("yaw", angle), 1u);
  EXPECT_LT(std::abs(angle.begin()->second), 10.0f);

  // A picture without a face reports none.
  engine.ProcessImage(cv::Mat(200, 200, CV_8UC1, cv::Scalar(128)));
  EXPECT_EQ(engine.GetPoints({}, points), 0u);
}

TEST_F(SampleDataTest, SingleFaceEngineFindsThePortraitsLandmarks) {
  TavlixFace engine;
  ASSERT_TRUE(engine.Initialize(params_));
  ASSERT_TRUE(engine.ProcessImage(Portrait()));
  VecF points;
  ASSERT_TRUE(engine.GetPoints({}, points));
  ExpectPortraitPoints(points);
}

}  // namespace
}  // namespace tavlix::testing
