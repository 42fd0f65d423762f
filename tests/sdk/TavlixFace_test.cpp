// The single-face engine on scripted detections: initialisation, the metrics, found and lost, the
// eye jump, the frames it makes and the read-outs.
#include "sdk/TavlixFace.h"

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "single_face_fixture.h"
#include "support/expect_error.h"
#include "support/text.h"

namespace tavlix::testing {
namespace {

const Patch kFace{{100, 80, 40, 40}, 200};

// Metrics next to face_width and width_sum: the scripted detector on the frames, reporting only
// faces at least 50 pixels wide ("big_face", on the gray frame; "bgr_face", on the BGR frame), and
// three whose activation fails: a missing model (our error), a parameter the property tree cannot
// convert (a foreign error) and an input that the engine cannot give.
constexpr char kMoreMetrics[] = R"({
  "big": {"type": "ScriptedDetector", "params": {"min_size_width": 50},
          "io": {"input": "gray_frames", "output": "big_face"}},
  "bgr": {"type": "ScriptedDetector", "params": {},
          "io": {"input": "bgr_frames", "output": "bgr_face"}},
  "a": {"type": "BoxWidth", "params": {}, "model_path": "none.bin",
        "io": {"input": "bbox", "output": "missing_model"}},
  "b": {"type": "BoxWidth", "params": {"depth": "deep"},
        "io": {"input": "bbox", "output": "bad_parameter"}},
  "c": {"type": "BoxWidth", "params": {}, "io": {"input": "depth", "output": "depth_width"}}})";

class SingleFaceTest : public EngineTest {
 protected:
  void Start(const std::function<void(IntegrationLayerParams&)>& change = {}) {
    data_.Write("raw", "nonlinear.json", kMoreMetrics);
    IntegrationLayerParams params = data_.Params();
    if (change) change(params);
    ASSERT_TRUE(engine_.Initialize(params));
  }

  // The next frame, 1/8 s after the previous one.
  bool Next(const std::vector<Patch>& patches, int channels = 1) {
    time_ += 0.125f;
    return ShowFace(engine_, time_, patches, channels);
  }

  std::optional<float> Data(const std::string& name) const {
    float value = 0.0f;
    if (!engine_.GetData(name, value)) return std::nullopt;
    return value;
  }

  SingleFaceData data_;
  TavlixFace engine_;
  float time_ = 0.0f;
};

// Each of these leaves the engine refusing frames, without an error, even after an earlier success,
// with no face of that run reported and no activation accepted, until a call succeeds.
TEST_F(SingleFaceTest, InitializeRefusesWhatCannotRun) {
  using Change = std::function<void(const SingleFaceData&, IntegrationLayerParams&)>;
  const auto tracker = [](const std::string& text) -> Change {
    return [text](const SingleFaceData& data, IntegrationLayerParams&) {
      data.Write("tracker", "single.json", text);
    };
  };
  const std::map<std::string, Change> cases{
      {"no version folder",
       [](const SingleFaceData&, IntegrationLayerParams& p) { p.config_version = "v2"; }},
      {"no tracker configuration",
       [](const SingleFaceData&, IntegrationLayerParams& p) { p.single_tracker_config = "none"; }},
      {"unknown tracker type",
       tracker(ReplaceFirst(SingleTracker(), "ScriptedFaceTracker", "None"))},
      {"tracker without detector parameters",
       tracker(ReplaceFirst(SingleTracker(), R"("face_det_config")", R"("detector")"))},
      {"tracker parameter that does not convert",
       tracker(
           ReplaceFirst(SingleTracker(), R"("min_size_width": 0)", R"("min_size_width": "wide")"))},
      {"tracker without the eye point",
       tracker(ReplaceFirst(SingleTracker(), R"("output": "pt_right_eye",)", ""))},
      {"tracker reads another input", tracker(SingleTracker("depth"))},
  };
  for (const auto& [what, change] : cases) {
    SCOPED_TRACE(what);
    SingleFaceData data;
    TavlixFace engine;
    ASSERT_TRUE(engine.Initialize(data.Params()));
    ASSERT_TRUE(engine.Activate("face_width"));
    ASSERT_TRUE(ShowFace(engine, 1.0f, {kFace}));
    IntegrationLayerParams params = data.Params();
    change(data, params);
    EXPECT_FALSE(engine.Initialize(params));
    VecF points;
    float value = 0;
    EXPECT_FALSE(engine.GetPoints({}, points));
    EXPECT_FALSE(engine.GetData("face_width", value));
    EXPECT_FALSE(engine.Activate("face_width"));
    EXPECT_TRUE(engine.GetActiveOutputs().empty());
    EXPECT_FALSE(ShowFace(engine, 2.0f, {kFace}));
    EXPECT_FALSE(ShowImage(engine, {kFace}));

    // A later call that succeeds runs as a first one does.
    const SingleFaceData good;
    ASSERT_TRUE(engine.Initialize(good.Params()));
    EXPECT_TRUE(engine.Activate("face_width"));
    EXPECT_TRUE(ShowFace(engine, 3.0f, {kFace}));
    EXPECT_TRUE(engine.GetData("face_width", value));
  }
  TavlixFace never_initialized;
  EXPECT_FALSE(ShowFace(never_initialized, 1.0f, {kFace}));
  EXPECT_FALSE(ShowImage(never_initialized, {kFace}));
}

// The size limits reach the tracker's own detector: a size in pixels, a share of the frame's
// smaller side (240), or both, in which case the share holds. The face is 30 pixels wide.
TEST_F(SingleFaceTest, MinimumFaceSizeReachesTheTrackersDetector) {
  const Patch small{{200, 20, 30, 30}, 120};
  struct Case {
    std::optional<int> size;
    std::optional<float> ratio;
    bool found;
  } const cases[] = {
      {std::nullopt, std::nullopt, true}, {40, std::nullopt, false}, {20, std::nullopt, true},
      {std::nullopt, 0.2f, false},  // 48 pixels
      {std::nullopt, 0.1f, true},         {40, 0.1f, true},          {20, 0.2f, false},
  };
  for (const Case& c : cases) {
    SingleFaceData data;
    IntegrationLayerParams params = data.Params();
    params.min_face_size = c.size;
    params.min_face_ratio = c.ratio;
    TavlixFace engine;
    ASSERT_TRUE(engine.Initialize(params));
    EXPECT_EQ(ShowFace(engine, 1.0f, {small}), c.found)
        << c.size.value_or(-1) << " " << c.ratio.value_or(-1);
  }
}

TEST_F(SingleFaceTest, FoundAndLostWithTheTracker) {
  Start();
  struct Step {
    bool face;
    bool result;
    VecI added;
    VecI lost;
  } const steps[] = {
      {true, true, {0}, {}},  {true, true, {}, {}},  {false, false, {}, {0}},
      {false, false, {}, {}}, {true, true, {0}, {}}, {true, true, {}, {}},
  };
  int frame = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(frame++);
    EXPECT_EQ(Next(step.face ? std::vector<Patch>{kFace} : std::vector<Patch>{}), step.result);
    EXPECT_EQ(engine_.GetFaceIdsAdded(), step.added);
    EXPECT_EQ(engine_.GetFaceIdsLost(), step.lost);
  }
  // A reset forgets the history, not that the face is in view: it is not found again.
  engine_.Reset();
  EXPECT_TRUE(Next({kFace}));
  EXPECT_TRUE(engine_.GetFaceIdsAdded().empty());
  EXPECT_FALSE(Next({}));
  EXPECT_EQ(engine_.GetFaceIdsLost(), VecI{0});
}

// The tracker follows every face, but "big_face" reports only wide ones: a narrow face counts as
// lost.
TEST_F(SingleFaceTest, FoundAndLostWithTheMetrics) {
  Start();
  ASSERT_TRUE(engine_.Activate("big_face"));
  const Patch wide{{100, 80, 60, 40}, 200};
  struct Step {
    Patch patch;
    bool result;
    VecI added;
    VecI lost;
  } const steps[] = {
      {wide, true, {0}, {}},
      {kFace, false, {}, {0}},
      {kFace, false, {}, {}},
      {wide, true, {0}, {}},
  };
  int frame = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(frame++);
    EXPECT_EQ(Next({step.patch}), step.result);
    EXPECT_EQ(engine_.GetFaceIdsAdded(), step.added);
    EXPECT_EQ(engine_.GetFaceIdsLost(), step.lost);
  }
  EXPECT_EQ(Data("big_face"), 100.0f);  // the box's x0
}

// The right eye sits at the face's top-left corner. A move of more than 60 pixels (Euclidean)
// restarts the running sum of the face width (40) before the metrics run.
TEST_F(SingleFaceTest, EyeJumpRestartsTheMetrics) {
  struct Case {
    int dx;
    int dy;
    float sum;
  } const cases[] = {
      {60, 0, 80.0f},  {61, 0, 40.0f},  {0, -60, 80.0f},
      {-61, 0, 40.0f}, {36, 48, 80.0f},  // exactly 60
      {36, 49, 40.0f},                   // 60.8, though neither step reaches 60 alone
  };
  Start();
  ASSERT_TRUE(engine_.Activate("width_sum"));
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.dx) + ", " + std::to_string(c.dy));
    engine_.Reset();
    ASSERT_TRUE(Next({kFace}));
    ASSERT_EQ(Data("width_sum"), 40.0f);
    const Patch moved{kFace.rect + cv::Point(c.dx, c.dy), kFace.level};
    ASSERT_TRUE(Next({moved}));
    EXPECT_EQ(Data("width_sum"), c.sum);
  }
}

// The eye point is kept only from tracked frames: a face that comes back where it was keeps its
// metrics; one that comes back elsewhere restarts them.
TEST_F(SingleFaceTest, EyePointSurvivesLostFrames) {
  Start();
  ASSERT_TRUE(engine_.Activate("width_sum"));
  ASSERT_TRUE(Next({kFace}));
  EXPECT_FALSE(Next({}));
  ASSERT_TRUE(Next({kFace}));
  EXPECT_EQ(Data("width_sum"), 80.0f);
  EXPECT_FALSE(Next({}));
  ASSERT_TRUE(Next({{kFace.rect + cv::Point(100, 0), kFace.level}}));
  EXPECT_EQ(Data("width_sum"), 40.0f);
}

// A still image starts from a reset every time and leaves no eye point behind: the next frame of a
// stream compares its eye with (0, 0), which restarts the metrics for a face far from the origin.
TEST_F(SingleFaceTest, ProcessImageStartsAfresh) {
  Start();
  ASSERT_TRUE(engine_.Activate("width_sum"));
  for (int i = 0; i < 2; ++i) {
    EXPECT_TRUE(ShowImage(engine_, {kFace}));
    EXPECT_EQ(Data("width_sum"), 40.0f);
  }
  ASSERT_TRUE(Next({kFace}));
  EXPECT_EQ(Data("width_sum"), 40.0f);

  const Patch near_origin{{10, 10, 40, 40}, 200};  // eye 14 pixels from the origin
  EXPECT_TRUE(ShowImage(engine_, {near_origin}));
  ASSERT_TRUE(Next({near_origin}));
  EXPECT_EQ(Data("width_sum"), 80.0f);

  EXPECT_FALSE(ShowImage(engine_, {}));
  EXPECT_TRUE(engine_.GetFaceIdsAdded().empty());
  EXPECT_TRUE(engine_.GetFaceIdsLost().empty());
  EXPECT_EQ(Data("width_sum"), std::nullopt);
}

// Which frames a tracker reading gray or BGR accepts; a refused frame appends nothing, so the
// same time can be pushed again.
TEST_F(SingleFaceTest, FramesForTheTracker) {
  struct Case {
    const char* input;
    int channels;
    const char* error;  // nullptr: the face is found
  } const cases[] = {
      {"gray_frames", 1, nullptr},
      {"gray_frames", 3, nullptr},
      {"gray_frames", 4, nullptr},
      {"gray_frames", 2, "No support for converting frame with 2 channels into gray scale."},
      {"bgr_frames", 3, nullptr},
      {"bgr_frames", 4, nullptr},
      {"bgr_frames", 1, "BGR frame required but only single channel image provided."},
      {"bgr_frames", 2, "No support for frame with 2channels."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.input) + " " + std::to_string(c.channels));
    SingleFaceData data;
    data.Write("tracker", "single.json", SingleTracker(c.input));
    TavlixFace engine;
    ASSERT_TRUE(engine.Initialize(data.Params()));
    cv::Mat frame = DrawFrame({kFace});
    if (c.channels == 2) cv::merge(std::vector<cv::Mat>{frame, frame}, frame);
    if (c.channels == 3) cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGR);
    if (c.channels == 4) cv::cvtColor(frame, frame, cv::COLOR_GRAY2BGRA);
    ScriptFaces(1000, {kFace});
    if (c.error == nullptr) {
      EXPECT_TRUE(engine.PushFrame(frame, 1.0f));
      continue;
    }
    EXPECT_ERROR(engine.PushFrame(frame, 1.0f), RuntimeError, c.error);
    EXPECT_TRUE(ShowFace(engine, 1.0f, {kFace}, c.input == std::string("bgr_frames") ? 3 : 1));
  }
}

// A metric that reads the BGR frame itself makes the engine need it, while it is active.
TEST_F(SingleFaceTest, FramesForTheMetrics) {
  Start();
  EXPECT_TRUE(Next({kFace}));
  ASSERT_TRUE(engine_.Activate("bgr_face"));
  EXPECT_ERROR(Next({kFace}), RuntimeError,
               "BGR frame required but only single channel image provided.");
  EXPECT_TRUE(Next({kFace}, 3));
  EXPECT_EQ(Data("bgr_face"), 100.0f);
  ASSERT_TRUE(engine_.Deactivate("bgr_face"));
  EXPECT_TRUE(Next({kFace}));

  // An empty image is refused before anything changes.
  EXPECT_FALSE(engine_.PushFrame(cv::Mat(), time_ + 1.0f));
  EXPECT_FALSE(engine_.ProcessImage(cv::Mat()));
  VecF points;
  EXPECT_TRUE(engine_.GetPoints({0}, points));  // still those of the last frame
  EXPECT_TRUE(Next({kFace}));
}

// A time whose millisecond is not finite or does not fit an int is refused with nothing changed;
// one that does not increase is an error.
TEST_F(SingleFaceTest, TimesOutsideTheMillisecondIntAreRefused) {
  Start();
  ASSERT_TRUE(engine_.Activate("width_sum"));
  ASSERT_TRUE(ShowFace(engine_, 1.0f, {kFace}));
  const float inf = std::numeric_limits<float>::infinity();
  for (const float refused :
       {std::numeric_limits<float>::quiet_NaN(), inf, -inf, 2147484.0f, -2147484.0f, 3e9f}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(engine_.PushFrame(DrawFrame({kFace}), refused));
    EXPECT_EQ(engine_.GetFaceIdsAdded(), VecI{0});
    EXPECT_EQ(Data("width_sum"), 40.0f);
  }
  EXPECT_THROW(ShowFace(engine_, 1.0f, {kFace}), RuntimeError);
  EXPECT_TRUE(ShowFace(engine_, 2097152.0f, {kFace}));  // 2097152000 ms, exact in float
  EXPECT_EQ(Data("width_sum"), 80.0f);
}

TEST_F(SingleFaceTest, Activation) {
  Start();
  EXPECT_TRUE(engine_.GetActiveOutputs().empty());
  EXPECT_FALSE(engine_.Activate("nothing"));
  EXPECT_FALSE(engine_.Activate("pt_tavlix_tracker"));  // the tracker's, not a metric
  EXPECT_FALSE(engine_.Activate(SetS{}));
  EXPECT_FALSE(engine_.Activate(SetS{"face_width", "nothing"}));
  EXPECT_FALSE(engine_.Deactivate(SetS{}));
  EXPECT_FALSE(engine_.Deactivate(SetS{"nothing"}));
  EXPECT_TRUE(engine_.Deactivate("face_width"));  // not active
  EXPECT_TRUE(engine_.GetActiveOutputs().empty());

  ASSERT_TRUE(engine_.Activate(SetS{"face_width", "width_sum"}));
  ASSERT_TRUE(Next({kFace}));
  EXPECT_EQ(Data("face_width"), 40.0f);
  // Every change resets the face: the sum starts again.
  ASSERT_TRUE(engine_.Deactivate("face_width"));
  EXPECT_EQ(engine_.GetActiveOutputs(), SetS{"width_sum"});
  ASSERT_TRUE(Next({kFace}));
  EXPECT_EQ(Data("width_sum"), 40.0f);
  // Known names that are not active are passed over.
  ASSERT_TRUE(engine_.Deactivate(SetS{"face_width", "width_sum"}));
  EXPECT_TRUE(engine_.GetActiveOutputs().empty());
  ASSERT_TRUE(Next({kFace}));
  EXPECT_EQ(Data("width_sum"), std::nullopt);

  // Refused activations give false, whatever the error, and the names stay added until they are
  // removed again.
  for (const char* refused : {"missing_model", "bad_parameter", "depth_width"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(engine_.Activate(refused));
    EXPECT_EQ(engine_.GetActiveOutputs().count(refused), 1u);
    EXPECT_TRUE(engine_.Deactivate(refused));
    EXPECT_TRUE(Next({kFace}));
  }
}

// Samples of another type than float are read converted; nothing is read from a frame that does
// not hold it.
TEST_F(SingleFaceTest, GetDataConvertsEveryDepth) {
  for (const int depth : {CV_8U, CV_16S, CV_32S, CV_32F, CV_64F}) {
    SCOPED_TRACE(depth);
    SingleFaceData data;
    data.Write("raw", "linear.json", Metrics(depth));
    TavlixFace engine;
    ASSERT_TRUE(engine.Initialize(data.Params()));
    ASSERT_TRUE(engine.Activate("width_sum"));
    ASSERT_TRUE(ShowFace(engine, 1.0f, {kFace}));
    float value = 0.0f;
    EXPECT_TRUE(engine.GetData("face_width", value));
    EXPECT_EQ(value, 40.0f);
    EXPECT_FALSE(engine.GetData("nothing", value));
    ASSERT_FALSE(ShowFace(engine, 2.0f, {}));
    EXPECT_FALSE(engine.GetData("face_width", value));
  }
}

// The landmarks of the face at (100, 80), 40 x 40: points 0 to 16 along the top edge, 17 to 33
// along the bottom.
TEST_F(SingleFaceTest, PointsAndBoxOfTheNewestFrame) {
  Start();
  VecF values;
  EXPECT_FALSE(engine_.GetPoints({}, values));
  EXPECT_FALSE(engine_.GetBoundingBox(values));
  ASSERT_TRUE(Next({kFace}));

  ASSERT_TRUE(engine_.GetPoints({}, values));
  ASSERT_EQ(values.size(), 68u);
  EXPECT_EQ((VecF{values[2], values[3], values[66], values[67]}),
            (VecF{102.5f, 80.0f, 140.0f, 120.0f}));
  ASSERT_TRUE(engine_.GetPoints({16, 17, 0}, values));
  EXPECT_EQ(values, (VecF{140.0f, 80.0f, 100.0f, 120.0f, 100.0f, 80.0f}));
  ASSERT_TRUE(engine_.GetBoundingBox(values));
  EXPECT_EQ(values, (VecF{100.0f, 80.0f, 140.0f, 120.0f}));
  EXPECT_ERROR(engine_.GetPoints({0, 34}, values), RuntimeError, "Invalid point id: 34");
  EXPECT_ERROR(engine_.GetPoints({-1}, values), RuntimeError, "Invalid point id: -1");

  ASSERT_FALSE(Next({}));
  EXPECT_FALSE(engine_.GetPoints({0}, values));
  EXPECT_FALSE(engine_.GetBoundingBox(values));

  // The box holds the landmarks' own extremes; 45.4141922 + (184.563736 - 45.4141922) is
  // 184.563721 in float.
  time_ += 0.125f;
  ScriptedDetector::script[*FrameMilliseconds(time_)] = {45.4141922f, 80.0f, 184.563736f, 120.0f};
  ASSERT_TRUE(engine_.PushFrame(DrawFrame({kFace}), time_));
  ASSERT_TRUE(engine_.GetBoundingBox(values));
  EXPECT_EQ(values, (VecF{45.4141922f, 80.0f, 184.563736f, 120.0f}));
}

}  // namespace
}  // namespace tavlix::testing
