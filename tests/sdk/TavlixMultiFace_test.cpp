// Initialisation, activation and the thread count of the multi-face engine.
#include "sdk/TavlixMultiFace.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "engine_fixture.h"
#include "support/text.h"

namespace tavlix::testing {
namespace {

// Drives the engine through its public calls: a test sets up a data directory and parameters,
// shows drawn frames and reads faces and outputs back by id. The scripted detector reports the
// drawn patches and the patch tracker follows their gray levels, so boxes and widths are known
// exactly. Detector boxes and run times sit in static members shared by the engines, which is why
// EngineTest clears them before a test. ActivationTest adds one initialised engine and a clock
// that moves on with each frame.
const Patch kFace{{100, 80, 40, 40}, 200};

TEST(PoolThreadCount, OneFewerThanTheProcessorsAtMost) {
  // A request of 0 takes as many threads as allowed: 3 of 4 processors. Larger requests are cut to
  // that limit, as 8 on 4 gives 3, and the result stays at least 1, even for a processor count of
  // 0, which the standard library reports when it cannot tell.
  struct Case {
    int requested;
    unsigned processors;
    int threads;
  } const cases[] = {{0, 4, 3}, {0, 1, 1}, {8, 4, 3}, {2, 4, 2}, {1, 2, 1},
                     {3, 2, 1}, {0, 0, 1}, {5, 0, 1}, {4, 16, 4}};
  for (const Case& c : cases) {
    EXPECT_EQ(PoolThreadCount(c.requested, c.processors), c.threads)
        << c.requested << " on " << c.processors;
  }
}

TEST(FrameMilliseconds, TruncatesAndRefusesWhatDoesNotFitAnInt) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  EXPECT_EQ(FrameMilliseconds(1.5f), 1500);
  // 1.9 ms tells truncation from rounding, which would give 2; the negative case below tells it
  // from rounding down, which would give -2.
  EXPECT_EQ(FrameMilliseconds(0.0019f), 1);
  EXPECT_EQ(FrameMilliseconds(-0.0019f), -1);
  EXPECT_EQ(FrameMilliseconds(2147483.5f), 2147483520);  // the float nearest 2147483.5 x 1000
  // 2147484 s is about 2147484000 ms, just above the largest int, 2147483647. Converting such a
  // float, or a NaN, to int is undefined in C++, so the range has to be tested before the
  // conversion.
  for (const float refused : {nan, inf, -inf, 2147484.0f, -2147484.0f, 3e9f}) {
    EXPECT_EQ(FrameMilliseconds(refused), std::nullopt) << refused;
  }
}

// Each of these leaves the engine refusing frames, without a thread; one that ran before reports
// no face of that run and accepts no activation.
TEST_F(EngineTest, InitializeRefusesWhatCannotRun) {
  using Change = std::function<void(const EngineData&, IntegrationLayerParams&)>;
  // The text is captured by value because the returned function runs later, in the loop, when the
  // temporary string passed in here is gone.
  const auto detector = [](const std::string& text) -> Change {
    return [text](const EngineData& data, IntegrationLayerParams&) {
      data.Write("tracker", "facedet.json", text);
    };
  };
  const auto landmarks = [](const std::string& text) -> Change {
    return [text](const EngineData& data, IntegrationLayerParams&) {
      data.Write("tracker", "landmarks.json", text);
    };
  };
  // An entry spoils one thing, either in the parameters or in a file on disk. The map runs them in
  // order of their names, not as written.
  const std::map<std::string, Change> cases{
      {"no version folder",
       [](const EngineData&, IntegrationLayerParams& p) { p.config_version = "v2"; }},
      {"no landmark configuration",
       [](const EngineData&, IntegrationLayerParams& p) { p.landmark_config = "none"; }},
      {"no detector configuration",
       [](const EngineData&, IntegrationLayerParams& p) { p.facedet_config = "none"; }},
      {"negative thread count",
       [](const EngineData&, IntegrationLayerParams& p) { p.num_threads = -1; }},
      {"detector reads another input", detector(ReplaceFirst(kDetector, "gray_frames", "depth"))},
      {"unknown detector type", detector(ReplaceFirst(kDetector, "ScriptedDetector", "Nothing"))},
      {"detector parameter that does not convert",
       detector(ReplaceFirst(kDetector, R"("min_size_width": 0)", R"("min_size_width": "wide")"))},
      {"tracker model missing",
       landmarks(ReplaceFirst(kLandmarks, R"("params")", R"("model_path": "none.bin", "params")"))},
      {"tracker parameter that does not convert",
       landmarks(ReplaceFirst(kLandmarks, "0.1", R"("high")"))},
      {"tracker without confidence",
       landmarks(ReplaceFirst(kLandmarks, R"("confidence")", R"("c")"))},
      {"tracker reads another input",
       landmarks(ReplaceFirst(kLandmarks, R"("gray_frames")", R"("depth")"))},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    // A fresh directory per case keeps the files that one change overwrites out of the next case.
    EngineData data;
    TavlixMultiFace ran;
    // This engine starts from the intact data and tracks a face with an active output, so that the
    // failing call further down has something to clear.
    ASSERT_TRUE(ran.Initialize(data.Params()));
    ASSERT_TRUE(ran.Activate("face_width"));
    ASSERT_TRUE(Show(ran, 1.0f, {kFace}));
    IntegrationLayerParams params = data.Params();
    change(data, params);
    TavlixMultiFace engine;
    EXPECT_FALSE(engine.Initialize(params));
    EXPECT_EQ(engine.GetThreadPoolSize(), 0);
    EXPECT_FALSE(Show(engine, 1.0f, {kFace}));

    // The same broken setup now meets an engine that was running. The activations tried after it
    // succeeded or were in force before, so their refusal comes from the failed initialisation and
    // not from the names.
    EXPECT_FALSE(ran.Initialize(params));
    std::map<FaceId, VecF> points;
    std::map<FaceId, float> values;
    EXPECT_EQ(ran.GetPoints({}, points), 0u);
    EXPECT_EQ(ran.GetData("face_width", values), 0u);
    EXPECT_EQ(Boxes(ran), FaceBoxes{});
    EXPECT_FALSE(ran.Activate("face_width"));
    EXPECT_FALSE(ran.Activate(SetS{"pt_tavlix_tracker"}));
    EXPECT_FALSE(Show(ran, 2.0f, {kFace}));
  }
}

TEST_F(EngineTest, InitializeActivatesTheLandmarksAndOnlyGrowsThePool) {
  // One processor is left out of the pool, so the 3 threads asked for below need 4 processors;
  // with 3 the request would be cut to 2.
  if (std::thread::hardware_concurrency() < 4) GTEST_SKIP() << "needs 4 processors";
  EngineData data;
  IntegrationLayerParams params = data.Params();
  params.num_threads = 2;
  TavlixMultiFace engine;
  ASSERT_TRUE(engine.Initialize(params));
  // No Activate call was made: initialising alone turns the landmarks on.
  EXPECT_EQ(engine.GetActiveOutputs(), SetS{"pt_tavlix_tracker"});
  EXPECT_EQ(engine.GetAllOutputs(),
            (SetS{"bbox", "confidence", "face_width", "pt_tavlix_tracker", "width_sum"}));
  EXPECT_EQ(engine.GetThreadPoolSize(), 2);

  // Asking for fewer threads than the pool's 2 is an error, and it leaves the engine refusing
  // frames until an Initialize succeeds.
  params.num_threads = 1;
  EXPECT_FALSE(engine.Initialize(params));
  EXPECT_FALSE(Show(engine, 1.0f, {kFace}));

  params.num_threads = 3;
  ASSERT_TRUE(engine.Initialize(params));
  EXPECT_EQ(engine.GetThreadPoolSize(), 3);
  EXPECT_TRUE(Show(engine, 1.0f, {kFace}));
  EXPECT_EQ(Boxes(engine), (FaceBoxes{{0, Corners(kFace.rect)}}));
}

// The detector's size limits: a size in pixels, a share of the frame's smaller side (240), or both,
// in which case the share holds.
TEST_F(EngineTest, MinimumFaceSizeReachesTheDetector) {
  const Patch large{{20, 20, 60, 60}, 200};
  const Patch small{{200, 20, 30, 30}, 120};
  // With a size of 70 alone both patches, 60 and 30 pixels wide, would be dropped. The last case
  // expects both, which shows that the ratio replaces the size and is not combined with it.
  struct Case {
    std::optional<int> size;
    std::optional<float> ratio;
    FaceBoxes faces;
  } const cases[] = {
      {std::nullopt, std::nullopt, {{0, Corners(large.rect)}, {1, Corners(small.rect)}}},
      {40, std::nullopt, {{0, Corners(large.rect)}}},
      {std::nullopt, 0.2f, {{0, Corners(large.rect)}}},                  // 48 pixels
      {70, 0.1f, {{0, Corners(large.rect)}, {1, Corners(small.rect)}}},  // 24 pixels
  };
  for (const Case& c : cases) {
    EngineData data;
    IntegrationLayerParams params = data.Params();
    params.min_face_size = c.size;
    params.min_face_ratio = c.ratio;
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(params));
    Show(engine, 1.0f, {large, small});
    EXPECT_EQ(Boxes(engine), c.faces) << c.size.value_or(-1) << " " << c.ratio.value_or(-1);
  }
}

// The tracker reports level / 255 as its confidence: 200 is 0.78.
TEST_F(EngineTest, TrackerConfidenceReachesTheFaceGraph) {
  // The configuration file says 0.1, which the face would pass in both rounds. The refusal at 0.9
  // therefore proves that the parameter replaces the file's value.
  for (const float confidence : {0.5f, 0.9f}) {
    EngineData data;
    IntegrationLayerParams params = data.Params();
    params.tracker_confidence = confidence;
    TavlixMultiFace engine;
    ASSERT_TRUE(engine.Initialize(params));
    EXPECT_EQ(Show(engine, 1.0f, {kFace}), confidence < 0.78f) << confidence;
  }
}

// Starts each test with an initialised engine whose data also lists three outputs that cannot be
// activated.
class ActivationTest : public EngineTest {
 protected:
  void SetUp() override {
    EngineTest::SetUp();
    // Outputs whose activation fails: a missing model (our error), a parameter the property tree
    // cannot convert (a foreign error) and an input that the engine cannot give.
    data_.Write("raw", "nonlinear.json", R"({
      "a": {"type": "BoxWidth", "params": {}, "model_path": "none.bin",
            "io": {"input": "bbox", "output": "missing_model"}},
      "b": {"type": "BoxWidth", "params": {"depth": "deep"},
            "io": {"input": "bbox", "output": "bad_parameter"}},
      "c": {"type": "BoxWidth", "params": {}, "io": {"input": "depth", "output": "depth_width"}}})");
    // Initialisation succeeds despite the broken entries: their faults show only when one of them
    // is activated.
    ASSERT_TRUE(engine_.Initialize(data_.Params()));
  }

  // The next frame, showing `patches`.
  bool Next(const std::vector<Patch>& patches) {
    // An eighth of a second is exact in binary, so the times add up without error and each frame
    // gets its own whole millisecond in the detector's script: 125, 250, 375.
    time_ += 0.125f;
    return Show(engine_, time_, patches);
  }

  // The map stays empty when the output is not active, which the tests use to show that a name has
  // no values.
  std::map<FaceId, float> Data(const std::string& name) const {
    std::map<FaceId, float> values;
    engine_.GetData(name, values);
    return values;
  }

  // Declared before the engine, so that it is destroyed after it.
  EngineData data_;
  TavlixMultiFace engine_;
  float time_ = 0.0f;
};

TEST_F(ActivationTest, ActivatingDropsTheFacesAndRestartsTheIds) {
  const Patch other{{10, 10, 20, 20}, 90};
  Next({kFace, other});
  ASSERT_EQ(Boxes(engine_).size(), 2u);
  // An unknown name and an empty set are refused, and the two faces survive both calls.
  EXPECT_FALSE(engine_.Activate("nothing"));
  EXPECT_FALSE(engine_.Activate(SetS{}));
  EXPECT_EQ(Boxes(engine_).size(), 2u);

  ASSERT_TRUE(engine_.Activate("face_width"));
  EXPECT_TRUE(Boxes(engine_).empty());
  // This patch was the second face before. Its width of 20 under id 0 shows that numbering began
  // again, and that the detector ran on the very first frame after the activation.
  Next({other});
  EXPECT_EQ(Data("face_width"), (std::map<FaceId, float>{{0, 20.0f}}));

  // Activating what is active runs the activation again.
  ASSERT_TRUE(engine_.Activate("face_width"));
  EXPECT_TRUE(Boxes(engine_).empty());
  EXPECT_EQ(engine_.GetActiveOutputs(), (SetS{"face_width", "pt_tavlix_tracker"}));
}

// A refused activation changes nothing: the same outputs, the same faces, and a new face gets
// exactly the outputs that were active before.
TEST_F(ActivationTest, RefusedActivationLeavesOutputsGraphAndFaces) {
  ASSERT_TRUE(engine_.Activate("face_width"));
  Next({kFace});
  // The first three fail on their own. The last two pair a valid output with a bad one, so a
  // partly applied request would leave width_sum behind.
  const std::vector<std::function<bool()>> refusals{
      [&] { return engine_.Activate("missing_model"); },
      [&] { return engine_.Activate("bad_parameter"); },
      [&] { return engine_.Activate("depth_width"); },
      [&] {
        return engine_.Activate(SetS{"width_sum", "depth_width"});
      },
      [&] {
        return engine_.Activate(SetS{"width_sum", "nothing"});
      },
  };
  // The new patch moves 50 pixels right each round. The tracker searches one box size, here 20
  // pixels, around the last box, so an old face cannot pick up the next patch; the row at y = 10
  // also keeps clear of kFace.
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    SCOPED_TRACE(i);
    // A new face each time, away from those lost before.
    const Patch later{{10 + 50 * static_cast<int>(i), 10, 20, 20}, 90};
    EXPECT_FALSE(refusals[i]());
    EXPECT_EQ(engine_.GetActiveOutputs(), (SetS{"face_width", "pt_tavlix_tracker"}));
    // Id 0 was given before the refusals, so finding it shows that the faces were not dropped.
    EXPECT_EQ(Boxes(engine_).count(0), 1u);
    Next({kFace, later});
    Next({kFace, later});  // one of the two frames detects
    EXPECT_EQ(Boxes(engine_).size(), 2u);
    // The later face was created after the refusal, so its value shows which outputs a new face is
    // given.
    EXPECT_EQ(Data("face_width").size(), 2u);
    EXPECT_TRUE(Data("width_sum").empty());
    // Drop the later face again.
    Next({kFace});
  }
}

TEST_F(ActivationTest, DeactivationKeepsTheNameRemovedWhenItFails) {
  ASSERT_TRUE(Next({kFace}));
  EXPECT_TRUE(engine_.Deactivate("face_width"));  // not active: nothing happens
  EXPECT_EQ(Boxes(engine_).size(), 1u);
  EXPECT_FALSE(engine_.Deactivate(SetS{"nothing"}));
  EXPECT_FALSE(engine_.Deactivate(SetS{}));

  // Nothing else needs the tracker, so the landmarks would be missing.
  EXPECT_FALSE(engine_.Deactivate("pt_tavlix_tracker"));
  // The call reports failure, yet the name is gone from the active set.
  EXPECT_TRUE(engine_.GetActiveOutputs().empty());

  // A valid activation brings the engine back from the failed state. The sum is 40 after one frame
  // because the face starts afresh; a second frame would make it 80.
  ASSERT_TRUE(engine_.Activate(SetS{"face_width", "width_sum"}));
  ASSERT_TRUE(Next({kFace}));
  EXPECT_EQ(Data("width_sum"), (std::map<FaceId, float>{{0, 40.0f}}));
  EXPECT_TRUE(engine_.Deactivate(SetS{"width_sum"}));
  // The tracker's name is absent since its removal above, but face_width still needs the tracker
  // for its box, so this deactivation succeeds.
  EXPECT_EQ(engine_.GetActiveOutputs(), SetS{"face_width"});
}

}  // namespace
}  // namespace tavlix::testing
