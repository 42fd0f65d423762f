// The multi-face engine on the sample data directory, run on camera clips made from the labelled
// photographs of the real-data folder that TAVLIX_REAL_DATA names (face_clips.h): 960 x 540 at 12
// frames a second, three people a clip, faces 70 to 120 pixels wide that drift, walk towards the
// camera, lean, rock and turn a little, filmed a little out of focus under changing light. Every
// person must be kept from her first detection to the last frame under one id, with the points on
// her face. The frames reach the engine as the Java bridge hands on a camera's NV21 frames, and
// the engine runs with the detection periods that the bridge gives it. Skipped when the variable
// is unset.
//
// The photographs are of the tenth of train.csv that `train` holds out from fitting (its fixed
// split), chosen by eye as frontal; the glasses were read off them. Those of "pitched" are
// labelled with a pitch of some 17 degrees, the others within 10 degrees of facing the camera.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "face_clips.h"
#include "sample_data.h"
#include "sdk/TavlixMultiFace.h"
#include "support/real_faces.h"

namespace tavlix::testing {
namespace {

// A reported face is on a person while its points lie, on average, within a quarter of her
// eye-corner distance of her true points; beyond that the fit has slid off her face.
constexpr float kOnTheFace = 0.25f;
// The frame of the second detection, by which every face must have been found: the engine's period
// of 2 s counts from the frame after the first detection, and must be exceeded.
constexpr std::size_t kLatestFirstDetection = 26;

// Filming: frames, seed, blur, gain, gain swing, noise. Each person: file, glasses, width at the
// first and the last frame, centre, drift (px/s), lean, rocking, turn (degrees), period (s), bob
// (px).
std::vector<FaceScene> Scenes() {
  return {
      {"walking_in",
       {48, 11, 0.8f, 1.0f, 0.10f, 2.0f},
       {{"train/2566.jpg", true, 72, 108, {170, 250}, {6, 4}, 0, 4, 10, 3.0f, 2},
        {"train/2029.jpg", false, 80, 118, {480, 240}, {-4, 6}, 3, 3, 12, 2.5f, 2},
        {"train/0663.jpg", true, 70, 100, {790, 260}, {-8, 3}, -4, 5, 8, 3.5f, 2}}},
      {"drifting",
       {48, 12, 0.7f, 0.9f, 0.15f, 2.0f},
       {{"train/3839.jpg", true, 86, 90, {150, 280}, {35, -5}, 0, 6, 10, 3.0f, 1.5f},
        {"train/1134.jpg", false, 92, 96, {500, 230}, {30, 8}, 5, 5, 15, 4.0f, 1.5f},
        {"train/0759.jpg", true, 84, 80, {760, 300}, {25, -10}, -3, 6, 10, 2.0f, 1.5f}}},
      {"dim_turning",
       {48, 13, 1.0f, 0.6f, 0.15f, 3.0f},
       {{"train/1874.jpg", true, 95, 100, {180, 270}, {10, 0}, 8, 8, 15, 3.0f, 1},
        {"train/3207.jpg", false, 100, 105, {480, 260}, {0, 5}, -8, 8, 15, 2.5f, 1},
        {"train/0365.jpg", false, 90, 95, {780, 250}, {-10, 0}, 10, 6, 15, 3.5f, 1}}},
      {"bright_soft",
       {48, 14, 1.2f, 1.25f, 0.20f, 2.0f},
       {{"train/0061.jpg", true, 100, 120, {170, 250}, {15, 5}, -5, 5, 10, 3.0f, 2},
        {"train/0987.jpg", false, 75, 95, {480, 280}, {-12, -6}, 4, 5, 10, 3.0f, 2},
        {"train/1159.jpg", false, 110, 115, {790, 250}, {-20, 10}, 0, 7, 10, 2.0f, 2}}},
      {"out_of_focus",
       {48, 15, 1.6f, 0.85f, 0.10f, 2.0f},
       {{"train/3711.jpg", true, 70, 90, {180, 260}, {10, 3}, 3, 4, 10, 3.0f, 2},
        {"train/2094.jpg", false, 75, 85, {470, 250}, {-15, 5}, -4, 5, 12, 2.5f, 2},
        {"train/0254.jpg", false, 72, 95, {780, 270}, {-10, 4}, 0, 5, 10, 3.5f, 2}}},
      {"pitched",
       {48, 17, 0.8f, 1.0f, 0.10f, 2.0f},
       {{"train/0135.jpg", false, 75, 100, {180, 260}, {10, 3}, 3, 4, 10, 3.0f, 2},
        {"train/0293.jpg", false, 80, 95, {470, 250}, {-15, 5}, -4, 5, 12, 2.5f, 2},
        {"train/1573.jpg", false, 72, 95, {780, 270}, {-10, 4}, 0, 5, 10, 3.5f, 2}}},
  };
}

// What the engine did with one person of a clip.
struct Track {
  std::optional<std::size_t> first;  // the frame she was first reported in
  std::size_t kept = 0;              // frames she was reported in
  std::set<FaceId> ids;
  std::vector<float> errors;  // landmark error of each frame she was reported in
};

struct ClipRun {
  std::vector<Track> people;
  std::size_t strangers = 0;  // reports on no person, or a second report on one
};

// The clip through a fresh multi-face engine. Each reported face goes to the person its points
// lie closest to, when they are on her face.
ClipRun RunEngine(const FaceClip& clip, const IntegrationLayerParams& params) {
  TavlixMultiFace engine;
  EXPECT_TRUE(engine.Initialize(params));
  ClipRun run;
  run.people.resize(clip.truth.size());
  for (std::size_t i = 0; i < clip.frames.size(); ++i) {
    engine.PushFrame(ThroughNV21(clip.frames[i]), clip.Seconds(i));
    std::map<FaceId, VecF> reported;
    engine.GetPoints({}, reported);
    std::vector<bool> taken(clip.truth.size(), false);
    for (const auto& [id, row] : reported) {
      const MatF points(MatF(row, true).reshape(1, 1));
      std::optional<std::size_t> person;
      float error = kOnTheFace;
      for (std::size_t p = 0; p < clip.truth.size(); ++p) {
        const float e = LandmarkError(points, clip.truth[p][i]);
        if (e < error) {
          error = e;
          person = p;
        }
      }
      if (!person || taken[*person]) {
        ++run.strangers;
        continue;
      }
      taken[*person] = true;
      Track& track = run.people[*person];
      if (!track.first) track.first = i;
      ++track.kept;
      track.ids.insert(id);
      track.errors.push_back(error);
    }
  }
  return run;
}

// The photographs `train` holds out from fitting: the labelled rows of train.csv shuffled by a
// cv::RNG seeded with 32 (from the last row down, each swapped with a row at or before it), the
// last tenth of that order.
std::set<std::string> HeldOutByTrain(const BoostPath& folder) {
  std::vector<LabelledFace> faces = ReadLabelledFaces(folder / "faces" / "train.csv");
  cv::RNG rng(32);
  for (int i = static_cast<int>(faces.size()) - 1; i > 0; --i) {
    std::swap(faces[i], faces[rng.uniform(0, i + 1)]);
  }
  std::set<std::string> held;
  for (auto face = faces.end() - static_cast<long>(faces.size() / 10); face != faces.end();
       ++face) {
    held.insert(face->file);
  }
  return held;
}

// A clip of a fitted photograph would show the chain a face it has learnt, not one it has to find.
TEST(MadeClips, ThePhotographsAreOfTheTenthThatTrainHoldsOut) {
  const std::optional<BoostPath> folder = RealDataFolder("faces/train.csv");
  if (!folder) GTEST_SKIP() << "TAVLIX_REAL_DATA is not set, or holds no faces";
  const std::set<std::string> held = HeldOutByTrain(*folder);
  for (const FaceScene& scene : Scenes()) {
    for (const MovingFace& face : scene.faces) {
      EXPECT_EQ(held.count(face.file), 1u) << scene.name << ": " << face.file << " is fitted";
    }
  }
}

// The light swings once over a clip from its first frame on; a clip of one frame has no span to
// swing over and is lit as the first frame of any longer one.
TEST(MadeClips, AClipOfOneFrameIsLitAsTheFirstFrameOfALongerOne) {
  const std::optional<BoostPath> folder = RealDataFolder("faces/train.csv");
  if (!folder) GTEST_SKIP() << "TAVLIX_REAL_DATA is not set, or holds no faces";
  FaceScene scene = Scenes().front();
  scene.filming.frames = 2;
  const FaceClip two = MakeFaceClip(*folder, scene);
  scene.filming.frames = 1;
  const FaceClip one = MakeFaceClip(*folder, scene);
  ASSERT_EQ(one.frames.size(), 1u);
  EXPECT_EQ(cv::norm(one.frames[0], two.frames[0], cv::NORM_INF), 0);
}

float Mean(const std::vector<float>& values) {
  float sum = 0;
  for (float v : values) sum += v;
  return values.empty() ? 0 : sum / static_cast<float>(values.size());
}

TEST(MadeClips, EveryFaceIsKeptUnderOneIdFromItsFirstDetectionToTheEnd) {
  const std::optional<BoostPath> folder = RealDataFolder("faces/train.csv");
  if (!folder) GTEST_SKIP() << "TAVLIX_REAL_DATA is not set, or holds no faces";
  const SampleDataDir data;
  IntegrationLayerParams params = data.Params();
  // As the Java bridge initialises the engine; a pool thread for each person.
  params.detect_period_faces = 2.0f;
  params.detect_period_no_faces = 1.0f;
  params.num_threads = 3;

  std::vector<float> errors;
  std::size_t kept = 0;
  std::size_t shown = 0;
  for (const FaceScene& scene : Scenes()) {
    const FaceClip clip = MakeFaceClip(*folder, scene);
    const ClipRun run = RunEngine(clip, params);
    const auto frames = clip.frames.size();
    for (std::size_t p = 0; p < scene.faces.size(); ++p) {
      const MovingFace& face = scene.faces[p];
      const Track& track = run.people[p];
      SCOPED_TRACE(scene.name + ", " + face.file);
      if (!track.first) {
        ADD_FAILURE() << "never found";
        continue;
      }
      EXPECT_LE(*track.first, kLatestFirstDetection);
      EXPECT_EQ(track.kept, frames - *track.first) << "not reported in every frame after the first";
      EXPECT_EQ(track.ids.size(), 1u) << "more than one id";

      kept += track.kept;
      shown += frames - *track.first;
      errors.insert(errors.end(), track.errors.begin(), track.errors.end());
      std::printf(
          "%-12s %s%s: found at frame %zu, kept %zu of %zu frames, %zu id(s), error %.2f%%\n",
          scene.name.c_str(), face.file.c_str(), face.glasses ? " (glasses)" : "", *track.first,
          track.kept, frames - *track.first, track.ids.size(), 100 * Mean(track.errors));
    }
    EXPECT_EQ(run.strangers, 0u) << scene.name << ": faces reported off every person";
  }
  std::sort(errors.begin(), errors.end());
  std::printf(
      "kept %zu of %zu face-frames after the first detection; landmark error %.2f%% mean, "
      "%.2f%% median\n",
      kept, shown, 100 * Mean(errors), errors.empty() ? 0 : 100 * errors[errors.size() / 2]);
  std::fflush(stdout);
}

}  // namespace
}  // namespace tavlix::testing
