/*
 * Checks the HOG mapper against stored reference descriptors and against cv::HOGDescriptor run on
 * the same windows. Windows are centred on input points or stand at one fixed corner, and can be
 * repeated on the levels of an image pyramid. The helpers build the JSON parameters, wrap samples
 * in a series and compute the library's answer. An output row runs level by level, within a level
 * point by point in input order, and the tests slice it by that layout. The last tests pin down
 * which parameters and inputs are refused and with what message.
 */
#include "mapper/features/HOG.h"

#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>
#include <boost/property_tree/json_parser.hpp>
#include <opencv2/imgproc.hpp>

#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/hog_reference.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

// The reference geometry; "do_gammacorrection" is added per case.
constexpr char kReferenceGeometry[] =
    R"("w_winsize": 12, "h_winsize": 12, "w_cell": 4, "h_cell": 4, "w_block": 8, "h_block": 8,
       "w_overlap": 4, "h_overlap": 4)";
// 32 x 32 windows of 2 x 2 cells of 8 pixels, stride 8: 324 floats.
constexpr char kGeometry32[] =
    R"("w_winsize": 32, "h_winsize": 32, "w_cell": 8, "h_cell": 8, "w_block_in_cells": 2,
       "h_block_in_cells": 2, "w_overlap": 8, "h_overlap": 8)";
constexpr char kFaceAndLandmarks[] =
    R"({"input": {"frame": "face", "point": "landmarks"}, "output": "out"})";

// The JSON text of `geometry` with the keys of `more` added or replacing its own.
std::string Params(const std::string& geometry, const std::string& more = "") {
  // Both strings come without their outer braces, which are added here, so an empty `more` is a
  // valid empty object.
  PTree params = Json("{" + geometry + "}");
  // put_child replaces a key that is already there. Adding it instead would leave two keys of one
  // name, and a case such as "w_winsize": 0 would not reliably take effect.
  for (const auto& [key, value] : Json("{" + more + "}")) params.put_child(key, value);
  std::ostringstream text;
  // A property tree keeps its values as text, so numbers come out in quotes and the mapper has to
  // parse them from strings.
  boost::property_tree::write_json(text, params);
  return text.str();
}

// A batch series over frames 0, 100, ... holding one sample per frame of each feature.
TimeSeries SampleSeries(const std::map<std::string, VecMat>& features) {
  // The first feature sets the number of frames, so the map must not be empty and each feature
  // needs one sample for each frame.
  const size_t frames = features.begin()->second.size();
  VecI timestamps;
  for (size_t i = 0; i < frames; ++i) timestamps.push_back(static_cast<int>(i) * 100);
  TimeSeries series(timestamps);
  for (const auto& [name, samples] : features) series.SetFeature(name, samples, Indexes());
  return series;
}

// Interleaves the coordinates in one row: (50, 60) and (100, 100) become 50 60 100 100.
MatF PointRow(const std::vector<cv::Point2f>& points) {
  MatF row(1, static_cast<int>(points.size()) * 2);
  for (size_t p = 0; p < points.size(); ++p) {
    row(static_cast<int>(2 * p)) = points[p].x;
    row(static_cast<int>(2 * p + 1)) = points[p].y;
  }
  return row;
}

// The library's descriptors of `image` shrunk `level` times at `corners`.
std::vector<float> Expected(const cv::HOGDescriptor& hog, const cv::Mat& image, int level,
                            const std::vector<cv::Point>& corners) {
  cv::Mat level_image = image;
  // Each level is shrunk from the full image in one step, not from the level above, because
  // repeated interpolation would give other pixels. A width of 200 becomes 100 at level 1 and 50
  // at level 2.
  if (level > 0) {
    cv::resize(image, level_image, cv::Size(image.cols >> level, image.rows >> level), 0, 0,
               cv::INTER_LINEAR);
  }
  std::vector<float> out;
  // With corners given, the library describes just those windows, one after the other in `out`.
  // The padding is empty, so no border is added around the picture.
  hog.compute(level_image, out, cv::Size(1, 1), cv::Size(), corners);
  return out;
}

// `begin` and `count` are in floats, not in windows, and are not checked against the row's width.
VecF Slice(const MatF& rows, int row, int begin, int count) {
  return VecF(rows.ptr<float>(row) + begin, rows.ptr<float>(row) + begin + count);
}

TEST(HOG, MatchesTheReferenceAtLandmarkWindowsInBatchAndPerFrame) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  const auto reference = ReadHogReference();
  ASSERT_EQ(reference.size(), 8u);
  for (const bool gamma : {false, true}) {
    // One landmark at the centre of every reference window of this gamma.
    std::vector<cv::Point2f> centres;
    std::vector<std::vector<float>> expected;
    for (const auto& row : reference) {
      // Gamma correction is a setting of the whole mapper, so the references are split and each
      // half is tested with a mapper of its own.
      if (row.gamma != gamma) continue;
      // Adds half of the 12-pixel window: a corner at (10, 20) gives the centre (16, 26), which
      // the mapper has to turn back into (10, 20).
      centres.emplace_back(row.top_left.x + 6.0f, row.top_left.y + 6.0f);
      expected.push_back(row.descriptor);
    }
    auto hog = MakeMapper("HOG",
                          Params(kReferenceGeometry, gamma ? R"("do_gammacorrection": true)"
                                                           : R"("do_gammacorrection": false)"),
                          kFaceAndLandmarks);
    // 2 x 2 blocks of 2 x 2 cells with the default 9 bins.
    ASSERT_EQ(dynamic_cast<HOG&>(*hog).descriptor_size(), 144);

    TimeSeries series = SampleSeries(
        {{"face", {face, face}}, {"landmarks", {PointRow(centres), PointRow(centres)}}});
    hog->Apply(series);
    const MatF batch = series("out");
    ASSERT_EQ(batch.size(), cv::Size(144 * static_cast<int>(centres.size()), 2));
    for (size_t w = 0; w < centres.size(); ++w) {
      // Reads the second frame's row, so a mapper that filled only the first row would fail.
      // Window w starts at value w * 144.
      const VecF values = Slice(batch, 1, static_cast<int>(w) * 144, 144);
      for (int k = 0; k < 144; ++k) {
        EXPECT_NEAR(values[k], expected[w][k], kHogReferenceTolerance)
            << "gamma " << gamma << " window " << w << " value " << k;
      }
    }

    // Per frame, on a copy.
    RTTimeSeries frames(kRTCapacity);
    ASSERT_TRUE(
        Step(*hog->CloneShared(), frames, 0, {{"face", face}, {"landmarks", PointRow(centres)}}));
    // Both paths run the same computation, so they must agree exactly; a tolerance is allowed only
    // against the stored reference.
    EXPECT_EQ(Values(frames("out", 0)), Values(batch.row(0)));
  }
}

// Any "histnormtype" is taken, as the library takes it: it normalises by L2-Hys alone.
TEST(HOG, FixedCornerMatchesTheReference) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  for (const auto& row : ReadHogReference()) {
    for (const int norm_type : {0, 1}) {
      // The corner is passed as it stands, without the half window that a point needs, and the
      // input names no points. std::to_string turns the gamma flag into 0 or 1.
      auto hog = MakeMapper(
          "HOG",
          Params(kReferenceGeometry, "\"do_gammacorrection\": " + std::to_string(row.gamma) +
                                         ", \"topleft_x\": " + std::to_string(row.top_left.x) +
                                         ", \"topleft_y\": " + std::to_string(row.top_left.y) +
                                         ", \"histnormtype\": " + std::to_string(norm_type)),
          R"({"input": {"frame": "face"}, "output": "out"})");
      RTTimeSeries frames(kRTCapacity);
      ASSERT_TRUE(Step(*hog, frames, 0, {{"face", face}}));
      const VecF values = Values(frames("out", 0));
      ASSERT_EQ(values.size(), 144u);
      for (int k = 0; k < 144; ++k) {
        EXPECT_NEAR(values[k], row.descriptor[k], kHogReferenceTolerance)
            << row.top_left << " histnormtype " << norm_type;
      }
    }
  }
}

// Level j shrinks the image by 2^j and moves the corner to lrint((point - 16) / 2^j): halfway
// cases round to even, and a window near the right edge leaves the smaller image first.
TEST(HOG, PlacesWindowsOnEveryPyramidLevelInInputOrder) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  // The key "point" appears twice and both inputs count, in the order written: eyes first, then
  // nose, whatever stands between them.
  auto hog = MakeMapper("HOG", Params(kGeometry32, R"("pyr_levels": 3, "nb_bins": 7)"),
                        R"({"input": {"point": "eyes", "frame": "face", "point": "nose"},
                            "output": "out"})");
  const auto& descriptor = dynamic_cast<HOG&>(*hog).descriptor();
  const int size = dynamic_cast<HOG&>(*hog).descriptor_size();
  // Bins x cells in a block x blocks in a window: 252 values.
  ASSERT_EQ(size, 7 * 4 * 9);
  // Chosen to land on halves: 50.5 - 16 = 34.5 goes down to 34, while 51.5 - 16 = 35.5 goes up to
  // 36. Rounding halves always upwards would give 35 for the first.
  const MatF eyes = PointRow({{50.5f, 60.5f}, {51.5f, 17.0f}});
  const MatF nose = PointRow({{180.0f, 100.0f}, {100.0f, 40.0f}});
  // Per level, the corners of the eyes then of the nose.
  const std::vector<std::vector<cv::Point>> corners = {
      {{34, 44}, {36, 1}, {164, 84}, {84, 24}},
      {{17, 22}, {18, 0}, {82, 42}, {42, 12}},  // 17.25, 22.25, 17.75, 0.5 (to 0)
      {{9, 11}, {9, 0}, {41, 21}, {21, 6}},     // 8.625, 11.125, 8.875, 0.25
  };
  TimeSeries series = SampleSeries({{"face", {face}}, {"eyes", {eyes}}, {"nose", {nose}}});
  hog->Apply(series);
  const MatF out = series("out");
  // Three levels of four windows each, all in one row for the single frame.
  ASSERT_EQ(out.size(), cv::Size(3 * 4 * size, 1));
  for (int level = 0; level < 3; ++level) {
    // A level takes 4 * size values, so level 1 starts at 1008. Comparing for equality is possible
    // because both sides come from the same library code.
    EXPECT_EQ(Slice(out, 0, level * 4 * size, 4 * size),
              Expected(descriptor, face, level, corners[level]))
        << "level " << level;
  }
  // The nose window lies inside at level 0 only (164 + 32 <= 200, 82 + 32 > 100).
  EXPECT_GT(cv::countNonZero(out.colRange(2 * size, 3 * size)), 0);
  // The first nose point is window 2 of its level, hence window 4 + 2 = 6 at level 1 and 8 + 2 =
  // 10 at level 2. A window outside the picture keeps its place as zeros, so those after it do not
  // move.
  EXPECT_EQ(cv::countNonZero(out.colRange(6 * size, 7 * size)), 0);
  EXPECT_EQ(cv::countNonZero(out.colRange(10 * size, 11 * size)), 0);
}

// The rows of a batch share one width, so a frame with too many points cannot be stored in full.
// It gets zeros instead of an exception that would lose the other frames.
TEST(HOG, AFrameWithAnotherNumberOfPointsGetsAZeroRow) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  auto hog = MakeMapper("HOG", Params(kGeometry32), kFaceAndLandmarks);
  const MatF two = PointRow({{50, 60}, {100, 100}});
  const MatF three = PointRow({{50, 60}, {100, 100}, {80, 80}});
  TimeSeries series =
      SampleSeries({{"face", {face, face, face}}, {"landmarks", {two, three, two}}});
  hog->Apply(series);
  const MatF out = series("out");
  ASSERT_EQ(out.size(), cv::Size(2 * 324, 3));
  EXPECT_EQ(cv::countNonZero(out.row(1)), 0);
  EXPECT_GT(cv::countNonZero(out.row(2)), 0);
  // Frames 0 and 2 have the same input; equal rows show that the odd frame between them left
  // nothing behind.
  EXPECT_EQ(Values(out.row(0)), Values(out.row(2)));
}

// Float points are read in place, others converted: double points and a float view that is not
// continuous give the library's descriptors at the same windows.
TEST(HOG, ReadsPointsOfEveryDepthAndLayout) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  auto hog = MakeMapper("HOG", Params(kGeometry32), kFaceAndLandmarks);
  const MatF floats = PointRow({{50, 60}, {100, 100}});
  cv::Mat doubles;
  floats.convertTo(doubles, CV_64F);
  // Four columns wide but used only in the first two, so that the view below has a gap after each
  // row.
  MatF wide(2, 4, 0.0f);
  wide(0, 0) = 50;
  wide(0, 1) = 60;
  wide(1, 0) = 100;
  wide(1, 1) = 100;
  // One point per row, 2 x 2, unlike the single rows of the other two samples. Reading four floats
  // straight from its start would give 50 60 0 0 in place of 50 60 100 100.
  const cv::Mat view = wide.colRange(0, 2);
  ASSERT_FALSE(view.isContinuous());
  TimeSeries series =
      SampleSeries({{"face", {face, face, face}}, {"landmarks", {floats, doubles, view}}});
  hog->Apply(series);
  const MatF out = series("out");
  ASSERT_EQ(out.size(), cv::Size(2 * 324, 3));
  // The corners are the points less half a window: 50 - 16 = 34 and 60 - 16 = 44.
  const std::vector<float> expected =
      Expected(dynamic_cast<HOG&>(*hog).descriptor(), face, 0, {{34, 44}, {84, 84}});
  for (int frame = 0; frame < 3; ++frame) {
    EXPECT_EQ(Values(out.row(frame)), VecF(expected.begin(), expected.end())) << "frame " << frame;
  }
}

TEST(HOG, ReadsTheBlockFromCellsUnlessBothBlockSizesAreGiven) {
  // In the second case a block is 8 x 16 pixels, so (32 - 8) / 8 + 1 = 4 fit across and 3 down. In
  // the third the unreadable "w_block_in_cells" does no harm because both pixel sizes are given,
  // and an unreadable "nb_bins" falls back to 9, as the size of 324 shows.
  const std::pair<const char*, int> cases[] = {
      // 9 bins x 2 x 2 cells x 3 x 3 blocks.
      {R"("w_block": 16, "h_block": 16)", 324},
      // Only "w_block": the in-cells counts decide, 1 x 2 cells of 8 pixels, 4 x 3 blocks.
      {R"("w_block": 16, "w_block_in_cells": 1, "h_block_in_cells": 2)", 9 * 2 * 4 * 3},
      {R"("w_block": 16, "h_block": 16, "w_block_in_cells": "x", "nb_bins": "many")", 324},
  };
  for (const auto& [block, size] : cases) {
    // Spelled out instead of using kGeometry32, which already holds the in-cells keys and would
    // blur which of the two ways was taken.
    auto hog = MakeMapper("HOG",
                          std::string(R"({"w_winsize": 32, "h_winsize": 32, "w_cell": 8,
                                          "h_cell": 8, "w_overlap": 8, "h_overlap": 8, )") +
                              block + "}",
                          kFaceAndLandmarks);
    EXPECT_EQ(dynamic_cast<HOG&>(*hog).descriptor_size(), size) << block;
  }
}

TEST(HOG, RefusesBadConfigurations) {
  struct Case {
    std::string params;
    const char* message;
  };
  // Each case changes one thing in a geometry that is otherwise accepted, so the message can only
  // come from that change. In the last one, five cells of 8 pixels make a block 40 wide, more than
  // the window of 32.
  const Case cases[] = {
      {Params(kGeometry32, R"("topleft_x": 3)"),
       "Both x and y coordinate needed in fixed-point mode. Only x provided."},
      {Params(kGeometry32, R"("topleft_y": 3)"),
       "Both x and y coordinate needed in fixed-point mode. Only y provided."},
      {Params(kGeometry32, R"("pyr_level": 2, "bins": 3)"),
       "Unexpected key(s) found in HOG initialization: pyr_level,bins"},
      {Params(kGeometry32, R"("w_winsize": 0)"),
       "HOG parameter w_winsize must be positive. Value provided: 0"},
      {Params(kGeometry32, R"("h_cell": -8)"),
       "HOG parameter h_cell must be positive. Value provided: -8"},
      {Params(kGeometry32, R"("w_overlap": 0)"),
       "HOG parameter w_overlap must be positive. Value provided: 0"},
      {Params(kGeometry32, R"("nb_bins": 0)"),
       "HOG parameter nb_bins must be positive. Value provided: 0"},
      {Params(kGeometry32, R"("pyr_levels": 0)"),
       "HOG parameter pyr_levels must be positive. Value provided: 0"},
      {Params(kGeometry32, R"("w_block_in_cells": 0)"),
       "HOG parameter w_block_in_cells must be positive. Value provided: 0"},
      {Params(kGeometry32, R"("w_block_in_cells": 5)"),
       "HOG block 40x16 does not fit in the window 32x32"},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(MakeMapper("HOG", c.params, ""), ConfigurationError, c.message);
  }
  // The cell size has no default, so leaving it out is an error.
  EXPECT_THROW(MakeMapper("HOG", R"({"w_winsize": 32, "h_winsize": 32})", ""),
               boost::property_tree::ptree_bad_path);
  // Unlike "nb_bins", a required size that cannot be parsed is refused and not replaced by a
  // default.
  EXPECT_THROW(MakeMapper("HOG", Params(kGeometry32, R"("w_cell": "eight")"), ""),
               boost::property_tree::ptree_bad_data);
}

TEST(HOG, RefusesInputsThatDoNotMatchItsMode) {
  const std::string keypoints = Params(kGeometry32);
  // A corner at 0, 0 still counts as given: what selects the fixed mode is that the keys are
  // present, not their values.
  const std::string fixed = Params(kGeometry32, R"("topleft_x": 0, "topleft_y": 0)");
  const std::string pyramid = Params(kGeometry32, R"("pyr_levels": 2)");
  EXPECT_ERROR(
      MakeMapper("HOG", keypoints, R"({"input": {"frame": "f", "gradient": "g", "point": "p"}})"),
      RuntimeError, "Either frame or gradient/angle expected");
  // An angle without its gradient is as incomplete as a frame together with a gradient; both get
  // the same message.
  EXPECT_ERROR(MakeMapper("HOG", keypoints, R"({"input": {"qangle": "a", "point": "p"}})"),
               RuntimeError, "Either frame or gradient/angle expected");
  // More than one level needs the frame itself. The closing check accepts the same parameters with
  // a frame, so it is the combination that is refused.
  EXPECT_ERROR(
      MakeMapper("HOG", pyramid, R"({"input": {"gradient": "g", "qangle": "a", "point": "p"}})"),
      NotImplementedError, "I was lazy: several definition with HOG gradients not supported");
  // Without a fixed corner the points are the only source of windows; with one, they would compete
  // with it, and the next check refuses them.
  EXPECT_ERROR(MakeMapper("HOG", keypoints, R"({"input": {"frame": "f"}, "output": "o"})"),
               ConfigurationError, "No keypoint given for HOG");
  EXPECT_ERROR(MakeMapper("HOG", fixed, R"({"input": {"frame": "f", "point": "p"}})"),
               ConfigurationError, "Input keypoint given for fixed-point HOG.");
  EXPECT_NO_THROW(MakeMapper("HOG", pyramid, R"({"input": {"frame": "f", "point": "p"},
                                                 "output": "o"})"));
}

}  // namespace
}  // namespace tavlix::testing
