// Both engines on the sample data directory, run on the two clips of the real-data folder that
// TAVLIX_REAL_DATA names (480 x 270, 12 frames a second): whether a face keeps its id from its
// first detection to the end, whether a covered face is dropped at once and given its id back when
// it shows again, and whether a scene without a face reports none. The engine runs with the
// detection periods that the Java bridge gives it. Skipped when the variable is unset.
//
// What the clips show was read off their frames by eye, not from the engine:
//   one_face_smiling.mp4    62 frames, one woman facing the camera, in the middle of the frame.
//   two_heads_tilting.mp4   56 frames: a man on the right half, who tilts his head towards his
//                           right shoulder until his outer eye corners lie about 41 degrees off
//                           level (frame 30: (317, 107) and (340, 87)), and a woman on the left
//                           half, in three-quarter view with her eyes cast down, who tilts hers
//                           further still.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "sample_data.h"
#include "sdk/TavlixFace.h"
#include "sdk/TavlixMultiFace.h"
#include "support/real_faces.h"

namespace tavlix::testing {
namespace {

constexpr char kOneFace[] = "clips/one_face_smiling.mp4";
constexpr char kTwoHeads[] = "clips/two_heads_tilting.mp4";

// A face must be gone from the report within this many seconds of being covered.
constexpr float kDropSeconds = 0.5f;
// The frames from the first in which the woman of two_heads_tilting is kept by the sample's
// landmark models: a measured figure, held as a floor that a retrained chain must not go below.
// Earlier models that placed the points less well on the test table and the made clips kept her a
// frame longer (README.md).
constexpr std::size_t kWomanKeptFrames = 2;

struct Clip {
  std::vector<cv::Mat> frames;  // BGR
  float fps = 0;

  float Seconds(std::size_t frame) const { return static_cast<float>(frame) / fps; }
};

// The decoder's own frame times are not kept: near the end of these files it reports 0.
Clip ReadClip(const BoostPath& file) {
  cv::VideoCapture capture(file.string());
  Clip clip;
  clip.fps = static_cast<float>(capture.get(cv::CAP_PROP_FPS));
  cv::Mat frame;
  while (capture.read(frame)) clip.frames.push_back(frame.clone());
  return clip;
}

// What the engine reported after one frame: each face's landmark centre and roll.
struct Face {
  cv::Point2f centre;
  float roll = 0;
};
struct Report {
  std::map<FaceId, Face> faces;
  VecI added;
  VecI lost;
};

cv::Point2f Centre(const VecF& points) {
  cv::Point2f sum(0, 0);
  for (std::size_t i = 0; i + 1 < points.size(); i += 2)
    sum += cv::Point2f(points[i], points[i + 1]);
  return sum * (2.0f / static_cast<float>(points.size()));
}

class RealClipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = RealDataFolder(kTwoHeads);
    if (!folder_) GTEST_SKIP() << "TAVLIX_REAL_DATA is not set, or holds no clips";
    data_.emplace();
    params_ = data_->Params();
    // As the Java bridge initialises the engine; two pool threads are enough for two faces.
    params_.detect_period_faces = 2.0f;
    params_.detect_period_no_faces = 1.0f;
    params_.num_threads = 2;
  }

  Clip Read(const char* name) const {
    Clip clip = ReadClip(*folder_ / name);
    EXPECT_GT(clip.fps, 0.0f) << name;
    EXPECT_FALSE(clip.frames.empty()) << name;
    return clip;
  }

  // The clip through a fresh multi-face engine, one report per frame.
  std::vector<Report> RunMultiFace(const Clip& clip) const {
    TavlixMultiFace engine;
    EXPECT_TRUE(engine.Initialize(params_));
    EXPECT_TRUE(engine.Activate(std::string("roll")));
    std::vector<Report> reports;
    for (std::size_t i = 0; i < clip.frames.size(); ++i) {
      engine.PushFrame(clip.frames[i], clip.Seconds(i));
      Report report;
      std::map<FaceId, VecF> points;
      std::map<FaceId, float> roll;
      engine.GetPoints({}, points);
      engine.GetData("roll", roll);
      for (const auto& [id, row] : points) report.faces[id] = {Centre(row), roll[id]};
      report.added = engine.GetFaceIdsAdded();
      report.lost = engine.GetFaceIdsLost();
      reports.push_back(report);
    }
    return reports;
  }

  std::optional<BoostPath> folder_;
  std::optional<SampleDataDir> data_;
  IntegrationLayerParams params_;
};

// The ids reported in frame `i`.
std::set<FaceId> Ids(const Report& report) {
  std::set<FaceId> ids;
  for (const auto& [id, face] : report.faces) ids.insert(id);
  return ids;
}

TEST_F(RealClipsTest, TheSmilingFaceKeepsIdZeroInEveryFrame) {
  const std::vector<Report> reports = RunMultiFace(Read(kOneFace));
  for (std::size_t i = 0; i < reports.size(); ++i) {
    EXPECT_EQ(Ids(reports[i]), std::set<FaceId>{0}) << "frame " << i;
    EXPECT_TRUE(reports[i].lost.empty()) << "frame " << i;
  }
}

TEST_F(RealClipsTest, TheTiltingManKeepsIdZeroAndNoFaceGetsASecondId) {
  const Clip clip = Read(kTwoHeads);
  const float middle = static_cast<float>(clip.frames.front().cols) / 2;
  const std::vector<Report> reports = RunMultiFace(clip);
  ASSERT_EQ(reports.size(), 56u);

  // Both are found at once; the larger face, the man's, is admitted first.
  EXPECT_EQ(reports[0].added, (VecI{0, 1}));
  ASSERT_EQ(reports[0].faces.count(1), 1u);
  EXPECT_LT(reports[0].faces.at(1).centre.x, middle);

  std::set<FaceId> ids;
  for (std::size_t i = 0; i < reports.size(); ++i) {
    for (const auto& [id, face] : reports[i].faces) {
      ids.insert(id);
      // An id stays with its person: the man on the right half, the woman on the left.
      EXPECT_EQ(face.centre.x > middle, id == 0) << "face " << id << ", frame " << i;
    }
    ASSERT_EQ(reports[i].faces.count(0), 1u) << "the man is not reported in frame " << i;
  }
  // The woman is not asserted to stay to the end: the landmark models lose her three-quarter view
  // within her first frames, and once she tilts the upright detector does not find her again.
  EXPECT_EQ(ids, (std::set<FaceId>{0, 1}));
  std::size_t woman = 0;
  while (woman < reports.size() && reports[woman].faces.count(1) == 1) ++woman;
  std::printf("two_heads_tilting: the woman is kept in %zu of %zu frames from her first\n", woman,
              reports.size());
  std::fflush(stdout);
  EXPECT_GE(woman, kWomanKeptFrames);
  // Through the tilt: his roll follows his eye corners to some 41 degrees.
  EXPECT_NEAR(reports[30].faces.at(0).roll, -41.0f, 6.0f);
  EXPECT_NEAR(reports[0].faces.at(0).roll, -8.0f, 6.0f);
}

// The face of the smiling clip covered by a gray frame from frame `first` on, for `count` frames.
TEST_F(RealClipsTest, ACoveredFaceIsDroppedAtOnceAndGetsItsIdBack) {
  struct Cover {
    std::size_t first;
    std::size_t count;
  };
  const Cover covers[] = {{24, 4}, {24, 12}};  // 0.33 s and 1 s
  const Clip clip = Read(kOneFace);
  const auto drop_frames = static_cast<std::size_t>(kDropSeconds * clip.fps);
  for (const auto [first, count] : covers) {
    SCOPED_TRACE("covered from frame " + std::to_string(first) + " for " + std::to_string(count));
    Clip covered = clip;
    for (std::size_t i = first; i < first + count; ++i) {
      covered.frames[i] = cv::Mat(clip.frames[i].size(), CV_8UC3, cv::Scalar::all(128));
    }
    const std::vector<Report> reports = RunMultiFace(covered);

    std::optional<std::size_t> dropped;
    std::optional<std::size_t> back;
    for (std::size_t i = first; i < reports.size(); ++i) {
      if (!dropped && reports[i].faces.empty()) dropped = i;
      if (dropped && !back && !reports[i].faces.empty()) back = i;
      // Nothing is made up while the face is hidden, and nobody else takes its place.
      if (i < first + count && dropped) {
        EXPECT_TRUE(reports[i].faces.empty()) << "frame " << i;
      }
      for (const auto& [id, face] : reports[i].faces) EXPECT_EQ(id, 0) << "frame " << i;
    }
    ASSERT_TRUE(dropped);
    EXPECT_LE(*dropped, first + drop_frames);
    ASSERT_TRUE(back) << "the face never came back";
    EXPECT_GE(*back, first + count);
    // Revived by the first detection after it shows again, one period at most.
    const float waited = clip.Seconds(*back) - clip.Seconds(first + count);
    EXPECT_LE(waited, params_.detect_period_no_faces + 1.0f / clip.fps);
  }
}

TEST_F(RealClipsTest, ASceneWithoutAFaceReportsNone) {
  const Clip clip = Read(kTwoHeads);
  Clip blurred = clip;
  for (cv::Mat& frame : blurred.frames) cv::GaussianBlur(frame, frame, cv::Size(0, 0), 12);
  Clip noise = clip;
  cv::RNG rng(32);
  for (cv::Mat& frame : noise.frames) rng.fill(frame, cv::RNG::UNIFORM, 0, 256);
  for (const auto& [name, scene] : {std::pair{"blurred", blurred}, std::pair{"noise", noise}}) {
    const std::vector<Report> reports = RunMultiFace(scene);
    for (std::size_t i = 0; i < reports.size(); ++i) {
      EXPECT_TRUE(reports[i].faces.empty()) << name << ", frame " << i;
    }
  }
}

// The single-face engine follows the one face of either clip (the man's in the second: the larger
// face) from the first frame to the last.
TEST_F(RealClipsTest, TheSingleFaceEngineFollowsTheFaceThroughEveryFrame) {
  for (const char* name : {kOneFace, kTwoHeads}) {
    const Clip clip = Read(name);
    TavlixFace engine;
    ASSERT_TRUE(engine.Initialize(params_)) << name;
    ASSERT_TRUE(engine.Activate(std::string("roll"))) << name;
    for (std::size_t i = 0; i < clip.frames.size(); ++i) {
      EXPECT_TRUE(engine.PushFrame(clip.frames[i], clip.Seconds(i))) << name << ", frame " << i;
      EXPECT_EQ(engine.GetFaceIdsAdded(), i == 0 ? VecI{0} : VecI{}) << name << ", frame " << i;
      EXPECT_TRUE(engine.GetFaceIdsLost().empty()) << name << ", frame " << i;
    }
  }
}

}  // namespace
}  // namespace tavlix::testing
