/*
 * Trains SVM mappers on small synthetic clusters or reference data, then compares their scores
 * with fixed numbers, with the wrapped model's own predictions or with a second mapper. Clusters
 * makes the training rows, Segment and kCentres the probes, and Values flattens results for exact
 * comparison. The file tests save a model, load it through other mappers and compare outputs on
 * the same probes. They also watch ClassifierSVM::cached_models_, a static cache that outlives a
 * single test, so its size is compared with a count taken earlier in the same test.
 */
#include "mapper/models/ClassifierSVM.h"

#include <map>
#include <memory>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/property_tree/exceptions.hpp>

#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/masked_dataset.h"
#include "support/registry_testing.h"
#include "support/scratch_dir.h"
#include "support/trained_mapper.h"

namespace tavlix::testing {
namespace {

// Row i of `labels` belongs to row i of `samples`; both grow by one row at a time, which keeps
// them in step.
struct Labelled {
  MatF samples;
  MatF labels;
};

// Class c of `labels` (c = 0, 1, 2) scattered around 2 e_c in three dimensions, the classes
// taking turns row by row.
Labelled Clusters(const VecF& labels, int per_class, int seed) {
  // The fixed seed repeats the same scatter on each run, so thresholds and exact comparisons stay
  // stable.
  cv::RNG rng(seed);
  Labelled data;
  for (int i = 0; i < per_class * static_cast<int>(labels.size()); ++i) {
    // With three labels, rows 0, 1, 2, 3 get classes 0, 1, 2, 0. A test that edits one row relies
    // on this order to know its class.
    const int c = i % static_cast<int>(labels.size());
    MatF row(1, 3);
    for (int k = 0; k < 3; ++k) {
      // Two centres lie about 2.83 apart, some seven times the deviation of 0.4, so the classes
      // hardly overlap and a small C still separates them.
      row(k) = (k == c ? 2.0f : 0.0f) + static_cast<float>(rng.gaussian(0.4));
    }
    data.samples.push_back(row);
    data.labels.push_back(labels[c]);
  }
  return data;
}

// Points from 2 e_0 to 2 e_1 in eleven steps.
MatF Segment() {
  // Step 0 is (2, 0, 0), step 5 is (1, 1, 0) and step 10 is (0, 2, 0). The two ends are the
  // centres of the first two classes, and the steps between them cross the decision boundary.
  MatF probes(11, 3, 0.0f);
  for (int t = 0; t <= 10; ++t) {
    probes(t, 0) = 2.0f * (10 - t) / 10;
    probes(t, 1) = 2.0f * t / 10;
  }
  return probes;
}

// Row r is the centre of class r in Clusters without the noise, so correct votes come out in the
// order of the labels given there.
const MatF kCentres = Rows({{2, 0, 0}, {0, 2, 0}, {0, 0, 2}});

TEST(ClassifierSVM, ReadsTheRealParametersAsFloats) {
  auto svm = MakeMapper<ClassifierSVM>("{}");
  const CvSVMParams& p = svm->params();
  EXPECT_EQ(svm->num_classes(), 2);
  EXPECT_EQ(p.svm_type, QmSVM::C_SVC);
  EXPECT_EQ(p.kernel_type, QmSVM::LINEAR);
  // 0.1 goes through a float before it is widened to double, which leaves 0.10000000149011612.
  // Parsing straight to double would give a slightly different C and fail this exact comparison.
  EXPECT_EQ(p.C, 0.10000000149011612);
  EXPECT_EQ(p.p, 0.009999999776482582);
  EXPECT_EQ(p.degree, 1.0);
  EXPECT_EQ(p.gamma, 1.0);
  EXPECT_EQ(p.coef0, 1.0);
  EXPECT_EQ(p.nu, 1.0);
  EXPECT_TRUE(p.class_weights.empty());
  // The type names the iteration limit alone; the epsilon checked below is merely stored beside
  // it.
  EXPECT_EQ(p.term_crit.type, CvTermCriteria::ITER);
  EXPECT_EQ(p.term_crit.max_iter, 50000);
  EXPECT_EQ(p.term_crit.epsilon, 0.009999999776482582);

  // A value that does not convert takes the default; "check_labels" changes nothing.
  svm = MakeMapper<ClassifierSVM>(
      R"({"C": 0.3, "gamma": "wide", "svm_type": 101, "kernel_type": 2, "check_labels": false})");
  EXPECT_EQ(svm->params().C, 0.30000001192092896);
  EXPECT_EQ(svm->params().gamma, 1.0);
  EXPECT_EQ(svm->params().svm_type, QmSVM::NU_SVC);
  EXPECT_EQ(svm->params().kernel_type, QmSVM::RBF);
}

TEST(ClassifierSVM, RefusesBadConfigurations) {
  // Unknown keys are gathered into one message, and the valid "C" is left out of it.
  EXPECT_ERROR(MakeMapper<ClassifierSVM>(R"({"C": 1, "cost": 2, "degre": 3})"), ConfigurationError,
               "Unexpected key(s) found in ClassifierSVM initialization: cost,degre");
  // More than two classes make "class_ids" mandatory. Its absence surfaces as the property tree's
  // own exception, not as a ConfigurationError.
  EXPECT_THROW(MakeMapper<ClassifierSVM>(R"({"num_classes": 3})"),
               boost::property_tree::ptree_bad_path);
  // Three entries match the class count, so the conversion of "x" is what fails here.
  EXPECT_THROW(MakeMapper<ClassifierSVM>(R"({"num_classes": 3, "class_ids": "1,x,9"})"),
               boost::bad_lexical_cast);
  EXPECT_ERROR(MakeMapper<ClassifierSVM>(R"({"num_classes": 3, "class_ids": "1,5"})"),
               ConfigurationError,
               "Number of class ids (2) and number of classes (3) do not match");
  // Two classes need no ids, and any given are not read.
  EXPECT_TRUE(MakeMapper<ClassifierSVM>(R"({"class_ids": "7"})")->class_ids().empty());
}

// With two classes the output is the decision value, positive where the model votes for the
// larger label; with "num_classes" 1 it is the voted label itself. Labels are rounded.
TEST(ClassifierSVM, TwoClassOutputIsPositiveForTheLargerLabel) {
  const Labelled data = Clusters({0, 1}, 20, 3);
  auto svm = MakeMapper<ClassifierSVM>(R"({"kernel_type": 2, "C": 1})");
  svm->Train(data.samples, data.labels);
  const MatF probes = Segment();
  const MatF scores = svm->ProcessSequence(probes);
  // cv::Size takes width first: one column, one row per probe.
  ASSERT_EQ(scores.size(), cv::Size(1, probes.rows));
  // The end probes sit on the class centres, so a clear margin is asked for there and not just the
  // right sign.
  EXPECT_LT(scores(0), -0.5f);
  EXPECT_GT(scores(10), 0.5f);
  for (int i = 0; i < probes.rows; ++i) {
    // With false, predict returns the voted label instead of the decision value. The sign must
    // agree with it at every probe, also near the boundary.
    const float label = svm->model()->predict(probes.row(i), false);
    EXPECT_EQ(scores(i) > 0, label == 1) << i << ": " << scores(i);
  }

  auto voter = MakeMapper<ClassifierSVM>(R"({"num_classes": 1, "kernel_type": 2, "C": 1})");
  // Rounding turns 0.1 into 0 and 0.9 into 1, so the voter trains on the same labels as the first
  // mapper and its votes can be checked against those scores.
  MatF blurred = data.labels * 0.8 + 0.1;  // 0.1 and 0.9
  voter->Train(data.samples, blurred);
  const MatF votes = voter->ProcessSequence(probes);
  for (int i = 0; i < probes.rows; ++i) EXPECT_EQ(votes(i), scores(i) > 0 ? 1 : 0) << i;
}

// Training replaces a label by its position in "class_ids", and prediction maps the voted position
// back: 5 is stored as 1 and comes out as 5.
TEST(ClassifierSVM, MoreClassesOutputTheIdsOfTheVotedClasses) {
  Labelled data = Clusters({1, 5, 9}, 15, 4);
  auto svm = MakeMapper<ClassifierSVM>(
      R"({"num_classes": 3, "class_ids": "1,5,9", "kernel_type": 2, "C": 1})");
  svm->Train(data.samples, data.labels);
  EXPECT_EQ(Values(svm->model()->get_class_labels()), (VecF{0, 1, 2}));  // the ids' indexes
  EXPECT_EQ(Values(svm->ProcessSequence(kCentres)), (VecF{1, 5, 9}));

  const auto trained = svm->model();
  // Row 7 is of class 7 % 3 = 1, so its label was 5. The new value 4 is not among the ids and has
  // no index to be stored as.
  data.labels(7) = 4;
  EXPECT_ERROR(svm->Train(data.samples, data.labels), RuntimeError,
               "Invalid class id encountered in label data: 4");
  EXPECT_EQ(svm->model(), trained);  // a failed training keeps the model
}

// The SVM reference of the old library (tests/data/ml): trained with the termination this mapper
// fixes (50000 iterations, nothing else), the two-class RBF model's outputs are the negated
// decision values s0 .. s4 at the probes, and the three-class linear model votes for 2 5 9 2 9.
TEST(ClassifierSVM, MatchesTheReferenceModels) {
  // Rows are grouped by set name and keep their order in the file, so probe i lines up with
  // expected output i.
  std::map<std::string, Labelled> sets;
  for (const CsvRow& row : ReadCsv("../ml/svm_data.csv")) {
    Labelled& set = sets[row.at("set")];
    MatF sample(1, 5);
    for (int k = 0; k < 5; ++k) sample(k) = std::stof(row.at("x" + std::to_string(k)));
    set.samples.push_back(sample);
    // An empty label is stored as 0, because std::stof throws on an empty string and skipping the
    // row would leave fewer labels than samples.
    set.labels.push_back(row.at("label").empty() ? 0.0f : std::stof(row.at("label")));
  }
  const MatF& probes = sets.at("probe").samples;

  auto rbf = MakeMapper<ClassifierSVM>(R"({"kernel_type": 2, "gamma": 1.5, "C": 2})");
  rbf->Train(sets.at("two").samples, sets.at("two").labels);
  ExpectSameRows(rbf->ProcessSequence(probes),
                 Rows({{-1.248371f}, {1.252478f}, {0.539762f}, {-0.023106f}, {0.440729f}}), 1e-4f);

  auto linear = MakeMapper<ClassifierSVM>(R"({"num_classes": 3, "class_ids": "2,5,9", "C": 2})");
  linear->Train(sets.at("three").samples, sets.at("three").labels);
  EXPECT_EQ(Values(linear->ProcessSequence(probes)), (VecF{2, 5, 9, 2, 9}));
}

TEST(ClassifierSVM, AVotedIndexWithoutAClassIdIsAnError) {
  ScratchDir dir;
  // Training through QmSVM directly keeps the raw labels 0, 1 and 7 in the model. The mapper's own
  // Train would refuse them or store indexes, and the lookup error could not be reached.
  const Labelled data = Clusters({0, 1, 7}, 15, 5);
  QmSVM model;
  CvSVMParams params;
  params.C = 1;
  ASSERT_TRUE(model.train(data.samples, data.labels, cv::Mat(), cv::Mat(), params));
  ConvertToClassiferSVM(model)->Save(dir / "svm.bin");

  // The meaning of the votes comes from this configuration: 0 and 1 are taken as positions and
  // give ids 1 and 5, while 7 lies beyond the three ids.
  auto svm = MakeMapper<ClassifierSVM>(R"({"num_classes": 3, "class_ids": "1,5,9"})");
  svm->Load(dir / "svm.bin");
  EXPECT_EQ(Values(svm->ProcessSequence(kCentres.rowRange(0, 2))), (VecF{1, 5}));
  EXPECT_ERROR(svm->ProcessSequence(kCentres.row(2)), RuntimeError,
               "Unable to lookup class_id for SVM output: 7");
}

TEST(ClassifierSVM, TrainsOnlyCSvc) {
  const Labelled data = Clusters({0, 1}, 10, 6);
  for (const int type : {QmSVM::NU_SVC, QmSVM::ONE_CLASS, QmSVM::EPS_SVR, QmSVM::NU_SVR}) {
    // Construction accepts these types; the refusal comes from Train.
    auto svm = MakeMapper<ClassifierSVM>(R"({"svm_type": )" + std::to_string(type) + "}");
    EXPECT_ERROR(svm->Train(data.samples, data.labels), NotImplementedError,
                 "I was lazy: training of SVR is not supported!");
  }
}

TEST(ClassifierSVM, ConvertingAModelTakesItOver) {
  const Labelled data = Clusters({0, 1}, 15, 8);
  CvSVMParams params;
  params.C = 1;
  QmSVM model(data.samples, data.labels, cv::Mat(), cv::Mat(), params);
  const MatF probes = Segment();
  // The expected values must be taken before the conversion, which leaves `model` without support
  // vectors or decision functions.
  VecF expected;
  for (int i = 0; i < probes.rows; ++i) expected.push_back(model.predict(probes.row(i), true));

  auto svm = ConvertToClassiferSVM(model);
  EXPECT_EQ(Values(svm->ProcessSequence(probes)), expected);
  // The RBF kernel is the default of CvSVMParams, left unset above, and it travels with the model.
  EXPECT_EQ(svm->model()->get_params().kernel_type, QmSVM::RBF);
  EXPECT_EQ(svm->params().kernel_type, QmSVM::LINEAR);  // the mapper's own stay the defaults
  EXPECT_EQ(model.get_support_vector_count(), 0);
  EXPECT_TRUE(model.get_decision_functions().empty());
}

// Google Test builds a new fixture for each test, so files are not handed from one test to the
// next, unlike the entries of the static model cache.
class ClassifierSVMFiles : public ::testing::Test {
 protected:
  // Kernel and C repeat those of the mappers that the tests build directly; changing one side
  // alone breaks the exact comparisons.
  static constexpr char kRecord[] =
      R"({"type": "ClassifierSVM", "params": {"kernel_type": 2, "C": 1},
          "io": {"input": "x", "output": "out"}})";
  static constexpr char kTrain[] = R"({"input": "x", "label": "y"})";
  static constexpr float kStored = 1e-6f;

  // A two-class model trained on Clusters(seed), saved at `path`; its outputs on Segment(). A
  // loaded model predicts within kStored of them: the file keeps each rho as a float.
  static MatF SaveModel(const BoostPath& path, int seed) {
    const Labelled data = Clusters({0, 1}, 20, seed);
    auto svm = MakeMapper<ClassifierSVM>(R"({"kernel_type": 2, "C": 1})");
    svm->Train(data.samples, data.labels);
    svm->Save(path);
    return svm->ProcessSequence(Segment());
  }

  ScratchDir dir_;
};

TEST_F(ClassifierSVMFiles, GoesThroughTrainingSavingAndLoadingToTheSamePredictions) {
  const Labelled data = Clusters({0, 1}, 24, 9);
  // The third argument flips each label (0 becomes 1, 1 becomes 0) for the masked-out frames, so
  // training on them by mistake would change the model.
  MaskedDataset masked(data.samples, data.labels, 1 - data.labels);
  TrainedPair pair = TrainSaveAndLoad(kRecord, masked.mask, {Json(kTrain)}, dir_ / "svm.bin");

  // What the mask selects, trained directly.
  auto direct = MakeMapper<ClassifierSVM>(R"({"kernel_type": 2, "C": 1})");
  direct->Train(masked.active_samples, masked.active_labels);
  const TimeSeries probe = RowSeries(Segment(), MaskedDataset::kSamples);
  const MatF expected = direct->ProcessSequence(Segment());
  // Zero tolerance: training through the mask has to feed the SVM the same data as the direct
  // call. The loaded model gets kStored instead, for the rounding in the file.
  ExpectSameRows(BatchRows(*pair.trained, probe), expected, 0);
  const MatF loaded = BatchRows(*pair.loaded, probe);
  ExpectSameRows(loaded, expected, kStored);
  ExpectSameRows(FrameRows(*pair.loaded, probe, {MaskedDataset::kSamples}), loaded, 0);
  ExpectSameRows(FrameRows(*pair.loaded->CloneShared(), probe, {MaskedDataset::kSamples}), loaded,
                 0);

  // Trained on every frame, the wrong labels included, the model differs.
  auto unmasked = MakeMapper<ClassifierSVM>(R"({"kernel_type": 2, "C": 1})");
  // Control for the mask: if the flipped labels made no difference, the comparisons above would
  // pass even with the mask ignored.
  unmasked->Train(data.samples, masked.all_labels);
  EXPECT_NE(Values(unmasked->ProcessSequence(Segment())), Values(expected));
}

TEST_F(ClassifierSVMFiles, LoadsEachFileOnceAndSharesTheModel) {
  // The directory has to exist for the path through "sub" and ".." to resolve.
  boost::filesystem::create_directories(dir_ / "sub");
  SaveModel(dir_ / "svm.bin", 10);
  const auto entries = ClassifierSVM::cached_models_.size();
  auto first = MakeMapper<ClassifierSVM>("{}");
  auto second = MakeMapper<ClassifierSVM>("{}");
  first->Load(dir_ / "svm.bin");
  // Another spelling of the same file must find the same cache entry, so the cache cannot be keyed
  // by the path as written.
  second->Load(dir_ / "sub" / ".." / "svm.bin");
  EXPECT_EQ(first->model(), second->model());
  EXPECT_EQ(std::dynamic_pointer_cast<ClassifierSVM>(first->CloneShared())->model(),
            first->model());
  EXPECT_EQ(ClassifierSVM::cached_models_.size(), entries + 1);

  EXPECT_ERROR(first->Load(dir_ / "none.bin"), RuntimeError,
               "Model file does not exist: " + (dir_ / "none.bin").string());
}

// The fault this guards against: training a loaded mapper retrained the cached model in place, so
// every later load of the file got the new model.
TEST_F(ClassifierSVMFiles, TrainingALoadedMapperLeavesTheCachedModelAlone) {
  const MatF saved = SaveModel(dir_ / "svm.bin", 11);
  auto loaded = MakeMapper<ClassifierSVM>(R"({"kernel_type": 2, "C": 1})");
  loaded->Load(dir_ / "svm.bin");
  const auto cached = loaded->model();

  // Label 1 now sits around 2 e_0, so the last probe, at 2 e_1, belongs to label 0 and must score
  // below zero after retraining.
  const Labelled other = Clusters({1, 0}, 20, 12);  // the classes swapped
  loaded->Train(other.samples, other.labels);
  EXPECT_NE(loaded->model(), cached);
  EXPECT_LT(loaded->ProcessSequence(Segment())(10), 0);

  auto later = MakeMapper<ClassifierSVM>("{}");
  later->Load(dir_ / "svm.bin");
  // Equal pointers show that the cache still holds the first model; the scores below show that its
  // content was not changed in place, which the pointer alone would not reveal.
  EXPECT_EQ(later->model(), cached);
  ExpectSameRows(later->ProcessSequence(Segment()), saved, kStored);
}

TEST_F(ClassifierSVMFiles, AFailedReadIsRetriedOnTheNextLoad) {
  const MatF saved = SaveModel(dir_ / "svm.bin", 13);
  const std::string bytes = ReadBytes(dir_ / "svm.bin");
  // The file still exists but ends halfway, so the load fails while reading and not at the check
  // for a missing file.
  WriteBytes(dir_ / "svm.bin", bytes.substr(0, bytes.size() / 2));

  auto svm = MakeMapper<ClassifierSVM>("{}");
  const auto entries = ClassifierSVM::cached_models_.size();
  EXPECT_THROW(svm->Load(dir_ / "svm.bin"), std::exception);
  // An entry left behind by the failed read would be served to the next load of this path.
  EXPECT_EQ(ClassifierSVM::cached_models_.size(), entries);

  WriteBytes(dir_ / "svm.bin", bytes);
  svm->Load(dir_ / "svm.bin");
  ExpectSameRows(svm->ProcessSequence(Segment()), saved, kStored);
}

}  // namespace
}  // namespace tavlix::testing
