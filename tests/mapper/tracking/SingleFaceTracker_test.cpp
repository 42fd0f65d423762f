#include "mapper/tracking/SingleFaceTracker.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "core/series/Indexes.h"
#include "core/series/RTTimeSeries.h"
#include "core/series/TimeSeries.h"
#include "mapper/tracking/tracker_fixture.h"
#include "support/mapper_testing.h"
#include "support/scratch_dir.h"

namespace tavlix::testing {
namespace {

constexpr char kIO[] = R"({"input": {"gray_frames": "gray"},
    "output": {"fd_bbox": "face_box", "all_points": "points", "confidence": "conf",
               "confidence_fd": "fd"}})";

class SingleFaceTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kTrackerMappersRegistered);
    WriteCascade(dir_ / "face.xml");
    WriteCascade(dir_ / "never.xml", false);
    WriteHeadModel(dir_ / "head.bin");
    boost::filesystem::create_directories(dir_ / "quorvel0.83");
    std::ofstream((dir_ / "quorvel0.83" / "Detector.json").string()) << Chain();
  }

  // Detection with the large windows only, and "time_fd" left to its default.
  std::shared_ptr<SingleFaceTracker> Make(const std::string& cascade, float th_confidence) {
    PTree params;
    params.put("face_det_config.cascade_path", dir_ / cascade);
    params.put("face_det_config.min_size_width", 100);
    params.put("face_det_config.min_size_height", 100);
    params.put("th_confidence", th_confidence);
    params.put("detector_path", dir_ / "quorvel0.83");
    params.put("pose3d_path", dir_ / "head.bin");
    auto tracker = std::make_shared<SingleFaceTracker>(params);
    tracker->SetIONames(Json(kIO));
    return tracker;
  }

  ScratchDir dir_;
  const cv::Point2f centre_{80, 60};
  const cv::Mat frame_ = Frame(centre_, 0);
};

// Timestamps of the frames at which the detector stored a box, and of those with landmarks.
struct Stored {
  VecI boxes;
  VecI points;
};

Stored RunFrom(SingleFaceTracker& tracker, RTTimeSeries& series, const cv::Mat& frame, int from,
               int to) {
  Stored stored;
  for (int t = from; t <= to; t += 100) {
    const bool reported = Step(tracker, series, t, {{"gray", frame}});
    if (series.FeatureExist("face_box", series.LastIndex())) stored.boxes.push_back(t);
    if (series.FeatureExist("points", series.LastIndex())) stored.points.push_back(t);
    EXPECT_EQ(reported, series.FeatureExist("points", series.LastIndex())) << t;
  }
  return stored;
}

// With "th_confidence" 100 every track ends on its first frame, so the detector is due again: it
// runs when more than 400 ms have passed since its last attempt, and on the first frame after a
// reset. Without a face nothing is stored.
TEST_F(SingleFaceTrackerTest, DetectsAtMostEveryTimeFdWhileThereIsNoTrack) {
  auto tracker = Make("face.xml", 100);
  RTTimeSeries series(kRTCapacity);
  Stored stored = RunFrom(*tracker, series, frame_, 0, 1000);
  EXPECT_EQ(stored.boxes, (VecI{0, 500, 1000}));
  EXPECT_EQ(stored.points, VecI());
  tracker->Reset();
  EXPECT_EQ(RunFrom(*tracker, series, frame_, 1100, 1200).boxes, (VecI{1100}));

  auto blind = Make("never.xml", -1);
  RTTimeSeries other(kRTCapacity);
  stored = RunFrom(*blind, other, frame_, 0, 600);
  EXPECT_EQ(stored.boxes, VecI());
  EXPECT_EQ(stored.points, VecI());
}

// Once the detector has found the face, the landmark tracker follows it frame by frame from the
// detector's box, scoring with the detector's cascade; a copy starts with a detection of its own.
TEST_F(SingleFaceTrackerTest, TracksFromTheDetectorsBox) {
  auto tracker = Make("face.xml", -1);
  RTTimeSeries series(kRTCapacity);
  const Stored stored = RunFrom(*tracker, series, frame_, 0, 300);
  EXPECT_EQ(stored.boxes, (VecI{0}));
  EXPECT_EQ(stored.points, (VecI{0, 100, 200, 300}));
  MatF points;
  series("points", series.LastIndex()).convertTo(points, CV_32F);
  EXPECT_LT(cv::norm(points, PlaceFace(centre_, 0), cv::NORM_INF), 1e-3);
  EXPECT_EQ(Values(series("fd", series.LastIndex())), (VecF{1}));

  auto copy = tracker->CloneShared();
  RTTimeSeries other(kRTCapacity);
  EXPECT_EQ(RunFrom(dynamic_cast<SingleFaceTracker&>(*copy), other, frame_, 50, 150).boxes,
            (VecI{50}));
}

// The batch run follows the same schedule and stores every output at its frame. Its detector reads
// the feature "gray_frames", not the tracker's input "gray".
TEST_F(SingleFaceTrackerTest, BatchRunFollowsTheSameSchedule) {
  VecI stamps;
  for (int t = 0; t <= 1000; t += 100) stamps.push_back(t);
  const auto positions = [](const TimeSeries& series, const std::string& name) {
    VecI found;
    for (int p = 0; p < series.NbTimestamps(); ++p) {
      if (series.FeatureExist(name, p)) found.push_back(p);
    }
    return found;
  };
  for (const float th : {-1.0f, 100.0f}) {
    TimeSeries series(stamps);
    series.SetFeature("gray", VecMat(stamps.size(), frame_), Indexes());
    series.SetFeature("gray_frames", VecMat(stamps.size(), frame_), Indexes());
    Make("face.xml", th)->Apply(series);
    if (th < 0) {
      EXPECT_EQ(positions(series, "face_box"), (VecI{0}));
      EXPECT_EQ(positions(series, "points"), (VecI{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    } else {
      EXPECT_EQ(positions(series, "face_box"), (VecI{0, 5, 10}));
      EXPECT_EQ(positions(series, "points"), VecI());
    }
  }

  // Every window passes the flat cascade, but none of 100 x 100 fits a frame of 50 x 50.
  TimeSeries small_frames(stamps);
  small_frames.SetFeature("gray", VecMat(stamps.size(), frame_), Indexes());
  const cv::Mat small = frame_(cv::Rect(0, 0, 50, 50)).clone();
  small_frames.SetFeature("gray_frames", VecMat(stamps.size(), small), Indexes());
  Make("face.xml", -1)->Apply(small_frames);
  EXPECT_EQ(positions(small_frames, "face_box"), VecI());
  EXPECT_EQ(positions(small_frames, "points"), VecI());
}

}  // namespace
}  // namespace tavlix::testing
