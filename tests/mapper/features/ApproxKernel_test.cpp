/*
 * Tests a kernel map that turns a row into its kernel values against a set of landmark rows and
 * multiplies them by a projection matrix. Small hand-written model files check the arithmetic, the
 * file layout, the refusal of misshapen models and the sharing of one cached model between paths
 * and clones. The training tests pick landmarks from masked data and compare predictions before
 * and after saving and loading. Models are cached by path, so a test that needs a different model
 * under a path already loaded must write another file.
 */
#include "mapper/features/ApproxKernel.h"

#include <cmath>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/filesystem/exception.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>

#include "core/sampling/Mask.h"
#include "support/archive_bytes.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/masked_dataset.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "support/trained_mapper.h"

namespace tavlix::testing {
namespace {

// The configuration asks for one component, but Load takes the number from the file: callers below
// see 2 and 5.
std::shared_ptr<ApproxKernel> LoadedKernel(const BoostPath& path) {
  auto kernel = MakeMapper<ApproxKernel>(R"({"gamma": 1, "nb_comp": 1})");
  kernel->Load(path);
  return kernel;
}

class ApproxKernelTest : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(ApproxKernelTest, MapsRowsThroughTheLandmarksAndTheProjection) {
  const MatF landmarks = Rows({{0, 0}, {1, 0}});
  // With gamma 1 a kernel value is exp(-squared distance). The sample (1, 1) lies at 2 from the
  // landmark (0, 0) and at 1 from (1, 0), which gives e2 and e1; the sample (0, 0) gives 1 and e1.
  const float e1 = std::exp(-1.0f);
  const float e2 = std::exp(-2.0f);
  const MatF samples = Rows({{0, 0}, {1, 1}});
  // The first projection is the identity and shows the bare kernel values. The second shows the
  // order of the product, row times projection: 1 and e1 become 1 * 1 + e1 * 3 and 1 * 2 + e1 * 4.
  // A transposed projection would give other numbers.
  const std::pair<MatF, MatF> cases[] = {
      {Rows({{1, 0}, {0, 1}}), Rows({{1, e1}, {e2, e1}})},
      {Rows({{1, 2}, {3, 4}}), Rows({{1 + 3 * e1, 2 + 4 * e1}, {e2 + 3 * e1, 2 * e2 + 4 * e1}})},
  };
  int file = 0;  // one file per case: a path once read keeps its model
  for (const auto& [projection, expected] : cases) {
    const BoostPath path = dir_ / ("kernel" + std::to_string(++file) + ".bin");
    WriteRecords(path, 1.0, landmarks, projection);
    auto kernel = LoadedKernel(path);
    EXPECT_EQ(kernel->nb_comp(), 2);
    // The batch and the frame-by-frame path must both reach the same rows.
    ExpectSameRows(BatchRows(*kernel, RowSeries(samples)), expected, 1e-6f);
    ExpectSameRows(FrameRows(*kernel, RowSeries(samples), {kIn}), expected, 1e-6f);
  }
}

// gamma is 8 raw bytes, then the landmarks, then the projection; saving writes back what was read.
TEST_F(ApproxKernelTest, ModelFileHoldsGammaLandmarksAndProjection) {
  WriteRecords(dir_ / "kernel.bin", 1.0, Rows({{0, 0}, {1, 0}}), Rows({{1, 0}, {0, 1}}));
  const std::string bytes = ReadBytes(dir_ / "kernel.bin");
  // 1.0 as an IEEE double is 3FF0000000000000, stored here with the lowest byte first, right
  // behind the archive header.
  EXPECT_EQ(ToHex(bytes.substr(kArchiveHeaderSize, 8)), "00 00 00 00 00 00 F0 3F");
  LoadedKernel(dir_ / "kernel.bin")->Save(dir_ / "again.bin");
  EXPECT_EQ(ReadBytes(dir_ / "again.bin"), bytes);
}

TEST_F(ApproxKernelTest, RefusesSamplesOfAnotherWidth) {
  WriteRecords(dir_ / "kernel.bin", 1.0, Rows({{0, 0}, {1, 0}}), Rows({{1, 0}, {0, 1}}));
  auto kernel = LoadedKernel(dir_ / "kernel.bin");
  // The width is checked when samples arrive, since the landmarks fix it and the configuration
  // says nothing about it.
  EXPECT_ERROR(kernel->ProcessSequence(Rows({{0, 0, 0}})), RuntimeError,
               "ApproxKernel: samples of 3 values against landmarks of 2");
  auto untrained = MakeMapper<ApproxKernel>(R"({"gamma": 1, "nb_comp": 1})");
  // A mapper neither trained nor loaded has no landmarks to compare with, and must throw instead
  // of returning an empty result.
  EXPECT_THROW(untrained->ProcessSequence(Rows({{0, 0}})), RuntimeError);
}

TEST_F(ApproxKernelTest, RefusesModelsOfTheWrongShapeAndKeepsNoEntryForThem) {
  // In turn: no landmarks at all, a projection of 2 x 3, a square one of 3 x 3 for two landmarks,
  // and landmarks without a projection.
  const std::pair<MatF, MatF> bad[] = {
      {MatF(), MatF()},
      {Rows({{0, 0}, {1, 0}}), Rows({{1, 0, 0}, {0, 1, 0}})},
      {Rows({{0, 0}, {1, 0}}), MatF::eye(3, 3)},
      {Rows({{0, 0}, {1, 0}}), MatF()},
  };
  // The cache is static and may already hold models from other tests, so the count is compared
  // with its value at the start and not with zero.
  const auto entries = ApproxKernel::cached_models_.size();
  for (const auto& [landmarks, projection] : bad) {
    // Each round overwrites the same path. An entry kept for a refused model would be found again
    // in the next round and would also hide the repaired file below.
    WriteRecords(dir_ / "bad.bin", 1.0, landmarks, projection);
    EXPECT_THROW(LoadedKernel(dir_ / "bad.bin"), RuntimeError)
        << landmarks.size() << " " << projection.size();
  }
  EXPECT_EQ(ApproxKernel::cached_models_.size(), entries);
  // Repaired, the file loads.
  WriteRecords(dir_ / "bad.bin", 1.0, Rows({{0, 0}, {1, 0}}), Rows({{1, 0}, {0, 1}}));
  EXPECT_EQ(LoadedKernel(dir_ / "bad.bin")->nb_comp(), 2);

  // A file that does not exist is reported by the file system library, not as the RuntimeError of
  // a bad model.
  EXPECT_THROW(LoadedKernel(dir_ / "none.bin"), boost::filesystem::filesystem_error);
}

TEST_F(ApproxKernelTest, SharesOneEntryBetweenSpellingsOfAPath) {
  boost::filesystem::create_directories(dir_ / "sub");
  WriteRecords(dir_ / "kernel.bin", 1.0, Rows({{0, 0}, {1, 0}}), Rows({{1, 0}, {0, 1}}));
  auto first = LoadedKernel(dir_ / "kernel.bin");
  auto second = LoadedKernel(dir_ / "sub" / ".." / "kernel.bin");
  // Equal data pointers show that both mappers use one buffer; equal values would also pass with
  // two copies.
  EXPECT_EQ(first->landmarks().data, second->landmarks().data);
  auto copy = std::dynamic_pointer_cast<ApproxKernel>(first->CloneShared());
  EXPECT_EQ(copy->projection().data, first->projection().data);
}

TEST(ApproxKernel, RefusesBadConfigurations) {
  // A missing key and a value of the wrong type surface as property tree errors, while a number
  // out of range or an unknown key is a ConfigurationError. "uniform" is such an unknown key: the
  // accepted one is "uniform_sampling".
  EXPECT_THROW(MakeMapper<ApproxKernel>(R"({"nb_comp": 3})"), boost::property_tree::ptree_bad_path);
  EXPECT_THROW(MakeMapper<ApproxKernel>(R"({"gamma": 1})"), boost::property_tree::ptree_bad_path);
  EXPECT_THROW(MakeMapper<ApproxKernel>(R"({"gamma": 1, "nb_comp": "many"})"),
               boost::property_tree::ptree_bad_data);
  EXPECT_ERROR(MakeMapper<ApproxKernel>(R"({"gamma": 1, "nb_comp": 0})"), ConfigurationError,
               "ApproxKernel: nb_comp must be at least 1, not 0");
  EXPECT_ERROR(MakeMapper<ApproxKernel>(R"({"gamma": 1, "nb_comp": 3, "uniform": 1, "seed": 2})"),
               ConfigurationError, "Unexpected key(s): uniform,seed");
}

TEST(ApproxKernel, ChoosesTheLandmarkSamples) {
  struct Case {
    int n;
    int m;
    bool uniform;
    // In ascending order. A random choice is the first m of the shuffled indexes, sorted: 0 1 3 2
    // 6 5 becomes 0 1 2 3 5 6.
    VecI chosen;
  };
  // Uniform choices step by n / m rounded up: 10 / 4 gives a step of 3 and four indexes, 10 / 6 a
  // step of 2 and only five.
  const Case cases[] = {
      {10, 4, true, {0, 3, 6, 9}},
      {10, 6, true, {0, 2, 4, 6, 8}},  // fewer than asked: those are kept
      {3, 5, true, {0, 1, 2}},
      {5, 5, true, {0, 1, 2, 3, 4}},
      {5, 5, false, {0, 1, 2, 3, 4}},
      // cv::RNG(32) shuffles 0..9 into 0 1 3 2 6 5 7 4 8 9.
      {10, 4, false, {0, 1, 2, 3}},
      {10, 6, false, {0, 1, 2, 3, 5, 6}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ApproxKernel::ChooseLandmarks(c.n, c.m, c.uniform), c.chosen)
        << c.n << " " << c.m << " " << c.uniform;
  }
  // Only the random choice insists on enough samples; the same 3 and 5 with uniform sampling gave
  // all three above. With no samples at all the uniform choice fails too.
  EXPECT_ERROR(ApproxKernel::ChooseLandmarks(3, 5, false), RuntimeError,
               "Numbes of samples available 3 less than number of components requested 5");
  EXPECT_ERROR(ApproxKernel::ChooseLandmarks(0, 2, true), RuntimeError,
               "ApproxKernel: no training samples");
}

// Twelve points of a grid with spacing 1.5 as "x", the same shifted by (0.75, 0.75) as "y"; the
// mask keeps frames 0, 1, 3, 4 of the first sequence and 0, 1, 3, 4 (rows 6, 7, 9, 10) of the
// second.
class ApproxKernelTraining : public ::testing::Test {
 protected:
  // Point i stands at column i % 4 and row i / 4: point 6 is (3, 1.5) before the shift.
  static MatF Grid(float shift) {
    MatF points(12, 2);
    for (int row = 0; row < 3; ++row) {
      for (int column = 0; column < 4; ++column) {
        points(4 * row + column, 0) = 1.5f * static_cast<float>(column) + shift;
        points(4 * row + column, 1) = 1.5f * static_cast<float>(row) + shift;
      }
    }
    return points;
  }

  static constexpr char kRecord[] =
      R"({"type": "ApproxKernel", "params": {"gamma": 0.5, "nb_comp": 4, "uniform_sampling": true},
          "io": {"input": "x", "output": "out"}})";
  // The order of the entries is the order of the samples, and so decides which rows become
  // landmarks.
  const VecPTree train_ = {Json(R"({"input": "x"})"), Json(R"({"input": "y"})")};

  MaskedDataset data_{Grid(0), Grid(0.75f), MatF(12, 2, 100.0f)};
  ScratchDir dir_;
};

// The 16 samples are the 8 active rows of "x", then those of "y"; every fourth becomes a landmark.
// The map is then exact on the landmarks: the products of their maps are their kernel values.
TEST_F(ApproxKernelTraining, ChoosesLandmarksAcrossEntriesAndSequences) {
  auto kernel = MakeMapper<ApproxKernel>(R"({"gamma": 0.5, "nb_comp": 4, "uniform_sampling": 1})");
  kernel->Train(data_.mask, train_);
  // Samples 0, 4, 8 and 12 are taken. Sample 4 is the first active row of the second sequence, row
  // 6 of "x", which is (3, 1.5); samples 8 and 12 are rows 0 and 6 of "y", shifted by 0.75.
  const MatF expected = Rows({{0, 0}, {3, 1.5f}, {0.75f, 0.75f}, {3.75f, 2.25f}});
  EXPECT_EQ(Values(kernel->landmarks()), Values(expected));

  const MatF mapped = kernel->ProcessSequence(expected);
  for (int i = 0; i < 4; ++i) {
    for (int j = 0; j < 4; ++j) {
      // For landmarks 0 and 2 the squared distance is 0.75 * 0.75 * 2 = 1.125, so the product of
      // their maps should be near exp(-0.5625), about 0.57.
      const double distance = cv::norm(expected.row(i), expected.row(j), cv::NORM_L2SQR);
      EXPECT_NEAR(mapped.row(i).dot(mapped.row(j)), std::exp(-0.5 * distance), 1e-3) << i << j;
    }
  }
}

TEST_F(ApproxKernelTraining, GoesThroughTrainingSavingAndLoadingToTheSamePredictions) {
  TrainedPair pair = TrainSaveAndLoad(kRecord, data_.mask, train_, dir_ / "kernel.bin");
  const MatF probes = Rows({{0, 0}, {1, 2}, {4, 0.5f}, {-1, 3}});
  const TimeSeries probe = RowSeries(probes, MaskedDataset::kSamples);
  const MatF expected = BatchRows(*pair.trained, probe);
  // cv::Size is width by height: four components for each of the four probes.
  ASSERT_EQ(expected.size(), cv::Size(4, 4));
  // The tolerance is 0, so the file must keep the model's values exactly, and the batch, frame and
  // clone paths must agree to the last bit.
  ExpectSameRows(BatchRows(*pair.loaded, probe), expected, 0);
  ExpectSameRows(FrameRows(*pair.loaded, probe, {MaskedDataset::kSamples}), expected, 0);
  ExpectSameRows(FrameRows(*pair.loaded->CloneShared(), probe, {MaskedDataset::kSamples}), expected,
                 0);
}

// Ten samples and six components: every second sample, five landmarks, five outputs.
TEST_F(ApproxKernelTraining, UniformSamplingKeepsTheFewerLandmarksItFinds) {
  ListTimeSeries list;
  list.list_time_series_.push_back(RowSeries(Grid(0).rowRange(0, 10), "x"));
  Mask all(&list);
  auto kernel =
      MakeMapper<ApproxKernel>(R"({"gamma": 0.5, "nb_comp": 6, "uniform_sampling": true})");
  kernel->Train(all, {Json(R"({"input": "x"})")});
  // Rows 0, 2, 4, 6 and 8 of the grid.
  EXPECT_EQ(Values(kernel->landmarks()),
            Values(Rows({{0, 0}, {3, 0}, {0, 1.5f}, {3, 1.5f}, {0, 3}})));
  EXPECT_EQ(kernel->projection().size(), cv::Size(5, 5));
  kernel->Save(dir_ / "kernel.bin");
  auto loaded = LoadedKernel(dir_ / "kernel.bin");
  // The saved model says five, neither the six asked for in training nor the one in LoadedKernel's
  // configuration.
  EXPECT_EQ(loaded->nb_comp(), 5);
  EXPECT_EQ(loaded->ProcessSequence(Rows({{1, 1}})).size(), cv::Size(5, 1));
}

// Four samples and four components: all are landmarks, two of them three values wide.
TEST_F(ApproxKernelTraining, RefusesLandmarksOfDifferentWidths) {
  ListTimeSeries list;
  list.list_time_series_.push_back(RowSeries(Grid(0).rowRange(0, 2), "x"));
  // A second feature on the same two frames, so that both entries find samples and only their
  // widths differ.
  list.list_time_series_[0].SetFeature("w", MatF(2, 3, 0.0f), Indexes());
  Mask all(&list);
  auto kernel = MakeMapper<ApproxKernel>(R"({"gamma": 0.5, "nb_comp": 4})");
  EXPECT_ERROR(kernel->Train(all, {Json(R"({"input": "x"})"), Json(R"({"input": "w"})")}),
               RuntimeError, "ApproxKernel: training samples of 3 values after samples of 2");
}

// Training must give the loaded mapper matrices of its own. Shapes are kept equal on purpose:
// OpenCV reuses a buffer whose size and type already fit, so writing results into the shared
// matrices would change the cached model without any reallocation to hide it.
TEST_F(ApproxKernelTraining, TrainingALoadedMapperLeavesTheCachedModelAlone) {
  auto trained = MakeMapper<ApproxKernel>(R"({"gamma": 0.5, "nb_comp": 4, "uniform_sampling": 1})");
  trained->Train(data_.mask, train_);
  trained->Save(dir_ / "kernel.bin");
  auto loaded = LoadedKernel(dir_ / "kernel.bin");
  // The same shapes from other samples: "y" first.
  loaded->Train(data_.mask, {Json(R"({"input": "y"})"), Json(R"({"input": "x"})")});
  EXPECT_NE(Values(loaded->landmarks()), Values(trained->landmarks()));

  // Loads from the path already read, so it would show any change made to the shared model.
  auto later = LoadedKernel(dir_ / "kernel.bin");
  EXPECT_EQ(Values(later->landmarks()), Values(trained->landmarks()));
  EXPECT_EQ(Values(later->projection()), Values(trained->projection()));
}

}  // namespace
}  // namespace tavlix::testing
