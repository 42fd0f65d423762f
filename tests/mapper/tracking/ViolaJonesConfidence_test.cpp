/*
 * Checks the score that ViolaJonesConfidence gives one crop against a direct evaluation of the
 * same cascade on a crop that the test has scaled itself. ScoreOf runs the scorer and unpacks its
 * 1 x 1 float, while Expected equalises an image that is already scaled and evaluates the window
 * at (0, 0). A comparison holds only if the test picks the scaling the scorer should use: area,
 * bicubic or padded. Further tests cover a cascade in the installed layout, refused parameters and
 * inputs, and clones.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <opencv2/imgproc.hpp>

#include "cvext/HaarWindow.h"
#include "cvext/cascade_support.h"
#include "mapper/tracking/ViolaJones.h"
#include "support/expect_error.h"
#include "support/json.h"
#include "utils/matrix_helpers.h"

namespace tavlix::testing {
namespace {

constexpr char kScoreIO[] = R"({"output": {"confidence": "fd_confidence"}})";

ViolaJonesConfidence MakeScorer(const std::string& cascade_path) {
  PTree params;
  params.put(ViolaJones::PARAM_CASCADE_PATH, cascade_path);
  ViolaJonesConfidence scorer(params);
  scorer.SetOutput(Json(kScoreIO));
  return scorer;
}

struct Score {
  bool passed = false;
  float score = 0;
};

// The output map starts empty on each call, so a size of 1 shows that the score was stored and
// nothing else, also for a crop that did not pass.
Score ScoreOf(ViolaJonesConfidence& scorer, const cv::Mat& crop) {
  MapKeyMat out;
  Score s;
  s.passed = scorer.ApplyOneElement(crop, out);
  EXPECT_EQ(out.size(), 1u);
  const cv::Mat value = out.at("fd_confidence");
  EXPECT_EQ(value.size(), cv::Size(1, 1));
  EXPECT_EQ(value.type(), CV_32F);
  s.score = value.at<float>(0);
  return s;
}

// What the old evaluator gives for the window at the corner of `scaled` once equalised.
HaarWindowResult Expected(const CascadeClassifierAtPOI& cascade, const cv::Mat& scaled) {
  cv::Mat equalized;
  cv::equalizeHist(scaled, equalized);
  // The pointer is dereferenced without a test, so `cascade` must have a haarCascade(); the
  // callers here load theirs through OldCascadePath.
  const HaarCascade& haar = *cascade.haarCascade();
  const HaarIntegrals integrals = HaarIntegrals::Of(equalized, haar.has_tilted);
  return HaarWindowEvaluator(haar, integrals).Evaluate(0, 0);
}

cv::Mat Face() {
  cv::Mat face = ReadPgm("face.pgm");
  EXPECT_FALSE(face.empty());
  return face;
}

// The face's square (the grouped detection is at (52, 46) with side 97), in a view of the frame
// as the tracker passes it.
cv::Mat FaceCrop() { return Face()(cv::Rect(52, 46, 97, 97)); }

cv::Mat Resized(const cv::Mat& crop, cv::Size size, int interpolation) {
  cv::Mat out;
  cv::resize(crop, out, size, 0, 0, interpolation);
  return out;
}

TEST(ViolaJonesConfidence, ScalesTheCropToTheWindowPlusOneAndScoresItsCornerWindow) {
  const std::string path = OldCascadePath("frontalface_alt");
  ViolaJonesConfidence scorer = MakeScorer(path);
  const CascadeClassifierAtPOI cascade(path);
  // The cascade's window is 20 x 20, and one more pixel on each axis gives 21 x 21.
  const cv::Size target(21, 21);
  const cv::Mat face = FaceCrop();
  const cv::Mat small_face = Resized(face, {15, 15}, cv::INTER_AREA);
  const cv::Mat exact = Resized(face, target, cv::INTER_AREA);
  // At 40 x 60 a resize straight to 21 x 21 would stretch the face; that stretched image is the
  // `other` of this case.
  const cv::Mat tall = Resized(face, {40, 60}, cv::INTER_AREA);
  cv::Mat padded;
  ResizeWithPadding(tall, padded, target, cv::BORDER_CONSTANT, cv::Scalar(0));

  const struct {
    const char* what;
    cv::Mat crop;
    cv::Mat scaled;  // what the cascade should see before equalisation
    cv::Mat other;   // another scaling that would give another score
  } cases[] = {
      {"larger square: area", face, Resized(face, target, cv::INTER_AREA),
       Resized(face, target, cv::INTER_CUBIC)},
      {"smaller square: bicubic", small_face, Resized(small_face, target, cv::INTER_CUBIC),
       Resized(small_face, target, cv::INTER_AREA)},
      {"square of the target size", exact, exact, cv::Mat()},
      {"not square: padded", tall, padded, Resized(tall, target, cv::INTER_AREA)},
  };
  for (const auto& c : cases) {
    // A cv::Mat copy shares its pixels, so only a clone can show a change. The crop of the target
    // size needs no scaling, and an equalisation in place would write straight into it.
    const cv::Mat before = c.crop.clone();
    const HaarWindowResult expected = Expected(cascade, c.scaled);
    const Score got = ScoreOf(scorer, c.crop);
    EXPECT_NEAR(got.score, expected.stage_sum, 1e-4) << c.what;
    EXPECT_EQ(got.passed, expected.result == 1) << c.what;
    if (!c.other.empty()) {
      // The gap asked for is ten times the tolerance of 1e-4 above, so a scorer using the other
      // scaling could not pass that check.
      EXPECT_GT(std::abs(Expected(cascade, c.other).stage_sum - expected.stage_sum), 1e-3)
          << c.what << ": the case cannot tell the scalings apart";
    }
    EXPECT_EQ(cv::norm(c.crop, before, cv::NORM_INF), 0) << c.what << ": the crop was changed";
  }
  // The face itself passes; a crop is scored the same whatever its place in memory.
  EXPECT_TRUE(ScoreOf(scorer, face).passed);
  // The view keeps the row stride of the whole frame while the clone is contiguous; the scores
  // must be identical, without a tolerance.
  EXPECT_EQ(ScoreOf(scorer, face.clone()).score, ScoreOf(scorer, face).score);
}

// The result says whether the window passed; the score is there either way.
TEST(ViolaJonesConfidence, ARejectedWindowIsFalseAndKeepsTheSumOfTheStageThatRejectedIt) {
  const std::string path = OldCascadePath("frontalface_alt");
  ViolaJonesConfidence scorer = MakeScorer(path);
  const CascadeClassifierAtPOI cascade(path);
  const HaarCascade& haar = *cascade.haarCascade();

  cv::Mat noise(60, 60, CV_8UC1);
  // The fixed seed gives the same noise on each run; the upper bound is exclusive, so the values
  // are 0 to 255.
  cv::RNG(5).fill(noise, cv::RNG::UNIFORM, 0, 256);
  cv::Mat stripes(30, 30, CV_8UC1);
  for (int r = 0; r < stripes.rows; ++r) stripes.row(r).setTo(r % 2 == 0 ? 0 : 255);
  cv::Mat ramp(30, 30, CV_8UC1);
  // The last column gets 29 x 8 = 232, so the ramp never saturates at 255.
  for (int c = 0; c < ramp.cols; ++c) ramp.col(c).setTo(c * 8);
  const cv::Mat upside_down = [] {
    cv::Mat flipped;
    cv::flip(FaceCrop(), flipped, 0);
    return flipped;
  }();

  for (const cv::Mat& crop : {noise, stripes, ramp, upside_down}) {
    // The four crops are square and wider than 21 (60, 30, 30 and 97), so they are scaled by area
    // and need no padding.
    const HaarWindowResult expected = Expected(
        cascade, Resized(crop, {21, 21}, crop.cols > 21 ? cv::INTER_AREA : cv::INTER_CUBIC));
    // A result of 1 means passed; otherwise it is minus the index of the rejecting stage, so -3
    // stands for stages[3]. The assertion has to stop the test here, because a 1 would index
    // stages[-1] below.
    ASSERT_LE(expected.result, 0) << "the crop should be rejected";
    const Score got = ScoreOf(scorer, crop);
    EXPECT_FALSE(got.passed);
    EXPECT_NEAR(got.score, expected.stage_sum, 1e-4);
    // The sum of the stage that rejected it lies below that stage's threshold.
    EXPECT_LT(got.score, haar.stages[-expected.result].threshold);
  }
  // A left-to-right ramp is rejected at the first stage: that stage's sum, not 0.
  const HaarWindowResult first = Expected(cascade, Resized(ramp, {21, 21}, cv::INTER_AREA));
  EXPECT_EQ(first.result, 0);
  EXPECT_NE(ScoreOf(scorer, ramp).score, 0);
}

// The library reports only windows that pass, so a rejected crop scores 0.
TEST(ViolaJonesConfidence, OnTheInstalledLayoutScoresOnlyAPassingWindow) {
  ViolaJonesConfidence scorer = MakeScorer(InstalledCascadePath("frontalface_alt"));
  const Score face = ScoreOf(scorer, FaceCrop());
  EXPECT_TRUE(face.passed);
  EXPECT_GT(face.score, 0);

  cv::Mat flipped;
  cv::flip(FaceCrop(), flipped, 0);
  // ScoreOf still expects one stored value here, so the 0 is written by the scorer and not a
  // missing entry.
  const Score rejected = ScoreOf(scorer, flipped);
  EXPECT_FALSE(rejected.passed);
  EXPECT_EQ(rejected.score, 0);
}

TEST(ViolaJonesConfidence, UsesTheRealWindowOfTheCascade) {
  // The smile cascade's window is 36 x 18: a crop of that shape is padded to 37 x 19, never
  // resized square.
  const std::string path = OldCascadePath("smile");
  ViolaJonesConfidence scorer = MakeScorer(path);
  const CascadeClassifierAtPOI cascade(path);
  const cv::Mat mouth = Face()(cv::Rect(70, 115, 60, 30)).clone();
  cv::Mat padded;
  ResizeWithPadding(mouth, padded, {37, 19}, cv::BORDER_CONSTANT, cv::Scalar(0));
  const HaarWindowResult expected = Expected(cascade, padded);
  const Score got = ScoreOf(scorer, mouth);
  EXPECT_NEAR(got.score, expected.stage_sum, 1e-4);
  // Whether the mouth passes is left open; the scorer only has to agree with the direct
  // evaluation.
  EXPECT_EQ(got.passed, expected.result == 1);
}

TEST(ViolaJonesConfidence, RefusesWhatItCannotUse) {
  const std::string path = OldCascadePath("frontalface_alt");
  // `extra` is pasted in after the path, so it must be empty or begin with a comma.
  const auto with = [&](const std::string& extra) {
    return Json(R"({"cascade_path": ")" + path + "\"" + extra + "}");
  };
  // Keys of the detector are refused by this class; others by the detector's check, first.
  EXPECT_ERROR(
      ViolaJonesConfidence(with(R"(, "scale_factor": 2, "min_neighbors": 3)")), ConfigurationError,
      "Unexpected key(s) in ViolaJonesConfidence initialization: scale_factor,min_neighbors");
  // The message names only "colour", although "min_size_ratio" is a detector key as well: the
  // detector's check throws before this class looks at its own list.
  EXPECT_ERROR(ViolaJonesConfidence(with(R"(, "min_size_ratio": 0.2, "colour": 1)")),
               ConfigurationError, "Unexpected key(s) in ViolaJones initialization: colour");
  EXPECT_ERROR(ViolaJonesConfidence(Json(R"({"cascade_path": "missing.xml"})")), RuntimeError,
               "Error loading the cascade missing.xml for Viola Jones detector");
  EXPECT_THROW(ViolaJonesConfidence(Json("{}")), boost::property_tree::ptree_bad_path);

  ViolaJonesConfidence scorer(with(""));
  // "bbox" alone is not enough: the scorer needs the name of a "confidence" output.
  EXPECT_THROW(scorer.SetOutput(Json(R"({"output": {"bbox": "box"}})")),
               boost::property_tree::ptree_bad_path);
  // A usable output is set after the refused one, so that the failures below come from the crops.
  scorer.SetOutput(Json(kScoreIO));
  MapKeyMat out;
  EXPECT_ERROR(scorer.ApplyOneElement(cv::Mat(), out), RuntimeError,
               "Cannot resize an empty image");
  cv::Mat colour;
  cv::cvtColor(FaceCrop(), colour, cv::COLOR_GRAY2BGR);
  // cv::equalizeHist takes single-channel 8-bit images only, so three channels end in a
  // cv::Exception.
  EXPECT_THROW(scorer.ApplyOneElement(colour, out), cv::Exception);
}

TEST(ViolaJonesConfidence, ACloneScoresAsTheOriginal) {
  ViolaJonesConfidence scorer = MakeScorer(OldCascadePath("frontalface_alt"));
  // The cast gives null if the clone is not of the scorer's own type, and the assertion stops
  // before it is dereferenced.
  const auto clone = std::dynamic_pointer_cast<ViolaJonesConfidence>(scorer.CloneShared());
  ASSERT_NE(clone, nullptr);
  const Score a = ScoreOf(scorer, FaceCrop());
  const Score b = ScoreOf(*clone, FaceCrop());
  EXPECT_EQ(a.passed, b.passed);
  EXPECT_EQ(a.score, b.score);
}

}  // namespace
}  // namespace tavlix::testing
