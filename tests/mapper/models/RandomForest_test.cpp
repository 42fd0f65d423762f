#include "mapper/models/RandomForest.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/exceptions.hpp>

#include "core/series/RTTimeSeries.h"
#include "ml/forest_fixtures.h"
#include "ml/rtrees_serialization.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/masked_dataset.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "support/trained_mapper.h"
#include "utils/portable_binary_archive.h"

namespace tavlix::testing {
namespace {

constexpr char kParams[] = R"({"max_depth": 4, "max_trees": 20, "min_sample": 5})";
constexpr char kRecord[] =
    R"({"type": "RandomForest", "params": {"max_depth": 4, "max_trees": 20, "min_sample": 5},
        "io": {"input": "x", "output": "out"}})";

// The reference set's training rows, labels -1 and 1.
ForestSet TrainingRows() { return LoadForestSet("train"); }
// Twenty of its test rows.
MatF Probes() { return MatF(LoadForestSet("test").samples.rowRange(0, 20)); }

// A forest trained on the reference rows from generator state `state`, saved at `path`; its
// outputs on Probes().
MatF SaveForest(const BoostPath& path, std::uint64_t state) {
  const ForestSet data = TrainingRows();
  auto forest = MakeMapper<RandomForest>(kParams);
  cv::theRNG().state = state;
  forest->Train(data.samples, data.labels);
  forest->Save(path);
  return forest->ProcessSequence(Probes());
}

TEST(RandomForest, ReadsItsConfiguration) {
  auto forest = MakeMapper<RandomForest>(
      R"({"max_depth": 7, "max_trees": 100, "min_sample": 3, "n_active_vars": 2})");
  const CvRTParams& p = forest->params();
  EXPECT_EQ(p.max_depth, 7);
  EXPECT_EQ(p.term_crit.max_iter, 100);
  EXPECT_EQ(p.min_sample_count, 3);
  EXPECT_EQ(p.nactive_vars, 2);
  EXPECT_EQ(p.term_crit.type, CvTermCriteria::ITER | CvTermCriteria::EPS);
  EXPECT_EQ(p.term_crit.epsilon, 0.009999999776482582);
  EXPECT_EQ(p.cv_folds, 0);
  EXPECT_FALSE(p.use_surrogates);
  EXPECT_FALSE(p.calc_var_importance);
  EXPECT_TRUE(p.priors.empty());

  EXPECT_EQ(MakeMapper<RandomForest>(
                R"({"max_depth": 7, "max_trees": 100, "min_sample": 3, "n_active_vars": "all"})")
                ->params()
                .nactive_vars,
            0);
  EXPECT_THROW(MakeMapper<RandomForest>(R"({"max_depth": 7, "max_trees": 100})"),
               boost::property_tree::ptree_bad_path);
  EXPECT_THROW(
      MakeMapper<RandomForest>(R"({"max_depth": "deep", "max_trees": 9, "min_sample": 3})"),
      boost::property_tree::ptree_bad_data);
  EXPECT_ERROR(MakeMapper<RandomForest>(
                   R"({"max_depth": 7, "max_trees": 100, "min_sample": 3, "trees": 5})"),
               ConfigurationError, "Unexpected key(s) found in RandomForest initialization: trees");
}

// Each output is the share of the trees whose leaf for the row has class index 1, counted here
// tree by tree.
TEST(RandomForest, OutputsTheShareOfTreesVotingForTheLargerLabel) {
  const ForestSet data = TrainingRows();
  auto forest = MakeMapper<RandomForest>(R"({"max_depth": 6, "max_trees": 50, "min_sample": 5})");
  cv::theRNG().state = 3;
  forest->Train(data.samples, data.labels);
  const QmRTrees& model = *forest->model();
  ASSERT_GT(model.get_tree_count(), 0);
  EXPECT_LE(model.get_tree_count(), 50);

  const MatF probes = Probes();
  const MatF shares = forest->ProcessSequence(probes);
  ASSERT_EQ(shares.size(), cv::Size(1, probes.rows));
  int mixed = 0;
  for (int r = 0; r < probes.rows; ++r) {
    int votes = 0;
    for (int t = 0; t < model.get_tree_count(); ++t) {
      votes += model.get_tree(t)->predict(probes.row(r))->class_idx == 1 ? 1 : 0;
    }
    EXPECT_FLOAT_EQ(shares(r), static_cast<float>(votes) / model.get_tree_count()) << r;
    mixed += votes > 0 && votes < model.get_tree_count() ? 1 : 0;
  }
  EXPECT_GT(mixed, 0);  // some rows split the trees, so the share is no plain vote

  // The reference's bound for one run of these settings: a share above one half means label 1.
  const ForestSet test = LoadForestSet("test");
  const MatF all = forest->ProcessSequence(test.samples);
  int right = 0;
  for (int r = 0; r < all.rows; ++r) right += (all(r) > 0.5f) == (test.labels.at<float>(r) > 0);
  EXPECT_GE(right, 0.84 * all.rows);
}

// The old library's three-tree forest of tests/data/ml/forest_nodes.csv, grown through the mapper
// with its fixed criteria: the shares of the first six test rows are those recorded.
TEST(RandomForest, MatchesTheReferenceForest) {
  const ForestSet data = TrainingRows();
  auto forest = MakeMapper<RandomForest>(R"({"max_depth": 3, "max_trees": 3, "min_sample": 10})");
  cv::theRNG().state = 1;
  forest->Train(data.samples, data.labels);
  const MatF shares = forest->ProcessSequence(Probes().rowRange(0, 6));
  EXPECT_EQ(Values(shares), (VecF{0, 2.0f / 3, 1.0f / 3, 1.0f / 3, 2.0f / 3, 0}));
}

TEST(RandomForest, AForestOfThreeClassesFailsOnTheFirstFrame) {
  ForestSet data = TrainingRows();
  for (int r = 0; r < data.labels.rows; r += 3) data.labels.at<float>(r) = 5;
  auto forest = MakeMapper<RandomForest>(kParams);
  forest->Train(data.samples, data.labels);
  RTTimeSeries series(kRTCapacity);
  try {
    Step(*forest, series, 0, {{kIn, Probes().row(0)}});
    ADD_FAILURE() << "no error";
  } catch (const cv::Exception& error) {
    EXPECT_EQ(error.err, "This function works for binary classification problems only...");
    EXPECT_EQ(error.code, cv::Error::StsBadArg);
  }
}

class RandomForestFiles : public ::testing::Test {
 protected:
  ScratchDir dir_;
};

TEST_F(RandomForestFiles, GoesThroughTrainingSavingAndLoadingToTheSamePredictions) {
  const ForestSet data = TrainingRows();
  const MatF labels = data.labels;
  MaskedDataset masked(data.samples, labels, -labels);
  cv::theRNG().state = 5;
  TrainedPair pair = TrainSaveAndLoad(kRecord, masked.mask,
                                      {Json(R"({"input": "x", "label": "y"})")}, dir_ / "rf.bin");

  // What the mask selects, trained directly from the same generator state.
  auto direct = MakeMapper<RandomForest>(kParams);
  cv::theRNG().state = 5;
  direct->Train(masked.active_samples, masked.active_labels);
  const MatF expected = direct->ProcessSequence(Probes());
  const TimeSeries probe = RowSeries(Probes(), MaskedDataset::kSamples);
  ExpectSameRows(BatchRows(*pair.trained, probe), expected, 0);
  ExpectSameRows(BatchRows(*pair.loaded, probe), expected, 0);
  ExpectSameRows(FrameRows(*pair.loaded, probe, {MaskedDataset::kSamples}), expected, 0);
  ExpectSameRows(FrameRows(*pair.loaded->CloneShared(), probe, {MaskedDataset::kSamples}), expected,
                 0);

  // Trained on every frame, the wrong labels included, the forest differs.
  auto unmasked = MakeMapper<RandomForest>(kParams);
  cv::theRNG().state = 5;
  unmasked->Train(data.samples, masked.all_labels);
  EXPECT_NE(Values(unmasked->ProcessSequence(Probes())), Values(expected));
}

// A model file may hold a forest grown over a categorical variable with missing values and
// surrogates: the mapper gives its shares, a category training never saw included.
TEST_F(RandomForestFiles, ReadsAForestOverACategoricalVariable) {
  ForestSet data = TrainingRows();
  MatF probes = Probes();
  // Variable 0 becomes one of a few categories.
  for (cv::Mat* rows : {&data.samples, static_cast<cv::Mat*>(&probes)}) {
    for (int r = 0; r < rows->rows; ++r) {
      rows->at<float>(r, 0) = std::floor(rows->at<float>(r, 0) / 25.f);
    }
  }
  probes(0, 0) = 99;
  cv::Mat var_type = cv::Mat::zeros(1, 7, CV_8U);
  var_type.at<uchar>(0) = CV_VAR_CATEGORICAL;
  var_type.at<uchar>(6) = CV_VAR_CATEGORICAL;
  cv::Mat missing = cv::Mat::zeros(data.samples.size(), CV_8U);
  for (int r = 0; r < missing.rows; r += 7) missing.at<uchar>(r, r % 6) = 1;
  CvRTParams params = ReferenceParams(4, 5, 10);
  params.use_surrogates = true;
  QmRTrees forest;
  cv::theRNG().state = 11;
  ASSERT_TRUE(
      forest.train(data.samples, CV_ROW_SAMPLE, data.labels, {}, {}, var_type, missing, params));
  {
    std::ofstream file((dir_ / "categorical.bin").string(), std::ios::binary);
    portable_binary_oarchive archive(file);
    archive << forest;
  }
  auto mapper = MakeMapper<RandomForest>(kParams);
  mapper->Load(dir_ / "categorical.bin");
  const MatF shares = mapper->ProcessSequence(probes);
  for (int r = 0; r < probes.rows; ++r) {
    EXPECT_EQ(shares(r), forest.predict_prob(probes.row(r))) << "row " << r;
  }
}

TEST_F(RandomForestFiles, LoadsEachFileOnceAndSharesTheForest) {
  boost::filesystem::create_directories(dir_ / "sub");
  SaveForest(dir_ / "rf.bin", 7);
  const auto entries = RandomForest::cached_models_.size();
  auto first = MakeMapper<RandomForest>(kParams);
  auto second = MakeMapper<RandomForest>(kParams);
  first->Load(dir_ / "rf.bin");
  second->Load(dir_ / "sub" / ".." / "rf.bin");
  EXPECT_EQ(first->model(), second->model());
  EXPECT_EQ(std::dynamic_pointer_cast<RandomForest>(first->CloneShared())->model(), first->model());
  EXPECT_EQ(RandomForest::cached_models_.size(), entries + 1);

  EXPECT_ERROR(first->Load(dir_ / "none.bin"), RuntimeError,
               "Model file does not exist: " + (dir_ / "none.bin").string());
}

// The fault this guards against: training a loaded mapper regrew the cached forest in place, so
// every later load of the file got the new forest.
TEST_F(RandomForestFiles, TrainingALoadedMapperLeavesTheCachedForestAlone) {
  const MatF saved = SaveForest(dir_ / "rf.bin", 8);
  auto loaded = MakeMapper<RandomForest>(kParams);
  loaded->Load(dir_ / "rf.bin");
  const auto cached = loaded->model();

  ForestSet swapped = TrainingRows();
  swapped.labels = -swapped.labels;
  loaded->Train(swapped.samples, swapped.labels);
  EXPECT_NE(loaded->model(), cached);

  auto later = MakeMapper<RandomForest>(kParams);
  later->Load(dir_ / "rf.bin");
  EXPECT_EQ(later->model(), cached);
  EXPECT_EQ(Values(later->ProcessSequence(Probes())), Values(saved));
}

TEST_F(RandomForestFiles, AFailedReadIsRetriedOnTheNextLoad) {
  const MatF saved = SaveForest(dir_ / "rf.bin", 9);
  const std::string bytes = ReadBytes(dir_ / "rf.bin");
  WriteBytes(dir_ / "rf.bin", bytes.substr(0, bytes.size() / 2));

  auto forest = MakeMapper<RandomForest>(kParams);
  const auto entries = RandomForest::cached_models_.size();
  EXPECT_THROW(forest->Load(dir_ / "rf.bin"), std::exception);
  EXPECT_EQ(RandomForest::cached_models_.size(), entries);

  WriteBytes(dir_ / "rf.bin", bytes);
  forest->Load(dir_ / "rf.bin");
  EXPECT_EQ(Values(forest->ProcessSequence(Probes())), Values(saved));
}

}  // namespace
}  // namespace tavlix::testing
