// The per-frame run of the multi-face engine on scripted detections: the detection schedule,
// admission, culling, revival, the time-out, the face limit and the read-outs.
#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "engine_fixture.h"
#include "sdk/TavlixMultiFace.h"
#include "support/expect_error.h"
#include "support/text.h"

namespace tavlix::testing {
namespace {

using Values = std::map<FaceId, float>;

class FramesTest : public EngineTest {
 protected:
  void Start(const std::function<void(IntegrationLayerParams&)>& change = {}) {
    IntegrationLayerParams params = data_.Params();
    if (change) change(params);
    ASSERT_TRUE(engine_.Initialize(params));
  }

  Values Data(const std::string& name) const {
    Values values;
    engine_.GetData(name, values);
    return values;
  }

  EngineData data_;
  TavlixMultiFace engine_;
};

// Detection runs on the first frame, then once strictly more than the period has passed since the
// frame after the previous detection; while the face limit is reached it does not run.
TEST_F(FramesTest, DetectionSchedule) {
  struct Case {
    const char* what;
    float period_faces;
    float period_no_faces;
    int max_faces;
    bool face_shown;
    VecI runs;  // from frames every 0.5 s from 10 s to 15 s
  } const cases[] = {
      {"period 2 s with a face", 2.0f, 100.0f, 10, true, {10000, 13000}},
      {"period 1 s without faces", 100.0f, 1.0f, 10, false, {10000, 12000, 14000}},
      {"face limit reached", 0.0f, 0.0f, 1, true, {10000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EngineData data;
    IntegrationLayerParams params = data.Params();
    params.detect_period_faces = c.period_faces;
    params.detect_period_no_faces = c.period_no_faces;
    params.max_num_faces = c.max_faces;
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(params));
    for (int frame = 0; frame <= 10; ++frame) {
      const float t = 10.0f + 0.5f * static_cast<float>(frame);
      std::vector<Patch> patches;
      if (c.face_shown) patches.push_back({{100, 80, 40, 40}, 200});
      EXPECT_EQ(Show(engine, t, patches), c.face_shown) << t;
    }
    EXPECT_EQ(DetectorRuns(), c.runs);
  }
}

// Larger boxes first, of equal areas the later one first, up to the face limit. A box on which the
// tracker finds nothing admits no face and consumes no id; boxes of zero area are such boxes.
TEST_F(FramesTest, AdmissionByAreaUpToTheLimit) {
  const Patch small{{20, 20, 10, 10}, 60};    // area 100
  const Patch large{{100, 20, 20, 20}, 120};  // area 400
  const Patch twin{{200, 20, 20, 20}, 180};   // area 400
  const cv::Rect dark{20, 150, 60, 60};
  const cv::Rect flat{50, 100, 0, 10};
  struct Case {
    const char* what;
    std::vector<Patch> patches;
    std::vector<cv::Rect> detections;
    int max_faces;
    FaceBoxes faces;
    VecI added;
  } const cases[] = {
      {"the larger", {small, large}, {small.rect, large.rect}, 1, {{0, Corners(large.rect)}}, {0}},
      {"both, larger first",
       {small, large},
       {small.rect, large.rect},
       2,
       {{0, Corners(large.rect)}, {1, Corners(small.rect)}},
       {0, 1}},
      {"equal areas, later first",
       {large, twin},
       {large.rect, twin.rect},
       2,
       {{0, Corners(twin.rect)}, {1, Corners(large.rect)}},
       {0, 1}},
      {"nothing under the largest",
       {small},
       {dark, small.rect},
       2,
       {{0, Corners(small.rect)}},
       {0}},
      {"zero areas",
       {small},
       {flat, flat, small.rect, cv::Rect()},
       3,
       {{0, Corners(small.rect)}},
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    EngineData data;
    IntegrationLayerParams params = data.Params();
    params.max_num_faces = c.max_faces;
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(params));
    EXPECT_TRUE(Show(engine, 1.0f, c.patches, c.detections));
    EXPECT_EQ(Boxes(engine), c.faces);
    EXPECT_EQ(engine.GetFaceIdsAdded(), c.added);
  }
}

// A detection may overlap a tracked face by the limit (0.1), not more: against [20, 20, 40, 40],
// [36, 20, 60, 40] meets 80 / 800 = 0.1 and [34, 20, 60, 40] meets 120 / 800 = 0.15.
TEST_F(FramesTest, DetectionOverlappingATrackedFaceByMoreThanTheLimitIsRefused) {
  const Patch first{{20, 20, 20, 20}, 200};
  const Patch second{{40, 20, 20, 20}, 100};
  for (const auto& [detection, admitted] :
       {std::pair{cv::Rect(36, 20, 24, 20), true}, std::pair{cv::Rect(34, 20, 26, 20), false}}) {
    SCOPED_TRACE(detection.x);
    SetUp();
    EngineData data;
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(data.Params()));
    Show(engine, 1.0f, {first});
    Show(engine, 1.125f, {first, second});
    Show(engine, 1.25f, {first, second}, std::vector<cv::Rect>{detection});
    EXPECT_EQ(engine.GetFaceIdsAdded(), admitted ? VecI{1} : VecI{});
  }
}

// Face 1 slides onto face 0 by 10 pixels a frame. Against face 0 at [20, 100, 60, 140], face 1 at
// x0 = 50 overlaps it by 200 / 2696 = 0.074 and stays; at x0 = 40 by 400 / 2496 = 0.16 and is lost.
TEST_F(FramesTest, TheLaterOfTwoConvergingFacesIsLost) {
  Start([](IntegrationLayerParams& p) { p.detect_period_faces = 100.0f; });
  const Patch first{{20, 100, 40, 40}, 200};
  for (int x = 100; x >= 40; x -= 10) {
    const Patch second{{x, 120, 36, 36}, 120};
    // The first face is drawn over the second, which keeps its full extent below it.
    Show(engine_, 1.0f + static_cast<float>(100 - x) / 80.0f, {second, first},
         std::vector<cv::Rect>{first.rect, second.rect});
    SCOPED_TRACE(x);
    if (x > 40) {
      EXPECT_EQ(Boxes(engine_), (FaceBoxes{{0, Corners(first.rect)}, {1, Corners(second.rect)}}));
      EXPECT_TRUE(engine_.GetFaceIdsLost().empty());
    } else {
      EXPECT_EQ(Boxes(engine_), (FaceBoxes{{0, Corners(first.rect)}}));
      EXPECT_EQ(engine_.GetFaceIdsLost(), VecI{1});
    }
  }
}

// Face 0 vanishes at 20 s and a box shifted by dx pixels is detected later. 40 x 40 boxes 20 apart
// overlap by 800 / 2400 = 0.33, above the 0.25 for revival; 24 apart by 640 / 2560 = 0.25, not
// above it. After exactly the 5 s time-out the old face is still kept; after 6 s it is gone. A
// revived face keeps its mappers' state: its running width sum goes on from the two frames before
// it was lost.
TEST_F(FramesTest, RevivalUnderTheOldIdWithinTheTimeOut) {
  struct Case {
    float seen_again;
    int dx;
    FaceId id;
    float width_sum;
  } const cases[] = {
      {22.0f, 20, 0, 120.0f}, {22.0f, 24, 1, 40.0f}, {25.0f, 0, 0, 120.0f}, {26.0f, 0, 1, 40.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.seen_again << " s, " << c.dx << " px");
    SetUp();
    EngineData data;
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(data.Params()));
    ASSERT_TRUE(engine.Activate(SetS{"width_sum"}));
    const Patch face{{100, 80, 40, 40}, 200};
    Show(engine, 19.0f, {face});
    Show(engine, 19.5f, {face});
    EXPECT_FALSE(Show(engine, 20.0f, {}));
    EXPECT_EQ(engine.GetFaceIdsLost(), VecI{0});
    for (int frame = 1; 20.0f + 0.5f * static_cast<float>(frame) < c.seen_again; ++frame) {
      Show(engine, 20.0f + 0.5f * static_cast<float>(frame), {});
    }
    const Patch again{face.rect + cv::Point(c.dx, 0), 200};
    EXPECT_TRUE(Show(engine, c.seen_again, {again}));
    EXPECT_EQ(engine.GetFaceIdsAdded(), VecI{c.id});
    EXPECT_EQ(Boxes(engine), (FaceBoxes{{c.id, Corners(again.rect)}}));
    Values sums;
    engine.GetData("width_sum", sums);
    EXPECT_EQ(sums, (Values{{c.id, c.width_sum}}));
  }
}

// A face lost in a frame that detects it again is not revived in that frame, whose time its series
// already holds; the next detection revives it under its id. The tracker follows the gray level it
// started on, so a patch that changes level loses it while the detector still reports the patch.
TEST_F(FramesTest, FaceLostInADetectingFrameIsRevivedByTheNextDetection) {
  Start();
  const cv::Rect place{100, 80, 40, 40};
  Show(engine_, 1.0f, {{place, 200}});
  Show(engine_, 1.125f, {{place, 200}});
  EXPECT_FALSE(Show(engine_, 1.25f, {{place, 120}}));
  EXPECT_EQ(DetectorRuns(), (VecI{1000, 1250}));
  EXPECT_EQ(engine_.GetFaceIdsLost(), VecI{0});
  EXPECT_TRUE(engine_.GetFaceIdsAdded().empty());
  Show(engine_, 1.375f, {{place, 120}});
  EXPECT_TRUE(Show(engine_, 1.5f, {{place, 120}}));
  EXPECT_EQ(engine_.GetFaceIdsAdded(), VecI{0});
}

// A lost face whose box has no area cannot be matched against a detection: the next detection
// raises instead of reviving or replacing it.
TEST_F(FramesTest, LostFaceWithoutAreaStopsTheNextDetection) {
  data_.Write("tracker", "landmarks.json",
              ReplaceFirst(kLandmarks, R"("th_confidence": 0.1)",
                           R"("th_confidence": 0.1, "flat_box": true)"));
  Start();
  const Patch face{{100, 80, 40, 40}, 200};
  ASSERT_TRUE(Show(engine_, 1.0f, {face}));
  Show(engine_, 1.125f, {face});
  EXPECT_FALSE(Show(engine_, 1.25f, {}));
  EXPECT_EQ(engine_.GetFaceIdsLost(), VecI{0});
  Show(engine_, 1.375f, {});
  EXPECT_ERROR(Show(engine_, 1.5f, {face}), RuntimeError,
               "No recovery bounding box for face id: 0");
}

// With two faces at most, the lost list keeps (2 - tracked faces) entries once a face is admitted.
TEST_F(FramesTest, FaceLimitBoundsTrackedAndLostFaces) {
  Start([](IntegrationLayerParams& p) { p.max_num_faces = 2; });
  const Patch p{{10, 10, 40, 40}, 200}, q{{100, 10, 30, 30}, 150}, u{{200, 10, 20, 20}, 100};
  const Patch r{{10, 150, 40, 40}, 90}, s{{100, 150, 40, 40}, 60}, t{{200, 150, 40, 40}, 30};
  Show(engine_, 1.0f, {p, q, u});
  EXPECT_EQ(engine_.GetFaceIdsAdded(), (VecI{0, 1}));
  Show(engine_, 1.125f, {p, q, u});
  Show(engine_, 1.25f, {});
  EXPECT_EQ(engine_.GetFaceIdsLost(), (VecI{0, 1}));
  Show(engine_, 1.375f, {});
  Show(engine_, 1.5f, {r});
  EXPECT_EQ(engine_.GetFaceIdsAdded(), VecI{2});
  FaceBoxes lost;
  engine_.GetLostBoundingBoxes(lost);
  EXPECT_EQ(lost, (FaceBoxes{{0, Corners(p.rect)}, {1, Corners(q.rect)}}));
  Show(engine_, 1.625f, {r});
  Show(engine_, 1.75f, {r, s});
  EXPECT_EQ(engine_.GetFaceIdsAdded(), VecI{3});
  engine_.GetLostBoundingBoxes(lost);
  EXPECT_EQ(lost, (FaceBoxes{{1, Corners(q.rect)}}));  // the most recently lost
  Show(engine_, 1.875f, {r, s, t});
  Show(engine_, 2.0f, {r, s, t});
  EXPECT_EQ(DetectorRuns(), (VecI{1000, 1250, 1500, 1750}));
  EXPECT_EQ(Boxes(engine_).size(), 2u);
}

// A refused time changes nothing: the faces, the lists of the last frame and the schedule stay,
// and the next proper frame goes on.
TEST_F(FramesTest, TimesThatAreNotFiniteDoNotFitOrDoNotIncreaseAreRefused) {
  const Patch face{{100, 80, 40, 40}, 200};
  TavlixMultiFace idle;
  EXPECT_FALSE(idle.PushFrame(DrawFrame({face}), 1.0f));  // not initialised

  Start();
  ASSERT_TRUE(Show(engine_, 1.0f, {face}));
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  for (const float t : {nan, inf, -inf, 3e6f, -3e6f, 1.0f, 1.0004f, 0.5f, -1.0f}) {
    SCOPED_TRACE(t);
    EXPECT_FALSE(Show(engine_, t, {}));
    EXPECT_EQ(engine_.GetFaceIdsAdded(), VecI{0});
    EXPECT_EQ(Boxes(engine_), (FaceBoxes{{0, Corners(face.rect)}}));
  }
  EXPECT_EQ(DetectorRuns(), VecI{1000});
  EXPECT_TRUE(Show(engine_, 1.125f, {face}));
  EXPECT_TRUE(engine_.GetFaceIdsAdded().empty());
  // A time before any frame since the last reset is refused too: series start above -1 ms.
  engine_.Reset();
  EXPECT_FALSE(Show(engine_, -0.5f, {face}));
  EXPECT_TRUE(Show(engine_, 0.0f, {face}));
}

// A value of any depth reads as its number; a name that no face holds empties the map.
TEST_F(FramesTest, GetDataConvertsTheFirstValueOfAnyDepth) {
  for (const int depth : {CV_8U, CV_16S, CV_32S, CV_32F, CV_64F}) {
    SCOPED_TRACE(depth);
    SetUp();
    EngineData data;
    data.Write("raw", "linear.json", Metrics(depth));
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(data.Params()));
    ASSERT_TRUE(engine.Activate("face_width"));
    Show(engine, 1.0f, {{{10, 10, 40, 40}, 200}, {{100, 10, 24, 24}, 100}});
    Values values{{7, 1.0f}};
    EXPECT_EQ(engine.GetData("face_width", values), 2u);
    EXPECT_EQ(values, (Values{{0, 40.0f}, {1, 24.0f}}));
    EXPECT_EQ(engine.GetData("nothing", values), 0u);
    EXPECT_TRUE(values.empty());
  }
}

// The tracker puts points 0 to 16 along the top edge and 17 to 33 along the bottom edge.
TEST_F(FramesTest, GetPointsReadsRequestedPointsAndRefusesOthers) {
  Start();
  Show(engine_, 1.0f, {{{32, 16, 48, 32}, 200}});
  std::map<FaceId, VecF> points;
  EXPECT_EQ(engine_.GetPoints({}, points), 1u);
  ASSERT_EQ(points[0].size(), 68u);
  EXPECT_EQ(points[0][2], 35.0f);  // point 1: 32 + 48 / 16
  EXPECT_EQ(engine_.GetPoints({0, 33, 16}, points), 1u);
  EXPECT_EQ(points[0], (VecF{32, 16, 80, 48, 80, 16}));
  EXPECT_ERROR(engine_.GetPoints({34}, points), RuntimeError, "Invalid point id: 34");
  EXPECT_ERROR(engine_.GetPoints({-1}, points), RuntimeError, "Invalid point id: -1");
}

// Colour frames give the gray image the graphs read; a frame that cannot is refused.
TEST_F(FramesTest, FramesOfEachLayout) {
  const cv::Mat gray = DrawFrame({{{100, 80, 40, 40}, 200}});
  cv::Mat bgr, bgra, two;
  cv::cvtColor(gray, bgr, cv::COLOR_GRAY2BGR);
  cv::cvtColor(gray, bgra, cv::COLOR_GRAY2BGRA);
  cv::merge(std::vector<cv::Mat>{gray, gray}, two);
  const std::vector<cv::Rect> detections{{100, 80, 40, 40}};
  ScriptedDetector::script[1000] = Corners(detections[0]);

  for (const auto& [detector_input, frame, tracked] :
       {std::tuple{"gray_frames", bgr, true}, std::tuple{"gray_frames", bgra, true},
        std::tuple{"gray_frames", two, false}, std::tuple{"gray_frames", cv::Mat(), false},
        std::tuple{"bgr_frames", gray, false}, std::tuple{"bgr_frames", bgr, true},
        std::tuple{"bgr_frames", bgra, true}}) {
    SCOPED_TRACE(::testing::Message() << detector_input << " from " << frame.channels());
    EngineData data;
    std::string detector = kDetector;
    detector.replace(detector.find("gray_frames"), 11, detector_input);
    data.Write("tracker", "facedet.json", detector);
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(data.Params()));
    EXPECT_EQ(engine.PushFrame(frame, 1.0f), tracked);
    EXPECT_EQ(Boxes(engine).size(), tracked ? 1u : 0u);
  }
}

// Each still image is the first frame after a reset.
TEST_F(FramesTest, ProcessImageTwice) {
  Start();
  const cv::Mat image = DrawFrame({{{100, 80, 40, 40}, 200}});
  ScriptedDetector::script[0] = Corners({100, 80, 40, 40});
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(engine_.ProcessImage(image));
    EXPECT_EQ(engine_.GetFaceIdsAdded(), VecI{0});
  }
}

// Four faces that grow by a pixel a frame, run on one thread and on several: the same faces, ids
// and running sums, frame by frame. Each sum is the face's own: the faces' mappers are apart.
TEST_F(FramesTest, SeveralFacesOnThePoolGiveTheSameValuesAsOnOneThread) {
  const int threads = std::min(4, PoolThreadCount(0, std::thread::hardware_concurrency()));
  if (threads < 2) GTEST_SKIP() << "one pool thread only";
  struct Frame {
    FaceBoxes boxes;
    Values sums;
    VecI added;
    VecI lost;
  };
  const auto run = [](int num_threads) {
    EngineData data;
    IntegrationLayerParams params = data.Params();
    params.num_threads = num_threads;
    TavlixMultiFace engine;
    EXPECT_TRUE(engine.Initialize(params));
    EXPECT_TRUE(engine.Activate("width_sum"));
    EXPECT_EQ(engine.GetThreadPoolSize(), num_threads);
    std::vector<Frame> frames;
    for (int k = 0; k < 24; ++k) {
      std::vector<Patch> patches;
      for (int f = 0; f < 4; ++f) {
        // The last face leaves after 12 frames.
        if (f == 3 && k >= 12) continue;
        patches.push_back({{10 + 75 * f, 60, 20 + 5 * f + k, 30}, 50 + 50 * f});
      }
      Show(engine, 1.0f + 0.125f * static_cast<float>(k), patches);
      Frame frame{Boxes(engine), {}, engine.GetFaceIdsAdded(), engine.GetFaceIdsLost()};
      engine.GetData("width_sum", frame.sums);
      frames.push_back(frame);
    }
    return frames;
  };
  const std::vector<Frame> one = run(1);
  const std::vector<Frame> pool = run(threads);
  ASSERT_EQ(one.size(), pool.size());
  // Largest first: face 3 is id 0. Its sum over frames 0 to 11 is 35 + 36 + ... + 46.
  EXPECT_EQ(one[11].sums.at(0), 486.0f);
  EXPECT_EQ(one[12].lost, VecI{0});
  for (std::size_t k = 0; k < one.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(pool[k].boxes, one[k].boxes);
    EXPECT_EQ(pool[k].sums, one[k].sums);
    EXPECT_EQ(pool[k].added, one[k].added);
    EXPECT_EQ(pool[k].lost, one[k].lost);
  }
}

// An error of any kind in one face's task ends that face's frame only: the tracker's results
// before it stay, the other face computes everything, and the engine goes on.
TEST_F(FramesTest, ErrorInATaskEndsOnlyThatFacesFrame) {
  for (const std::string kind : {"ours", "opencv", "std", "other"}) {
    SCOPED_TRACE(kind);
    SetUp();
    EngineData data;
    data.Write("raw", "nonlinear.json", R"({"t": {"type": "ThrowAt",
      "params": {"kind": ")" + kind + R"(", "from_ms": 1250, "min_x": 150},
      "io": {"input": "bbox", "output": "after"}}})");
    IntegrationLayerParams params = data.Params();
    params.num_threads = 2;
    params.detect_period_faces = 100.0f;
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(params));
    ASSERT_TRUE(engine.Activate("after"));
    const std::vector<Patch> faces{{{20, 20, 40, 40}, 200}, {{200, 20, 36, 36}, 100}};
    for (const float t : {1.0f, 1.125f, 1.25f, 1.375f}) {
      EXPECT_TRUE(Show(engine, t, faces)) << t;
      EXPECT_EQ(Boxes(engine).size(), 2u) << t;
      Values after;
      engine.GetData("after", after);
      EXPECT_EQ(after, t < 1.25f ? (Values{{0, 20.0f}, {1, 200.0f}}) : (Values{{0, 20.0f}})) << t;
    }
  }
}

}  // namespace
}  // namespace tavlix::testing
