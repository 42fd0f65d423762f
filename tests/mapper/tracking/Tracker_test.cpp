#include "mapper/tracking/Tracker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>

#include "core/series/Indexes.h"
#include "core/series/RTTimeSeries.h"
#include "core/series/TimeSeries.h"
#include "mapper/tracking/tracker_fixture.h"
#include "support/expect_error.h"
#include "support/mapper_testing.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "utils/archive_file.h"
#include "utils/errors.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix::testing {
namespace {

constexpr char kIO[] = R"({"input": {"gray_frames": "gray"},
    "output": {"all_points": "points", "confidence": "conf", "bbox": "box", "roll": "roll",
               "rotation": "rotation", "confidence_fd": "fd", "confidence_lr": "lr",
               "confidence_angle": "angle", "pt_eye_outer_r": "eye_r", "pt_mouth_center_top": "mouth",
               "mat_rot": "rot"}})";

class TrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTrackerMappersRegistered);
    WriteCascade(dir_ / "flat.xml");
    WriteHeadModel(dir_ / "head.bin");
  }

  // A tracker whose Detector file holds `chain`, in a folder named `version_dir`.
  std::shared_ptr<DynamicTracker> Make(const std::string& chain = Chain(), float th_confidence = -1,
                                       const std::string& version_dir = "quorvel0.83",
                                       const std::string& io = kIO) {
    const BoostPath folder = dir_ / version_dir;
    boost::filesystem::create_directories(folder);
    std::ofstream(folder / "Detector.json") << chain;
    auto tracker = std::make_shared<DynamicTracker>(Params(folder, th_confidence));
    tracker->SetIONames(Json(io));
    return tracker;
  }

  PTree Params(const BoostPath& folder, float th_confidence) const {
    PTree params;
    params.put("th_confidence", th_confidence);
    params.put("confidence_fd_path", dir_ / "flat.xml");
    params.put("detector_path", folder);
    params.put("pose3d_path", dir_ / "head.bin");
    return params;
  }

  // One frame; the input box only when given.
  bool Run(DynamicTracker& tracker, int timestamp, const cv::Mat& frame,
           const std::optional<MatF>& box = std::nullopt) {
    MapKeyMat inputs{{"gray", frame}};
    if (box) inputs["bounding box"] = *box;
    return Step(tracker, face_, timestamp, inputs);
  }

  MatF Out(const std::string& name) const {
    MatF value;
    face_(name, face_.LastIndex()).convertTo(value, CV_32F);
    return value;
  }
  bool Reported(const std::string& name) const {
    return face_.FeatureExist(name, face_.LastIndex());
  }

  ScratchDir dir_;
  RTTimeSeries face_{kRTCapacity};
};

double MaxDiff(const MatF& a, const MatF& b) { return cv::norm(a, b, cv::NORM_INF); }

cv::Point2f BoxCentre(const MatF& box) { return {(box(0) + box(2)) / 2, (box(1) + box(3)) / 2}; }

// Frame confidence with the flat cascade's score 1, a frontal face and the chain's confidence lr.
float FrameConfidence(float lr) { return static_cast<float>(0.2015 - 0.032 - 0.1904 * lr); }

TEST_F(TrackerTest, StartsFromTheInputBoxThenFollowsItsOwnBox) {
  auto tracker = Make();
  const cv::Point2f centre(100, 60);
  const cv::Mat frame = Frame(centre, 0);
  ASSERT_TRUE(Run(*tracker, 0, frame, Box(centre, 40)));
  EXPECT_FALSE(tracker->needs_detection());
  const MatF expected = PlaceFace(centre, 0);
  EXPECT_LT(MaxDiff(Out("points"), expected), 1e-4);
  EXPECT_EQ(Values(Out("eye_r")), Values(expected.colRange(32, 34)));
  EXPECT_EQ(Values(Out("mouth")), Values(expected.colRange(44, 46)));
  // The template spans x -15..15 and y -14..16; the chain's box adds 20 and 8 on either side, so
  // that it holds the whole bright blob.
  EXPECT_LT(MaxDiff(Out("box"), Rows({{65, 38, 135, 84}})), 1e-4);
  EXPECT_EQ(Values(Out("fd")), (VecF{1}));
  EXPECT_EQ(Values(Out("lr")), (VecF{0}));
  EXPECT_NEAR(Out("conf")(0), FrameConfidence(0), 1e-5);
  EXPECT_EQ(Values(Out("roll")), (VecF{0}));
  EXPECT_LT(MaxDiff(Out("rotation"), MatF::zeros(1, 3)), 1e-3);
  EXPECT_LT(MaxDiff(Out("rot"), MatF::eye(3, 3)), 1e-4);
  // Later frames need no input box.
  ASSERT_TRUE(Run(*tracker, 40, frame));
  EXPECT_LT(MaxDiff(Out("points"), expected), 1e-4);
}

// A still head tilted by each angle, off the frame's centre: beyond 5 degrees the roll takes the
// tilt on the first frame and the chain then sees the face upright; below, the chain's points
// carry the tilt (4.8 and -5.2 lie either side of the limit). Either way the points, the head
// angle and the input frame stay as they are.
TEST_F(TrackerTest, CompensatesTheRollAndReportsTheTiltOnce) {
  const cv::Point2f centre(90, 64);
  for (const double tilt : {3.0, -4.0, 4.8, -5.2, 10.0, -12.0, 25.0}) {
    auto tracker = Make();
    const cv::Mat frame = Frame(centre, tilt);
    const cv::Mat untouched = frame.clone();
    const bool rolls = std::abs(tilt) > 5;
    for (int k = 0; k < 3; ++k) {
      ASSERT_TRUE(Run(*tracker, 100 * k, frame, Box(centre, 45))) << tilt << " frame " << k;
      EXPECT_LT(MaxDiff(Out("points"), PlaceFace(centre, tilt)), 0.2) << tilt << " frame " << k;
      EXPECT_NEAR(Out("roll")(0), rolls ? tilt : 0, 0.2) << tilt << " frame " << k;
      EXPECT_NEAR(Out("rotation")(0), tilt, 0.2) << tilt << " frame " << k;
      // Pose3D's own angle is that of the face the chain saw.
      const double seen = (rolls && k > 0) ? 0 : tilt;
      EXPECT_NEAR(Out("angle")(0), seen, 0.2) << tilt << " frame " << k;
    }
    EXPECT_EQ(cv::norm(frame, untouched, cv::NORM_INF), 0) << tilt;
    EXPECT_EQ(cv::norm(face_("gray", 0), untouched, cv::NORM_INF), 0) << tilt;
    face_ = RTTimeSeries(kRTCapacity);
  }
}

// Version 2 turns the upright box back by the updated roll; version 1 by the roll before the
// update, which on the frame of an update leaves it in the turned frame's place. With the head
// still, later frames agree. The box's centre is the template's (0, 1), turned with the head.
TEST_F(TrackerTest, VersionsPlaceTheBoxOfAnUpdateFrameApart) {
  const cv::Point2f centre(100, 60);  // 20 pixels right of the frame's centre of rotation
  const double a = 10 * kPi / 180;
  const cv::Point2f upright(static_cast<float>(centre.x - std::sin(a)),
                            static_cast<float>(centre.y + std::cos(a)));
  // (100, 60) turned by 10 degrees about (80, 60), plus (0, 1).
  const cv::Point2f turned(static_cast<float>(80 + 20 * std::cos(a)),
                           static_cast<float>(60 - 20 * std::sin(a) + 1));
  const cv::Mat frame = Frame(centre, 10);
  for (const auto& [folder, version] : {std::pair{"QuorVel0.81", 1}, {"quorvel0.82", 2}}) {
    auto tracker = Make(Chain(), -1, folder);
    EXPECT_EQ(tracker->version(), version);
    ASSERT_TRUE(Run(*tracker, 0, frame, Box(centre, 45)));
    const cv::Point2f first = BoxCentre(Out("box"));
    const cv::Point2f expected = version == 1 ? turned : upright;
    EXPECT_NEAR(first.x, expected.x, 0.3) << version;
    EXPECT_NEAR(first.y, expected.y, 0.3) << version;
    ASSERT_TRUE(Run(*tracker, 100, frame));
    const cv::Point2f second = BoxCentre(Out("box"));
    EXPECT_NEAR(second.x, upright.x, 0.3) << version;
    EXPECT_NEAR(second.y, upright.y, 0.3) << version;
    // The box keeps the upright template's size.
    EXPECT_NEAR(Out("box")(2) - Out("box")(0), 70, 0.5) << version;
    face_ = RTTimeSeries(kRTCapacity);
  }
}

// The face at the frame's centre spans x 65..95 and y 46..76; the offsets put one edge of the box
// on either side of each limit of a 160 x 120 frame.
TEST_F(TrackerTest, EndsTheTrackWhenTheBoxLeavesTheFrame) {
  const struct {
    const char* offsets;
    bool tracked;
    const char* what;
  } cases[] = {
      {"[-60, -4, -85.1, 4]", false, "x1 9.9"},
      {"[-60, -4, -85, 4]", true, "x1 10"},
      {"[-4, -40, 4, -66.1]", false, "y1 9.9"},
      {"[-4, -40, 4, -66]", true, "y1 10"},
      {"[85, -4, 65, 4]", false, "x0 150"},
      {"[84.9, -4, 65, 4]", true, "x0 149.9"},
      {"[-4, 64, 4, 44]", false, "y0 110"},
      {"[-4, 63.9, 4, 44]", true, "y0 109.9"},
      {"[-55, -36, 11, 62]", true, "diagonal 160"},
      {"[-55, -36, 11, 62.5]", false, "diagonal above 160"},
      {"[20, -4, -20, 4]", false, "x0 beyond x1: no pixel to score"},
      {"[-4, 20, 4, -20]", false, "y0 beyond y1: no pixel to score"},
  };
  const cv::Point2f centre(80, 60);
  for (const auto& c : cases) {
    auto tracker = Make(Chain("{}", c.offsets));
    EXPECT_EQ(Run(*tracker, 0, Frame(centre, 0), Box(centre, 45)), c.tracked) << c.what;
    EXPECT_EQ(Reported("conf"), c.tracked) << c.what;
    EXPECT_EQ(tracker->needs_detection(), !c.tracked) << c.what;
    face_ = RTTimeSeries(kRTCapacity);
  }
}

TEST_F(TrackerTest, MeanConfidenceCoversHalfASecondOrThirtyFrames) {
  const cv::Point2f centre(80, 60);
  const cv::Mat frame = Frame(centre, 0);
  {
    // 100 ms apart: the frame 500 ms back has left the window.
    const VecF lr = {0, 1, 2, 0.5f, 0, 1.5f, 0.25f};
    std::string script = "{";
    for (std::size_t k = 0; k < lr.size(); ++k) {
      script += (k ? ", \"" : "\"") + std::to_string(100 * k) + "\": " + std::to_string(lr[k]);
    }
    auto tracker = Make(Chain(script + "}"));
    for (std::size_t k = 0; k < lr.size(); ++k) {
      ASSERT_TRUE(Run(*tracker, static_cast<int>(100 * k), frame, Box(centre, 45)));
      float sum = 0;
      const std::size_t first = k >= 4 ? k - 4 : 0;
      for (std::size_t j = first; j <= k; ++j) sum += FrameConfidence(lr[j]);
      EXPECT_NEAR(Out("conf")(0), sum / static_cast<float>(k - first + 1), 1e-4) << k;
    }
  }
  {
    // 10 ms apart: the 30 newest.
    face_ = RTTimeSeries(kRTCapacity);
    std::string script = "{";
    for (int k = 0; k < 35; ++k) {
      script += (k ? ", \"" : "\"") + std::to_string(10 * k) + "\": " + std::to_string(k % 5);
    }
    auto tracker = Make(Chain(script + "}"));
    for (int k = 0; k < 35; ++k) {
      ASSERT_TRUE(Run(*tracker, 10 * k, frame, Box(centre, 45)));
      float sum = 0;
      const int first = k >= 29 ? k - 29 : 0;
      for (int j = first; j <= k; ++j) sum += FrameConfidence(static_cast<float>(j % 5));
      EXPECT_NEAR(Out("conf")(0), sum / static_cast<float>(k - first + 1), 1e-4) << k;
    }
  }
}

// th_confidence -2: one frame at about -7.5 ends the track although the mean stays above -2.
// th_confidence 0: the mean falling to about -0.02 ends it. A chain confidence that is not a
// number ends it too. The ended frame stores nothing, and the next one starts afresh from the
// input box, with a window of its own.
TEST_F(TrackerTest, EndsTheTrackOnLowOrUndefinedConfidence) {
  const cv::Point2f centre(80, 60);
  const cv::Mat frame = Frame(centre, 0);
  const struct {
    const char* script;
    float threshold;
    int ends_at;
  } cases[] = {
      {R"({"400": 40.28})", -2, 400},
      {R"({"100": 1, "200": 2})", 0, 200},
      {R"({"300": "nan"})", -100, 300},
  };
  for (const auto& c : cases) {
    auto tracker = Make(Chain(c.script), c.threshold);
    for (int t = 0; t < c.ends_at; t += 100) {
      ASSERT_TRUE(Run(*tracker, t, frame, Box(centre, 45))) << c.script << " at " << t;
    }
    EXPECT_FALSE(Run(*tracker, c.ends_at, frame, Box(centre, 45))) << c.script;
    EXPECT_FALSE(Reported("conf")) << c.script;
    EXPECT_FALSE(Reported("points")) << c.script;
    EXPECT_TRUE(tracker->needs_detection()) << c.script;
    // Without an input box the restarted track has nothing to start from; that failed frame
    // leaves nothing behind for the next.
    face_.Append(c.ends_at + 100);
    face_.AppendFeature("gray", frame);
    EXPECT_THROW(tracker->ApplyLastElement(face_), RuntimeError) << c.script;
    ASSERT_TRUE(Run(*tracker, c.ends_at + 200, frame, Box(centre, 45))) << c.script;
    EXPECT_NEAR(Out("conf")(0), FrameConfidence(0), 1e-4) << c.script;
    face_ = RTTimeSeries(kRTCapacity);
  }
}

// A batch run stores the outputs of tracked frames only: the frame whose confidence ends the track
// holds none of them, not even the confidence worked out before the test, and the next frame
// starts again from its input box.
TEST_F(TrackerTest, BatchRunStoresNothingForTheFrameThatEndsTheTrack) {
  const cv::Point2f centre(80, 60);
  VecI stamps;
  for (int t = 0; t <= 600; t += 100) stamps.push_back(t);
  TimeSeries series(stamps);
  series.SetFeature("gray", VecMat(stamps.size(), Frame(centre, 0)), Indexes());
  series.SetFeature("bounding box", VecMat(stamps.size(), Box(centre, 45)), Indexes());
  Make(Chain(R"({"400": 40.28})"), -2)->Apply(series);
  for (const char* name : {"points", "conf", "fd", "lr", "angle", "box"}) {
    VecI stored;
    for (int p = 0; p < series.NbTimestamps(); ++p) {
      if (series.FeatureExist(name, p)) stored.push_back(p);
    }
    EXPECT_EQ(stored, (VecI{0, 1, 2, 3, 5, 6})) << name;
  }
}

// Face halves whose mean points coincide leave the roll undefined; everything else about the frame
// is well defined.
TEST_F(TrackerTest, EndsTheTrackOnAnUndefinedRoll) {
  auto tracker = Make(Chain("{}", "[-20, -8, 20, 8]", "TestExtentBox", true));
  const cv::Point2f centre(80, 60);
  EXPECT_FALSE(Run(*tracker, 0, Frame(centre, 0), Box(centre, 45)));
  EXPECT_FALSE(Reported("points"));
  EXPECT_TRUE(tracker->needs_detection());
}

// Two faces side by side: the input box picks one, and is read again only after a reset, or on
// the first frame of another face's series.
TEST_F(TrackerTest, ReadsTheInputBoxOnlyAfterAReset) {
  cv::Mat frame = Frame({45, 60}, 0);
  cv::max(frame, Frame({115, 60}, 0), frame);
  const MatF left = Box({45, 60}, 35);
  const MatF right = Box({115, 60}, 35);
  auto tracker = Make();
  ASSERT_TRUE(Run(*tracker, 0, frame, left));
  EXPECT_NEAR(BoxCentre(Out("box")).x, 45, 1e-4);
  ASSERT_TRUE(Run(*tracker, 100, frame, right));
  EXPECT_NEAR(BoxCentre(Out("box")).x, 45, 1e-4);
  tracker->Reset();
  ASSERT_TRUE(Run(*tracker, 200, frame, right));
  EXPECT_NEAR(BoxCentre(Out("box")).x, 115, 1e-4);
  face_ = RTTimeSeries(kRTCapacity);
  ASSERT_TRUE(Run(*tracker, 300, frame, left));
  EXPECT_NEAR(BoxCentre(Out("box")).x, 45, 1e-4);
}

// A copy starts reset with a chain of its own; the original keeps its roll and its box.
TEST_F(TrackerTest, CopiesStartResetAndTrackOnTheirOwn) {
  const cv::Point2f centre(90, 64);
  const cv::Mat frame = Frame(centre, 12);
  auto tracker = Make();
  ASSERT_TRUE(Run(*tracker, 0, frame, Box(centre, 45)));
  auto copy = std::dynamic_pointer_cast<DynamicTracker>(tracker->CloneShared());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->needs_detection());
  EXPECT_EQ(copy->roll(), 0);
  RTTimeSeries other(kRTCapacity);
  ASSERT_TRUE(
      Step(*copy, other, 0, {{"gray", Frame({70, 60}, -8)}, {"bounding box", Box({70, 60}, 45)}}));
  EXPECT_NEAR(copy->roll(), -8, 0.3);
  EXPECT_NEAR(tracker->roll(), 12, 0.3);
  ASSERT_TRUE(Run(*tracker, 100, frame));
  EXPECT_LT(MaxDiff(Out("points"), PlaceFace(centre, 12)), 0.5);
}

// The system's own row mapper as the chain's box, with its model beside the Detector file, and the
// tracker built by its registered name. A model whose ratios span 0.3..0.7 on both axes gives a box
// 2.5 times the landmarks' extent (30 x 30 about (80, 61)) around the extent's centre.
TEST_F(TrackerTest, BuildsFromTheRegistryWithAModelBoxMapper) {
  const BoostPath folder = dir_ / "models" / "quorvel0.83";
  boost::filesystem::create_directories(folder);
  // Two objects: the archive would store a second write of one object as a reference to the first.
  const MatF alpha = Rows({{0.3f, 0.7f}});
  const MatF beta = Rows({{0.3f, 0.7f}});
  SaveArchiveFile(folder / "box_model.bin", "cannot write ",
                  [&](portable_binary_oarchive& archive) { archive << alpha << beta; });
  std::string chain = Chain();
  const std::string box_record = chain.substr(chain.find(R"("c": {)"));
  chain.replace(chain.find(box_record), box_record.size(),
                R"("c": {"type": "SimpleInvMeanGuess", "params": {"interior_points": false},
                         "io": {"input": "pt_prediction_all", "output": "new_bbox"},
                         "model_path": "box_model.bin"}})");
  std::ofstream((folder / "Detector.json").string()) << chain;
  std::ostringstream params;
  params << R"({"th_confidence": -1, "confidence_fd_path": )" << (dir_ / "flat.xml")
         << R"(, "detector_path": )" << folder << R"(, "pose3d_path": )" << (dir_ / "head.bin")
         << "}";
  auto tracker = MakeMapper("DynamicTracker", params.str(), kIO);
  const cv::Point2f centre(80, 60);
  for (int t = 0; t < 300; t += 100) {
    ASSERT_TRUE(Run(dynamic_cast<DynamicTracker&>(*tracker), t, Frame(centre, 0), Box(centre, 45)));
    EXPECT_LT(MaxDiff(Out("box"), Rows({{42.5f, 23.5f, 117.5f, 98.5f}})), 1e-4) << t;
    EXPECT_LT(MaxDiff(Out("points"), PlaceFace(centre, 0)), 1e-3) << t;
  }
}

TEST_F(TrackerTest, RefusesChainsAndOutputsItCannotUse) {
  EXPECT_ERROR(DynamicTracker(Params(dir_ / "quorvel0.83", -1)), FileError,
               "No config file for Detector found under " + (dir_ / "quorvel0.83").string());
  const std::string no_box = R"({"a": {"type": "TestBlobFace", "params": {},
      "io": {"input": {"frame": "gray_frames", "box": "bounding box"}, "output": "pt_prediction_all"}}})";
  const std::string not_a_row_mapper = R"({"a": {"type": "AddOffset", "params": {},
      "io": {"input": "pt_prediction_all", "output": "new_bbox"}}})";
  const std::string batch_only =
      R"({"a": {"type": "BatchOnly", "params": {}, "io": {"input": "x", "output": "y"}}})";
  // Each message with "@" standing for the Detector file's path.
  const struct {
    std::string chain;
    std::string folder;
    std::string message;
    bool configuration;  // a ConfigurationError, else a RuntimeError
  } cases[] = {
      {Chain(), "tracker9", "Unable to determine tracker version from path for tracker: @", false},
      {no_box, "quorvel0.83", "Unable to isolate bounding box mapper in config file: @", false},
      {batch_only, "quorvel0.83", "Record 0 of @ does not run frame by frame", true},
      {not_a_row_mapper, "quorvel0.83", "The bounding box mapper of @ is not a row mapper", true},
  };
  for (const auto& c : cases) {
    const BoostPath folder = dir_ / c.folder;
    boost::filesystem::create_directories(folder);
    std::ofstream(folder / "Detector.json") << c.chain;
    std::string message = c.message;
    message.replace(message.find('@'), 1, (folder / "Detector.json").string());
    if (c.configuration) {
      EXPECT_ERROR(DynamicTracker(Params(folder, -1)), ConfigurationError, message);
    } else {
      EXPECT_ERROR(DynamicTracker(Params(folder, -1)), RuntimeError, message);
    }
  }

  auto tracker = Make();
  EXPECT_ERROR(tracker->SetIONames(Json(R"({"input": {"gray_frames": "gray"},
      "output": {"all_points": "p", "confidence": "c", "bogus": "b", "roll": "r", "more": "m"}})")),
               ConfigurationError,
               "Unexpected output(s) found in DynamicTracker SetOutput: bogus,more");
  EXPECT_THROW(tracker->SetIONames(Json(R"({"input": {"gray_frames": "gray"},
      "output": {"confidence": "c"}})")),
               boost::property_tree::ptree_bad_path);
  EXPECT_THROW(tracker->SetIONames(Json(R"({"input": {"frames": "gray"},
      "output": {"all_points": "p", "confidence": "c"}})")),
               boost::property_tree::ptree_bad_path);
}

}  // namespace
}  // namespace tavlix::testing
