#include "mapper/models/LinearRegression.h"

#include <cmath>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "core/sampling/Mask.h"
#include "mapper/features/PCAProjection.h"
#include "support/expect_error.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "support/trained_mapper.h"

namespace tavlix::testing {
namespace {

constexpr char kRecord[] =
    R"({"type": "LinearRegression", "params": {"ignored": 1},
        "io": {"input": "in", "output": "out"}})";

// A regression trained on the rows `x` against `y`, all in one sequence.
LinearRegression Fit(const MatF& x, const MatF& y) {
  ListTimeSeries list;
  list.list_time_series_.push_back(MakeSeries(RowSeries(x).timestamps(), {{"x", x}, {"y", y}}));
  Mask mask(&list);
  LinearRegression regression(PTree{});
  regression.Train(mask, {Json(R"({"input": "x", "label": "y"})")});
  return regression;
}

TEST(LinearRegression, FitsAnAffineMapOnTheMaskedRowsAndReloadsIt) {
  // y0 = 2 x0 - x1 + 5 and y1 = 0.5 x0 + 3 on the active frames; the others hold outliers. A
  // second training entry pairs the rows u = (x1, -x0) with their own labels v by the same map:
  // a sample paired with another entry's label would not fit it.
  const MatF x[] = {Rows({{0, 0}, {1, 0}, {50, 50}, {0, 1}}), Rows({{2, 3}, {-1, 4}, {-50, 7}})};
  auto labels_of = [](const MatF& rows) {
    MatF y(rows.rows, 2);
    for (int r = 0; r < rows.rows; ++r) {
      const bool outlier = std::abs(rows(r, 0)) == 50 || std::abs(rows(r, 1)) == 50;
      y(r, 0) = outlier ? 1000 : 2 * rows(r, 0) - rows(r, 1) + 5;
      y(r, 1) = outlier ? -1000 : 0.5f * rows(r, 0) + 3;
    }
    return y;
  };
  ListTimeSeries list;
  for (const MatF& rows : x) {
    MatF u(rows.rows, 2);
    for (int r = 0; r < rows.rows; ++r) {
      u(r, 0) = rows(r, 1);
      u(r, 1) = -rows(r, 0);
    }
    list.list_time_series_.push_back(
        MakeSeries(RowSeries(rows).timestamps(),
                   {{"x", rows}, {"y", labels_of(rows)}, {"u", u}, {"v", labels_of(u)}}));
  }
  Mask mask(&list);
  mask.SetActiveElements(0, {0, 1, 3});
  mask.SetActiveElements(1, {0, 1});

  ScratchDir dir;
  TrainedPair pair = TrainSaveAndLoad(
      kRecord, mask,
      {Json(R"({"input": "x", "label": "y"})"), Json(R"({"input": "u", "label": "v"})")},
      dir / "lr.bin");
  auto loaded = std::dynamic_pointer_cast<LinearRegression>(pair.loaded);
  ASSERT_NE(loaded, nullptr);
  ExpectSameRows(loaded->weights(), Rows({{2, 0.5f}, {-1, 0}}), 1e-5f);
  ExpectSameRows(loaded->bias(), Rows({{5, 3}}), 1e-5f);

  const TimeSeries probe = RowSeries(Rows({{10, 20}, {-3, 0.5f}}));
  const MatF batch = BatchRows(*pair.loaded, probe);
  ExpectSameRows(batch, Rows({{5, 8}, {-1.5f, 1.5f}}), 1e-5f);
  ExpectSameRows(BatchRows(*pair.trained, probe), batch, 0);
  ExpectSameRows(FrameRows(*pair.loaded->CloneShared(), probe, {kIn}), batch, 1e-6f);
}

// Systems that are singular, solved by the pseudo-inverse: the least-squares weights of smallest
// norm, worked out by hand. Large values make the singular system look regular in float.
TEST(LinearRegression, SingularSystemsGetTheSmallestWeightsThatFit) {
  MatF collinear(20, 2);
  MatF constant(20, 2);
  MatF y_collinear(20, 1);
  MatF y_constant(20, 1);
  for (int r = 0; r < 20; ++r) {
    const float x = 1234.567f + 211.3f * r;
    collinear(r, 0) = x;
    collinear(r, 1) = 2 * x;
    y_collinear(r) = 3 * x + 7;
    constant(r, 0) = x;
    constant(r, 1) = 5;
    y_constant(r) = 2 * x + 1;
  }
  struct Case {
    const char* name;
    MatF x, y, weights, bias;
  };
  const Case cases[] = {
      // w0 + 2 w1 = 3 with w orthogonal to (2, -1): w = (0.6, 1.2).
      {"collinear", collinear, y_collinear, Rows({{0.6f}, {1.2f}}), Rows({{7}})},
      // 5 w1 + b = 1 with (w1, b) along (5, 1): w1 = 5/26, b = 1/26.
      {"constant beside the bias", constant, y_constant, Rows({{2}, {5.0f / 26}}),
       Rows({{1.0f / 26}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const LinearRegression regression = Fit(c.x, c.y);
    ExpectSameRows(regression.weights(), c.weights, 1e-5f);
    ExpectSameRows(regression.bias(), c.bias, 1e-4f);
  }
}

TEST(LinearRegression, LargeOffsetsStayExact) {
  // Rows near 1000 with a spread of 100: the normal equations lose every digit in float.
  MatF x(21, 1);
  MatF y(21, 1);
  for (int r = 0; r < 21; ++r) {
    x(r) = 1000.0f + 5.0f * r;
    y(r) = -0.75f * x(r) + 12;
  }
  const LinearRegression regression = Fit(x, y);
  EXPECT_NEAR(regression.weights()(0), -0.75f, 1e-6);
  EXPECT_NEAR(regression.bias()(0), 12, 1e-3);
}

TEST(LinearRegression, FoldsAPCAModelIntoItsWeights) {
  ScratchDir dir;
  const MatF mean = Rows({{1, 2, 3}});
  const MatF eigenvectors = Rows({{0.6f, 0.8f, 0}, {0, 0, 1}});
  WriteRecords(dir / "pca.bin", mean, eigenvectors);
  // On the two components: out0 = 2 c0 - c1 + 1, out1 = c1.
  WriteRecords(dir / "lr.bin", Rows({{1, 0}}), Rows({{2, 0}, {-1, 1}}));

  LinearRegression folded(dir / "lr.bin", dir / "pca.bin");
  folded.SetIONames(Json(kDefaultIO));
  auto pca = MakeMapper("PCAProjection", R"({"nb_components": 2})", R"({"input": "in",
                        "output": "pca"})");
  pca->Load(dir / "pca.bin");
  auto regression = MakeMapper("LinearRegression", "{}", R"({"input": "pca", "output": "out"})");
  regression->Load(dir / "lr.bin");

  const MatF rows = Rows({{1, 2, 3}, {4, 6, 0}, {-2, 0.5f, 7}});
  TimeSeries chained = RowSeries(rows);
  pca->Apply(chained);
  regression->Apply(chained);
  // (4, 6, 0): centred (3, 4, -3), components (5, -3), outputs (14, -3).
  ExpectSameRows(BatchRows(folded, RowSeries(rows)).row(1), Rows({{14, -3}}), 1e-5f);
  ExpectSameRows(BatchRows(folded, RowSeries(rows)), chained(kOut), 1e-5f);

  WriteRecords(dir / "lr3.bin", Rows({{1}}), Rows({{1}, {1}, {1}}));
  EXPECT_THROW(LinearRegression(dir / "lr3.bin", dir / "pca.bin"), RuntimeError);
  EXPECT_ERROR(LinearRegression(dir / "lr.bin", dir / "missing.bin"), FileError,
               "Unable to PCA file for loading: " + (dir / "missing.bin").string());
}

// The product is taken row by row, in double: it must give the matrix library's general product to
// the bit, for output counts on and off the vector width, several rows and rows taken out of a
// wider matrix (not continuous in memory).
TEST(LinearRegression, AppliesModelsOfEveryShapeAsTheGeneralProduct) {
  ScratchDir dir;
  cv::RNG rng(7);
  const std::pair<int, int> shapes[] = {{1, 1}, {9, 3}, {37, 5}, {100, 8}, {2754, 68}};
  for (const auto& [d, o] : shapes) {
    SCOPED_TRACE(std::to_string(d) + " x " + std::to_string(o));
    MatF weights(d, o);
    MatF bias(1, o);
    rng.fill(weights, cv::RNG::UNIFORM, -1, 1);
    rng.fill(bias, cv::RNG::UNIFORM, -10, 10);
    WriteRecords(dir / "lr.bin", bias, weights);
    LinearRegression regression(PTree{});
    regression.Load(dir / "lr.bin");
    MatF wide(3, d + 2);
    rng.fill(wide, cv::RNG::UNIFORM, 0, 4);
    const MatF rows = wide.colRange(1, d + 1);
    MatF expected;
    cv::gemm(rows, weights, 1, cv::repeat(bias, rows.rows, 1), 1, expected);
    const MatF out = regression.ProcessSequence(rows);
    ASSERT_EQ(out.size(), expected.size());
    EXPECT_EQ(cv::norm(out, expected, cv::NORM_INF), 0);
  }
}

TEST(LinearRegression, RefusesModelsOfMismatchedShapes) {
  ScratchDir dir;
  WriteRecords(dir / "good.bin", Rows({{1}}), Rows({{2}}));
  const std::pair<const char*, std::pair<MatF, MatF>> bad_models[] = {
      {"wider weights", {Rows({{1}}), Rows({{2, 2}})}},
      {"two bias rows", {Rows({{1}, {1}}), Rows({{2}})}},
      {"no weights", {Rows({{1}}), MatF()}},
      {"nothing", {MatF(), MatF()}},
  };
  for (const auto& [name, model] : bad_models) {
    auto regression = MakeMapper("LinearRegression", "{}");
    regression->Load(dir / "good.bin");
    WriteRecords(dir / "bad.bin", model.first, model.second);
    EXPECT_THROW(regression->Load(dir / "bad.bin"), RuntimeError) << name;
    EXPECT_EQ(Values(BatchRows(*regression, RowSeries(Rows({{3}})))), (VecF{7})) << name;
  }
  auto regression = MakeMapper("LinearRegression", "{}");
  regression->Load(dir / "good.bin");
  EXPECT_THROW(BatchRows(*regression, RowSeries(Rows({{3, 1}}))), cv::Exception);

  ListTimeSeries list;
  list.list_time_series_.push_back(
      MakeSeries({0, 40}, {{"x", Rows({{1}, {2}})}, {"y", Rows({{1}, {2}})}}));
  Mask mask(&list);
  LinearRegression untrained(PTree{});
  EXPECT_THROW(untrained.Train(mask, {}), RuntimeError);
  mask.SwitchOff(0);
  EXPECT_THROW(untrained.Train(mask, {Json(R"({"input": "x", "label": "y"})")}), RuntimeError);
}

}  // namespace
}  // namespace tavlix::testing
