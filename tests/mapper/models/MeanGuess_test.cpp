/*
 * Checks two mappers that undo each other. MeanGuess places points between two reference points by
 * per-point ratios, alpha for x and beta for y, and SimpleInvMeanGuess recovers the reference
 * points from the bounding box of the placed points. Both read the same model file, the alpha
 * record followed by the beta record, so a test can write one file and load it into either.
 * Expected values are worked out by hand, mostly from ratios that float holds exactly, which
 * allows comparison without tolerance.
 */
#include "mapper/models/MeanGuess.h"

#include <cmath>
#include <string>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "core/sampling/Mask.h"
#include "support/expect_error.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "support/trained_mapper.h"

namespace tavlix::testing {
namespace {

// The two inputs are joined in this order into rows x1, y1, x2, y2, the layout that Train and
// ProcessSequence take directly.
constexpr char kPointsIO[] =
    R"({"input": {"input_point1": "p1", "input_point2": "p2"}, "output": "out"})";
// "pts" holds x and y of one point after another, so a label row has two columns per point.
constexpr char kPointsTrain[] =
    R"({"input": {"input_point1": "p1", "input_point2": "p2"}, "label": "pts"})";

// One frame per row of `references` (x1, y1, x2, y2), as "p1" and "p2".
TimeSeries ReferenceSeries(const MatF& references) {
  VecI timestamps;
  for (int i = 0; i < references.rows; ++i) timestamps.push_back(40 * i);
  // colRange gives views into `references`; clone gives each feature a matrix of its own.
  return MakeSeries(timestamps, {{"p1", references.colRange(0, 2).clone()},
                                 {"p2", references.colRange(2, 4).clone()}});
}

class MeanGuessTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(MeanGuessTest, PlacesEachPointAtItsRatiosBetweenTheReferencePoints) {
  // One column per point. Ratios may leave the range 0 to 1: the beta of -1 puts point 2 on the
  // far side of the first reference point.
  WriteRecords(dir_ / "ratios.bin", Rows({{0.5f, 1, 0.25f}}), Rows({{0, 0.5f, -1}}));
  // "params" is not read, whatever it holds.
  auto guess = MakeMapper("MeanGuess", R"({"anything": 3})", kPointsIO);
  guess->Load(dir_ / "ratios.bin");

  const MatF references = Rows({{0, 0, 10, 4}, {10, 4, 0, 0}, {-2, 1, 6, 1}});
  // A coordinate is x1 + alpha * (x2 - x1), and likewise for y. In the second row the references
  // are swapped and the differences negative: point 2 gets y = 4 - 1 * (0 - 4) = 8. In the third
  // both references have y = 1, so beta has no effect.
  const MatF expected = Rows({{5, 0, 10, 2, 2.5f, -4}, {5, 4, 0, 2, 7.5f, 8}, {2, 1, 6, 1, 0, 1}});
  EXPECT_EQ(Values(BatchRows(*guess, ReferenceSeries(references))), Values(expected));
  EXPECT_EQ(Values(FrameRows(*guess, ReferenceSeries(references), {"p1", "p2"})), Values(expected));
}

// A row's ratio is (label - first) / (second - first), so row 0 gives (5 - 0) / 10 = 0.5 for x of
// point 0. A row without extent along an axis adds 0 but still counts in the divisor, hence 0.75 /
// 3 and not 0.75 / 2.
TEST_F(MeanGuessTest, TrainingAveragesTheRatiosOfEveryRow) {
  MeanGuess guess(PTree{});
  // Row 1 has its reference points on one vertical line: its x ratio counts as 0.
  guess.Train(Rows({{0, 0, 10, 10}, {2, 0, 2, 10}, {0, 5, 4, 15}}),
              Rows({{5, 2, 0, 0}, {7, 4, 2, 10}, {1, 10, 4, 5}}));
  // Point 0: x ratios 0.5, 0, 0.25; y ratios 0.2, 0.4, 0.5. Point 1: x 0, 0, 1; y 0, 1, 0.
  EXPECT_NEAR(guess.alpha()(0), 0.75f / 3, 1e-6);
  EXPECT_NEAR(guess.beta()(0), 1.1f / 3, 1e-6);
  EXPECT_NEAR(guess.alpha()(1), 1.0f / 3, 1e-6);
  EXPECT_NEAR(guess.beta()(1), 1.0f / 3, 1e-6);

  EXPECT_ERROR(guess.Train(Rows({{0, 0, 1}}), Rows({{1, 1}})), RuntimeError,
               "Only barycentric coordinates from two points supported");
  // A label row must consist of whole x, y pairs; a single value is refused.
  EXPECT_THROW(guess.Train(Rows({{0, 0, 1, 1}}), Rows({{1}})), RuntimeError);
  EXPECT_NEAR(guess.alpha()(1), 1.0f / 3, 1e-6);  // a failed training keeps the model
}

TEST_F(MeanGuessTest, RefusesInputsAndModelsOfTheWrongShape) {
  EXPECT_ERROR(MakeMapper("MeanGuess", "{}",
                          R"({"input": {"input_point1": "p1", "input_point2": "p2", "p3": "p3"},
                              "output": "out"})"),
               ConfigurationError, "Unexpected key(s) found in mapper initialization: p3");
  // A missing input name surfaces as the property tree's exception, while the surplus one above is
  // a ConfigurationError.
  EXPECT_THROW(MakeMapper("MeanGuess", "{}", R"({"input": {"input_point1": "p1"}, "output": "o"})"),
               boost::property_tree::ptree_bad_path);

  // One point halfway: the references (0, 0) and (2, 2) give (1, 1), the output that shows below
  // that this model is still in use.
  WriteRecords(dir_ / "good.bin", Rows({{0.5f}}), Rows({{0.5f}}));
  // Alpha and beta must each be a single row, of equal length and not empty; each case breaks one
  // of these rules.
  const std::pair<const char*, std::pair<MatF, MatF>> bad_models[] = {
      {"longer beta", {Rows({{0.5f}}), Rows({{0.5f, 0.5f}})}},
      {"two rows", {Rows({{0.5f}, {0.5f}}), Rows({{0.5f}, {0.5f}})}},
      {"no points", {MatF(), MatF()}},
  };
  for (const auto& [name, model] : bad_models) {
    auto guess = MakeMapper("MeanGuess", "{}", kPointsIO);
    guess->Load(dir_ / "good.bin");
    WriteRecords(dir_ / "bad.bin", model.first, model.second);
    EXPECT_THROW(guess->Load(dir_ / "bad.bin"), RuntimeError) << name;
    // The mapper keeps the model it had.
    EXPECT_EQ(Values(BatchRows(*guess, ReferenceSeries(Rows({{0, 0, 2, 2}})))), (VecF{1, 1}))
        << name;
  }

  MeanGuess guess(PTree{});
  guess.Load(dir_ / "good.bin");
  // The four-column rule holds for prediction as well as for training.
  EXPECT_THROW(guess.ProcessSequence(Rows({{0, 0, 2}})), RuntimeError);
}

// Two sequences of four frames; the active frames place point 0 at ratios (0.5, 0.25) and point 1
// at (1, 0), the masked-out frames elsewhere.
TEST_F(MeanGuessTest, GoesThroughTrainingSavingAndLoadingToTheSamePredictions) {
  ListTimeSeries list;
  const MatF references[] = {Rows({{0, 0, 8, 4}, {2, 2, 6, 10}, {0, 0, 4, 4}, {1, 1, 5, 9}}),
                             Rows({{0, 0, 2, 8}, {4, 0, 0, 4}, {3, 3, 5, 5}, {0, 4, 8, 0}})};
  for (const MatF& rows : references) {
    TimeSeries series = ReferenceSeries(rows);
    MatF labels(rows.rows, 4);
    // True for the first sequence only, so it has to be read before the series is appended at the
    // end of the loop body.
    const bool first = list.list_time_series_.empty();
    // The first sequence keeps rows 0 and 2, the second rows 1 and 3. The active elements set on
    // the mask below must name the same rows.
    for (int r = 0; r < rows.rows; ++r) {
      // The masked-out frames would pull the ratios elsewhere.
      if ((r % 2 == 1) == first) {
        labels.row(r).setTo(100.0);
        continue;
      }
      const float x1 = rows(r, 0), y1 = rows(r, 1), x2 = rows(r, 2), y2 = rows(r, 3);
      // For the references (0, 0, 8, 4) the labels become (4, 1, 8, 0).
      labels(r, 0) = x1 + 0.5f * (x2 - x1);
      labels(r, 1) = y1 + 0.25f * (y2 - y1);
      labels(r, 2) = x2;
      labels(r, 3) = y1;
    }
    series.SetFeature("pts", labels, Indexes());
    list.list_time_series_.push_back(series);
  }
  Mask mask(&list);
  mask.SetActiveElements(0, {0, 2});
  mask.SetActiveElements(1, {1, 3});

  // The record is spliced together from kPointsIO so that it shares its input names with the other
  // tests.
  const std::string record =
      std::string(R"({"type": "MeanGuess", "params": {}, "io": )") + kPointsIO + "}";
  TrainedPair pair = TrainSaveAndLoad(record, mask, {Json(kPointsTrain)}, dir_ / "guess.bin");
  auto loaded = std::dynamic_pointer_cast<MeanGuess>(pair.loaded);
  ASSERT_NE(loaded, nullptr);
  // Exact equality works because the references of the active frames differ by 4 or 8, so dividing
  // by the differences loses nothing, and the mean of equal ratios is that ratio.
  EXPECT_EQ(Values(loaded->alpha()), (VecF{0.5f, 1}));
  EXPECT_EQ(Values(loaded->beta()), (VecF{0.25f, 0}));

  // First row: x = 1 + 0.5 * 4 = 3 and y = 2 + 0.25 * 8 = 4, then point 1 at (x2, y1) = (5, 2).
  const TimeSeries probe = ReferenceSeries(Rows({{1, 2, 5, 10}, {-3, 0, 3, -8}}));
  const MatF expected = Rows({{3, 4, 5, 2}, {0, -2, 3, 0}});
  ExpectSameRows(BatchRows(*pair.trained, probe), expected, 0);
  ExpectSameRows(BatchRows(*pair.loaded, probe), expected, 0);
  ExpectSameRows(FrameRows(*pair.loaded, probe, {"p1", "p2"}), expected, 0);
}

class SimpleInvMeanGuessTest : public ::testing::Test {
 protected:
  // A SimpleInvMeanGuess that read the model `alpha`, `beta`.
  std::shared_ptr<Mapper> Inverse(bool interior, const MatF& alpha, const MatF& beta) {
    // The same file is overwritten on each call and stays in place afterwards, so a test can load
    // the latest model into a MeanGuess too.
    WriteRecords(dir_ / "ratios.bin", alpha, beta);
    auto inverse = MakeMapper("SimpleInvMeanGuess", interior ? R"({"interior_points": true})"
                                                             : R"({"interior_points": false})");
    inverse->Load(dir_ / "ratios.bin");
    return inverse;
  }

  ScratchDir dir_;
};

TEST_F(SimpleInvMeanGuessTest, RecoversTheReferencePointsOfAMeanGuess) {
  auto inverse = Inverse(false, Rows({{0, 1}}), Rows({{0, 1}}));
  // A copy carries the model.
  auto copy = inverse->CloneShared();
  // With ratios from 0 to 1 the box of the points is the answer itself. Its minima come first: (2,
  // 11) and (6, 3) give (2, 3) and (6, 11), a pairing that neither input point had.
  EXPECT_EQ(Values(BatchRows(*copy, MakeSeries({0}, {{kIn, Rows({{2, 11, 6, 3}})}}))),
            (VecF{2, 3, 6, 11}));

  // Points that a MeanGuess placed between (2, 3) and (12, 23): their box spans the ratio ranges,
  // so the inverse finds the reference points again.
  const MatF alpha = Rows({{0.2f, 0.8f, 0.5f}});
  const MatF beta = Rows({{0.1f, 0.9f, 0.4f}});
  // For the references (2, 3) and (12, 23) the placed x run from 4 to 10 while alpha runs from 0.2
  // to 0.8. The width is 6 / 0.6 = 10, so x1 = 4 - 0.2 * 10 = 2 and x2 = 12.
  inverse = Inverse(false, alpha, beta);
  MeanGuess guess(PTree{});
  // Reads the file that Inverse has just written, so both mappers work with the same ratios.
  guess.Load(dir_ / "ratios.bin");
  const MatF placed = guess.ProcessSequence(Rows({{2, 3, 12, 23}, {-4, 0, 4, 2}}));
  const MatF found = BatchRows(*inverse, MakeSeries({0, 40}, {{kIn, placed}}));
  ExpectSameRows(found, Rows({{2, 3, 12, 23}, {-4, 0, 4, 2}}), 1e-5f);
  ExpectSameRows(FrameRows(*inverse, MakeSeries({0, 40}, {{kIn, placed}}), {kIn}), found, 1e-6f);
}

TEST_F(SimpleInvMeanGuessTest, InteriorPointsUseTheTrackerPointsFiveOnwards) {
  // Points 0..4 of the model and of the landmarks lie far out; only 5..33 count.
  MatF alpha(1, 34, 0.5f);
  // All ratios start at 0.5; the four set next stretch the counted range to 0 to 1 on both axes,
  // so the expected output is simply the box of points 5 to 33.
  MatF beta(1, 34, 0.5f);
  alpha(5) = 0;
  alpha(6) = 1;
  beta(7) = 0;
  beta(8) = 1;
  // These belong to points 0 and 1. Counting them would stretch the ratio ranges down to -9 and
  // shift the result.
  alpha(0) = beta(1) = -9;
  auto inverse = Inverse(true, alpha, beta);
  MatF row(1, 68);
  for (int p = 0; p < 34; ++p) {
    row(2 * p) = p < 5 ? -500.0f : 4.0f + p % 3;            // x in 4..6
    row(2 * p + 1) = p < 5 ? 900.0f : 10.0f + 2 * (p % 5);  // y in 10..18
  }
  EXPECT_EQ(Values(BatchRows(*inverse, MakeSeries({0}, {{kIn, row}}))), (VecF{4, 10, 6, 18}));

  // 66 columns are 33 points. The interior mode insists on 34, in the landmarks here and in the
  // model while loading below.
  EXPECT_ERROR(BatchRows(*inverse, MakeSeries({0}, {{kIn, MatF(1, 66, 1.0f)}})), RuntimeError,
               "Unexpected number of points found: 33");
  EXPECT_ERROR(Inverse(true, MatF(1, 33, 0.5f), MatF(1, 33, 0.5f)), RuntimeError,
               "Unexpected number of points found: 33");
}

TEST_F(SimpleInvMeanGuessTest, EqualRatiosGiveOutputsThatAreNotFinite) {
  // Both alphas are equal, so the x ratio range is zero and dividing by it leaves no finite x,
  // without an exception. The y axis is computed on its own and stays exact, so callers need two
  // different ratios on each axis.
  auto inverse = Inverse(false, Rows({{0.5f, 0.5f}}), Rows({{0, 1}}));
  const VecF out = Values(BatchRows(*inverse, MakeSeries({0}, {{kIn, Rows({{0, 0, 2, 4}})}})));
  EXPECT_FALSE(std::isfinite(out[0]));
  EXPECT_FALSE(std::isfinite(out[2]));
  EXPECT_EQ(out[1], 0);
  EXPECT_EQ(out[3], 4);
}

TEST_F(SimpleInvMeanGuessTest, RefusesBadParametersAndModelsAndCannotBeTrainedOrSaved) {
  EXPECT_ERROR(MakeMapper("SimpleInvMeanGuess", "{}"), ConfigurationError,
               "Missing parameter: interior_points");
  EXPECT_ERROR(MakeMapper("SimpleInvMeanGuess", R"({"interior_points": false, "x": 1})"),
               ConfigurationError, "Unexpected key(s) found in mapper initialization: x");
  // Shape errors appear while the model is loaded, inside Inverse, before any points are
  // processed.
  EXPECT_THROW(Inverse(false, Rows({{0, 1}}), Rows({{0, 1, 2}})), RuntimeError);
  EXPECT_THROW(Inverse(false, MatF(), MatF()), RuntimeError);

  // A mapper with a valid model is used, so the refusals below come from the operations themselves
  // and not from an empty mapper.
  auto inverse = Inverse(false, Rows({{0, 1}}), Rows({{0, 1}}));
  EXPECT_THROW(inverse->Save(dir_ / "out.bin"), NotImplementedError);
  ListTimeSeries list;
  list.list_time_series_.push_back(MakeSeries({0}, {{kIn, Rows({{0, 0}})}}));
  Mask mask(&list);
  EXPECT_THROW(inverse->Train(mask, {Json(R"({"input": "in"})")}), NotImplementedError);
}

}  // namespace
}  // namespace tavlix::testing
