/*
 * Checks a PCA mapper from its parameters to its predictions: which settings it accepts, how many
 * components training keeps, and what projection and reconstruction return. Some tests train on
 * small row sets whose scatter is diagonal, so the expected components can be worked out by hand.
 * Others skip training and load a mean and eigenvectors written straight to a scratch file, which
 * fixes the signs as well. The round-trip test joins both paths: it trains under a mask, saves,
 * loads, and compares batch with frame-by-frame output.
 */
#include "mapper/features/PCAProjection.h"

#include <cmath>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/sampling/Mask.h"
#include "support/expect_error.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "support/trained_mapper.h"

namespace tavlix::testing {
namespace {

// The components a PCA over every row of `rows` keeps under `params_json`.
int ComponentsKept(const std::string& params_json, const MatF& rows) {
  ListTimeSeries list;
  list.list_time_series_.push_back(RowSeries(rows));
  Mask mask(&list);
  PCAProjection pca(Json(params_json));
  pca.Train(mask, {Json(R"({"input": "in"})")});
  // Eigenvectors are stored one per row, so the row count is the number of components kept.
  return pca.eigenvectors().rows;
}

// `copies` times each of the rows (v, 0, ...) and (-v, 0, ...) for a unit row v of width d along
// axis `axis`: a scatter of 2 x copies on that axis.
MatF Pairs(int d, int axis, int copies) {
  MatF rows;
  for (int i = 0; i < copies; ++i) {
    // The two signs cancel, so blocks for different axes can be stacked and the mean stays zero.
    // With copies = 2 the axis holds 1, -1, 1, -1, whose squares sum to 4.
    for (const float sign : {1.0f, -1.0f}) {
      MatF row = MatF::zeros(1, d);
      row(axis) = sign;
      rows.push_back(row);
    }
  }
  return rows;
}

// Zero counts as not given, for the count and the variability alike. The range check comes before
// the one that forbids giving both: a count of 3 with a variability of 1.5 reports wrong values,
// not two configurations.
TEST(PCAProjection, TakesExactlyOneOfACountAndAVariability) {
  const std::pair<const char*, const char*> cases[] = {
      {"{}", "No valid configuration in PCA mapper"},
      {R"({"nb_components": 0, "variability": 0})", "No valid configuration in PCA mapper"},
      {R"({"nb_components": 3, "variability": 0.95})",
       "One type of configuration in PCA mapper allowed"},
      {R"({"variability": 1.5})", "Wrong values for PCA parameters"},
      {R"({"nb_components": 3, "variability": 1.5})", "Wrong values for PCA parameters"},
      {R"({"nb_components": -1})", "Wrong values for PCA parameters"},
      {R"({"variability": -0.5})", "Wrong values for PCA parameters"},
      {R"({"nb_components": 2, "mean": 1})",
       "Unexpected key(s) found in PCAProjection initialization: mean"},
  };
  for (const auto& [params, message] : cases) {
    SCOPED_TRACE(params);
    EXPECT_ERROR(PCAProjection{Json(params)}, ConfigurationError, message);
  }
  // The accepted edges: a zero count beside a variability is no conflict, and 1 is the highest
  // variability allowed.
  for (const char* params :
       {R"({"nb_components": 0, "variability": 0.95})",
        R"({"nb_components": 3, "reconstruction": true})", R"({"variability": 1})"}) {
    EXPECT_NO_THROW(PCAProjection{Json(params)}) << params;
  }
}

TEST(PCAProjection, ProjectsTheCentredRowOrReconstructsIt) {
  ScratchDir dir;
  WriteRecords(dir / "pca.bin", Rows({{1, 2, 3, 4}}), Rows({{1, 0, 0, 0}, {0, 0.6f, 0.8f, 0}}));
  // The third row lies off the components' span plus the mean: it comes back as its projection.
  const MatF rows = Rows({{2, 2, 3, 4}, {1, 2.6f, 3.8f, 4}, {1, 2, 3, 5}, {3, 5, 7, 4}});

  auto pca = MakeMapper("PCAProjection", R"({"nb_components": 2})");
  pca->Load(dir / "pca.bin");
  // The last row less the mean is (2, 3, 4, 0). Its product with the first component is 2, and
  // with the second 0.6 * 3 + 0.8 * 4 = 5.
  ExpectSameRows(BatchRows(*pca->CloneShared(), RowSeries(rows)),
                 Rows({{1, 0}, {0, 1}, {0, 0}, {2, 5}}), 1e-6f);

  auto restore = MakeMapper("PCAProjection", R"({"variability": 0.5, "reconstruction": true})");
  restore->Load(dir / "pca.bin");
  // Reconstruction returns rows of the input's width: 2 and 5 times the components, plus the mean,
  // give (3, 5, 7, 4) again. That takes both stored components, so a variability of 0.5 does not
  // cut a loaded model.
  ExpectSameRows(BatchRows(*restore, RowSeries(rows)),
                 Rows({{2, 2, 3, 4}, {1, 2.6f, 3.8f, 4}, {1, 2, 3, 4}, {3, 5, 7, 4}}), 1e-6f);
  ExpectSameRows(FrameRows(*restore, RowSeries(rows), {kIn}), BatchRows(*restore, RowSeries(rows)),
                 1e-6f);
}

TEST(PCAProjection, VariabilityKeepsTheFewestComponentsWhoseShareExceedsIt) {
  // Eigenvalues 4, 2, 2: shares 0.5, 0.75, 1.
  MatF rows = Pairs(3, 0, 2);
  // Total scatter is 4 + 2 + 2 = 8, so the running shares are 4/8, 6/8 and 8/8. The tie between
  // the last two axes leaves the counts unaffected.
  rows.push_back(Pairs(3, 1, 1));
  rows.push_back(Pairs(3, 2, 1));
  const std::pair<const char*, int> cases[] = {
      {R"({"variability": 0.25})", 1},
      {R"({"variability": 0.5})", 2},  // a share of exactly 0.5 does not exceed 0.5
      {R"({"variability": 0.75})", 3},
      {R"({"variability": 1})", 3},  // no share exceeds 1: every component
      {R"({"nb_components": 2})", 2},
  };
  for (const auto& [params, kept] : cases) EXPECT_EQ(ComponentsKept(params, rows), kept) << params;

  // Eigenvalues 38 and 2: a share of 19/20, above the float nearest 0.95.
  MatF skewed = Pairs(2, 0, 19);
  skewed.push_back(Pairs(2, 1, 1));
  EXPECT_EQ(ComponentsKept(R"({"variability": 0.95})", skewed), 1);

  // Constant rows have no variance at all: every component is kept.
  EXPECT_EQ(ComponentsKept(R"({"variability": 0.9})", MatF(4, 3, 1.0f)), 3);
}

// Rows of "a" and "b" over two sequences, offsets from the mean (1, 2, 3) whose scatter is
// diag(8, 4, 2); the masked-out frames hold 100s.
TEST(PCAProjection, GoesThroughTrainingSavingAndLoadingToTheSamePredictions) {
  // In order: "a" of the first sequence, "a" of the second, then "b" of each. The ten active
  // offsets sum to zero on each axis, and their squares to 8, 4 and 2, so the components come out
  // in axis order.
  const MatF offsets[] = {Rows({{2, 0, 0}, {-2, 0, 0}, {100, 100, 100}, {0, 1, 0}}),
                          Rows({{100, 100, 100}, {0, -1, 0}, {0, 1, 0}}),
                          Rows({{0, -1, 0}, {0, 0, 1}, {100, 100, 100}, {0, 0, -1}}),
                          Rows({{100, 100, 100}, {0, 0, 0}, {0, 0, 0}})};
  auto shifted = [](const MatF& rows) {
    // Copying a matrix shares its data; the clone keeps the additions below out of the offsets
    // table.
    MatF out = rows.clone();
    for (int r = 0; r < out.rows; ++r) {
      // Rows of 100s stay unshifted. They are the frames left out of the mask, and a single one
      // reaching training would pull the mean far from (1, 2, 3).
      if (out(r, 0) != 100) out.row(r) += Rows({{1, 2, 3}});
    }
    return out;
  };
  ListTimeSeries list;
  list.list_time_series_.push_back(
      MakeSeries({0, 40, 80, 120}, {{"a", shifted(offsets[0])}, {"b", shifted(offsets[2])}}));
  list.list_time_series_.push_back(
      MakeSeries({0, 40, 80}, {{"a", shifted(offsets[1])}, {"b", shifted(offsets[3])}}));
  Mask mask(&list);
  mask.SetActiveElements(0, {0, 1, 3});
  mask.SetActiveElements(1, {1, 2});

  ScratchDir dir;
  TrainedPair pair = TrainSaveAndLoad(
      R"({"type": "PCAProjection", "params": {"nb_components": 2},
          "io": {"input": "in", "output": "out"}})",
      mask, {Json(R"({"input": "a"})"), Json(R"({"input": "b"})")}, dir / "pca.bin");
  auto loaded = std::dynamic_pointer_cast<PCAProjection>(pair.loaded);
  ASSERT_NE(loaded, nullptr);
  ExpectSameRows(loaded->mean(), Rows({{1, 2, 3}}), 1e-6f);

  const TimeSeries probe = RowSeries(Rows({{4, 3, 8}, {1, 0, 3}, {1, 2, 3}}));
  const MatF batch = BatchRows(*pair.loaded, probe);
  // An eigenvector's sign is arbitrary, so only magnitudes can be predicted. The first probe less
  // the mean is (3, 1, 5); the 5 lies on the third axis, which a count of 2 drops.
  MatF magnitude = cv::abs(batch);
  ExpectSameRows(magnitude, Rows({{3, 1}, {0, 2}, {0, 0}}), 1e-5f);
  // A tolerance of 0 demands that saving and loading lose no precision; only the frame-by-frame
  // path may differ by rounding.
  ExpectSameRows(BatchRows(*pair.trained, probe), batch, 0);
  ExpectSameRows(FrameRows(*pair.loaded, probe, {kIn}), batch, 1e-6f);
}

TEST(PCAProjection, RefusesModelsOfMismatchedShapes) {
  ScratchDir dir;
  WriteRecords(dir / "good.bin", Rows({{1, 1}}), Rows({{1, 0}}));
  const std::pair<const char*, std::pair<MatF, MatF>> bad_models[] = {
      {"two means", {Rows({{1, 1}, {1, 1}}), Rows({{1, 0}})}},
      {"narrow eigenvectors", {Rows({{1, 1}}), Rows({{1}})}},
      {"no eigenvectors", {Rows({{1, 1}}), MatF()}},
      {"no mean", {MatF(), MatF()}},
  };
  for (const auto& [name, model] : bad_models) {
    auto pca = MakeMapper("PCAProjection", R"({"nb_components": 1})");
    // A valid model goes in first, so that the check after the failed load can show it is still in
    // use: (3, 5) less the mean (1, 1) is (2, 4), and the component (1, 0) picks out 2.
    pca->Load(dir / "good.bin");
    WriteRecords(dir / "bad.bin", model.first, model.second);
    EXPECT_THROW(pca->Load(dir / "bad.bin"), RuntimeError) << name;
    EXPECT_EQ(Values(BatchRows(*pca, RowSeries(Rows({{3, 5}})))), (VecF{2})) << name;
  }
}

TEST(PCAProjection, TrainingNeedsSamplesAndNoMoreComponentsThanColumns) {
  ListTimeSeries list;
  list.list_time_series_.push_back(RowSeries(Pairs(2, 0, 2)));
  Mask mask(&list);
  PCAProjection pca(Json(R"({"nb_components": 3})"));
  // The rows have two columns, so a third component cannot exist.
  EXPECT_THROW(pca.Train(mask, {Json(R"({"input": "in"})")}), cv::Exception);
  EXPECT_THROW(pca.Train(mask, {}), RuntimeError);
  // This must follow the first check: without samples the same call fails with RuntimeError
  // instead of cv::Exception, before the excessive component count matters.
  mask.SwitchOff(0);
  EXPECT_THROW(pca.Train(mask, {Json(R"({"input": "in"})")}), RuntimeError);
}

}  // namespace
}  // namespace tavlix::testing
