/*
 * Checks training: which data is refused, what state a failed call leaves, how parameters shape
 * the result, and how cross-validation forms folds and picks parameters. Plain training is
 * compared with a second model or with a result known by hand. The fold helpers are tested alone
 * first, then through train_auto, which shuffles the samples, cuts them into folds and tries the
 * values of each grid. That shuffle draws on cv::theRNG(), so tests that depend on its outcome set
 * the generator state just before the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ml/svm.h"
#include "ml/svm_folds.h"
#include "support/cv_error.h"
#include "svm_test_models.h"

namespace tavlix {
namespace {

using testing::CvErrorOf;
using testing::MakeToyData;
using testing::Params;
using testing::ToyData;
using testing::Trained;

// Both conditions are needed: a successfully trained regression can have no support vectors at
// all, as the tube test below shows, and then only the kernel tells it from an empty model.
bool IsEmpty(const QmSVM& svm) { return !svm.get_kernel() && svm.get_support_vector_count() == 0; }

TEST(SvmTraining, TrainingDataThatCannotBeUsedIsRefusedAndLeavesAnEmptyModel) {
  const ToyData data = MakeToyData(2);
  const CvSVMParams params = Params(QmSVM::C_SVC, QmSVM::RBF);
  cv::Mat fractional;
  data.labels.convertTo(fractional, CV_32F);
  // One value of 0.5 among whole numbers is enough for a refusal, and the message must name its
  // index, 3.
  fractional.at<float>(3) = 0.5f;
  cv::Mat weights3 = (cv::Mat_<double>(1, 3) << 1, 2, 3);
  CvSVMParams weighted = params;
  weighted.class_weights = weights3;
  const struct {
    const char* what;
    std::function<bool(QmSVM&)> train;
    const char* message;
  } cases[] = {
      {"one class",
       [&](QmSVM& svm) {
         return svm.train(data.samples, cv::Mat(data.labels.size(), CV_32S, 1), cv::Mat(),
                          cv::Mat(), params);
       },
       "There is only a single class"},
      {"fractional label",
       [&](QmSVM& svm) {
         return svm.train(data.samples, fractional, cv::Mat(), cv::Mat(), params);
       },
       "response #3 is not integral"},
      {"weights of three classes",
       [&](QmSVM& svm) {
         return svm.train(data.samples, data.labels, cv::Mat(), cv::Mat(), weighted);
       },
       "params.class_weights must be 1d floating-point vector containing as many elements as the "
       "number of classes"},
      {"double samples",
       [&](QmSVM& svm) {
         cv::Mat doubles;
         data.samples.convertTo(doubles, CV_64F);
         return svm.train(doubles, data.labels, cv::Mat(), cv::Mat(), params);
       },
       "The training data must be a matrix of 32-bit floats"},
      {"component out of range",
       [&](QmSVM& svm) {
         return svm.train(data.samples, data.labels, (cv::Mat_<int>(1, 2) << 0, 5), cv::Mat(),
                          params);
       },
       "The variable selection holds index 5, outside 0 to 4"},
      {"too few responses",
       [&](QmSVM& svm) {
         return svm.train(data.samples, data.labels.rowRange(0, 10), cv::Mat(), cv::Mat(), params);
       },
       "The responses must be a vector of 32-bit integers or floats, one for each row of the "
       "training data"},
  };
  // Every case starts from a trained model. That way the final check proves that the failed call
  // discarded the earlier model, and not merely that nothing was ever trained.
  for (const auto& c : cases) {
    QmSVM svm = Trained(data, params);
    ASSERT_FALSE(IsEmpty(svm));
    EXPECT_EQ(CvErrorOf([&] { c.train(svm); }), c.message) << c.what;
    EXPECT_TRUE(IsEmpty(svm)) << c.what;
  }

  // Integral float labels are labels like any others.
  cv::Mat float_labels;
  data.labels.convertTo(float_labels, CV_32F);
  // Same values in another element type must lead to the same model, so the decision values are
  // compared exactly.
  const QmSVM from_floats = Trained({data.samples, float_labels}, params);
  const QmSVM from_ints = Trained(data, params);
  for (int i = 0; i < data.samples.rows; ++i) {
    EXPECT_EQ(from_floats.predict(data.samples.row(i), true),
              from_ints.predict(data.samples.row(i), true));
  }
}

// Data that cannot be used raises an exception, but a nu that cannot be met is reported by a false
// return. Callers of train therefore have to handle both; in either case the model ends up empty.
TEST(SvmTraining, NuThatNoPairCanMeetFailsWithoutAnError) {
  // nu (10 + 2) / 2 = 5.4 bounded vectors, more than the 2 of the smaller class.
  ToyData data = MakeToyData(2, 6);
  data.labels.setTo(-1);
  data.labels.at<int>(0) = 1;
  data.labels.at<int>(2) = 1;
  CvSVMParams params = Params(QmSVM::NU_SVC, QmSVM::RBF);
  params.nu = 0.9;
  QmSVM svm;
  EXPECT_FALSE(svm.train(data.samples, data.labels, cv::Mat(), cv::Mat(), params));
  EXPECT_TRUE(IsEmpty(svm));
}

TEST(SvmTraining, RegressionWhoseTubeHoldsEveryTargetPredictsTheirMiddle) {
  ToyData data = MakeToyData(2);
  data.labels.convertTo(data.labels, CV_32F, 0.5, 1);  // targets 0.5 and 1.5
  CvSVMParams params = Params(QmSVM::EPS_SVR, QmSVM::RBF);
  params.p = 0.5;  // the tube 1 +- 0.5 holds both
  // Targets 0.5 and 1.5 are each within 0.5 of the constant 1, so the flattest function already
  // fits and no sample gets a weight. The prediction is then the bias alone.
  const QmSVM svm = Trained(data, params);
  EXPECT_EQ(svm.get_support_vector_count(), 0);
  EXPECT_FLOAT_EQ(svm.predict(data.samples.row(0)), 1.0f);
  // The targets are 1 apart and the tube is now 0.998 wide, so no constant can hold both and some
  // samples must carry weight.
  params.p = 0.499;  // the extreme targets touch the tube: they become support vectors
  const QmSVM narrower = Trained(data, params);
  EXPECT_GT(narrower.get_support_vector_count(), 0);
}

TEST(SvmTraining, ClassWeightsScaleCForTheirClass) {
  const ToyData data = MakeToyData(2);
  CvSVMParams params = Params(QmSVM::C_SVC, QmSVM::RBF);
  // With C = 2 the weights give a bound of 1 for label -1 and 8 for label 1, so errors on label 1
  // cost more.
  params.class_weights = (cv::Mat_<float>(2, 1) << 0.5f, 4.0f);
  const QmSVM weighted = Trained(data, params);
  ASSERT_TRUE(weighted.get_kernel());
  // A heavier class wins more of the samples on the boundary.
  params.class_weights = cv::Mat();
  const QmSVM plain = Trained(data, params);
  int weighted_larger = 0;
  int plain_larger = 0;
  for (int i = 0; i < data.samples.rows; ++i) {
    weighted_larger += weighted.predict(data.samples.row(i), true) > 0;
    plain_larger += plain.predict(data.samples.row(i), true) > 0;
  }
  // Equality is allowed because on this little data the shifted boundary need not pass over a
  // sample.
  EXPECT_GE(weighted_larger, plain_larger);
}

TEST(SvmTraining, DefaultGridsAreOpenCVs) {
  const struct {
    int id;
    double min_val, max_val, step;
  } cases[] = {{QmSVM::C, 0.1, 500, 5},     {QmSVM::GAMMA, 1e-5, 0.6, 15},
               {QmSVM::P, 0.01, 100, 7},    {QmSVM::NU, 0.01, 0.2, 3},
               {QmSVM::COEF, 0.1, 300, 14}, {QmSVM::DEGREE, 0.01, 4, 7}};
  for (const auto& c : cases) {
    // The bounds and steps are compared exactly, since a changed step alters which values a search
    // visits.
    const CvParamGrid grid = QmSVM::get_default_grid(c.id);
    EXPECT_EQ(grid.min_val, c.min_val) << c.id;
    EXPECT_EQ(grid.max_val, c.max_val) << c.id;
    EXPECT_EQ(grid.step, c.step) << c.id;
  }
  EXPECT_EQ(CvErrorOf([] { QmSVM::get_default_grid(6); }),
            "Invalid type of parameter (use one of CvSVM::C, CvSVM::GAMMA et al.)");
  // Grid values grow by multiplication, so a start at 0 would stay at 0 and never reach the end.
  // The same reason rules out a step of 1, and 1.0000001 is refused as well, so the step has to
  // exceed 1 by a margin.
  EXPECT_EQ(CvErrorOf([] { CvParamGrid(0, 1, 2).check(); }),
            "A parameter grid must start at a positive value");
  EXPECT_EQ(CvErrorOf([] { CvParamGrid(2, 1, 2).check(); }),
            "A parameter grid must not start above its end");
  EXPECT_EQ(CvErrorOf([] { CvParamGrid(1, 2, 1.0000001).check(); }),
            "A parameter grid must grow by a step above 1");
}

TEST(SvmTraining, FoldsAreConsecutiveBlocksAndTheLastTakesTheRest) {
  // 10 / 3 gives blocks of 3, and the last runs from 6 to 10 and holds 4. Ranges exclude their
  // end, so neighbours share a bound without sharing a sample.
  const std::vector<cv::Range> folds = FoldRanges(10, 3);
  ASSERT_EQ(folds.size(), 3u);
  EXPECT_EQ(folds[0], cv::Range(0, 3));
  EXPECT_EQ(folds[1], cv::Range(3, 6));
  EXPECT_EQ(folds[2], cv::Range(6, 10));
}

TEST(SvmTraining, BalancedFoldsSpreadTheSmallerClass) {
  const struct {
    VecI classes;
    int k_fold;
    VecI minority_per_fold;
  } cases[] = {
      // All four of class 1 in the first fold: one moves to each other fold.
      {{1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 4, {1, 1, 1, 1}},
      // Class 0 is the smaller one here; the last fold takes the remainder.
      {{1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0}, 3, {1, 1, 2}},
      // Already even: nothing moves.
      {{1, 0, 0, 1, 0, 0}, 2, {1, 1}},
      // Equal classes: class 1 counts as the smaller.
      {{0, 0, 0, 1, 1, 1}, 2, {1, 2}},
  };
  // BalanceFolds returns an order of sample indices, which FoldRanges then cuts into blocks. In
  // the second case the 11 samples form folds of 3, 3 and 5, and the four samples of class 0 are
  // spread as 1, 1 and 2.
  for (const auto& c : cases) {
    const VecI order = BalanceFolds(c.classes, c.k_fold);
    VecI sorted = order;
    std::sort(sorted.begin(), sorted.end());
    // The order must be a permutation: a missing index would drop a sample, and a repeated one
    // could put the same sample in both the training and the test part.
    for (int i = 0; i < static_cast<int>(sorted.size()); ++i) ASSERT_EQ(sorted[i], i);
    const int ones = static_cast<int>(std::count(c.classes.begin(), c.classes.end(), 1));
    // Seven ones of 11 give 14 > 11, so class 0 is the minority; three of six give 6 <= 6, so a
    // tie picks class 1.
    const int minority = ones * 2 <= static_cast<int>(c.classes.size()) ? 1 : 0;
    const std::vector<cv::Range> folds = FoldRanges(static_cast<int>(order.size()), c.k_fold);
    VecI counts;
    for (const cv::Range& fold : folds) {
      int count = 0;
      // i is a position in the new order, and order[i] leads back to the sample and its class.
      for (int i = fold.start; i < fold.end; ++i) count += c.classes[order[i]] == minority;
      counts.push_back(count);
    }
    EXPECT_EQ(counts, c.minority_per_fold);
  }
  const VecI even = {1, 0, 0, 1, 0, 0};
  // Folds that are already even must keep the original order, not just the right counts.
  EXPECT_EQ(BalanceFolds(even, 2), (VecI{0, 1, 2, 3, 4, 5}));
}

TEST(SvmTraining, TrainAutoWithFixedGridsTrainsThoseParameters) {
  const ToyData data = MakeToyData(3);
  const CvSVMParams params = Params(QmSVM::C_SVC, QmSVM::RBF);
  const CvParamGrid fixed(1, 1, 1);  // a step of at most 1: the value of the parameters
  QmSVM automatic;
  cv::theRNG().state = 1;
  ASSERT_TRUE(automatic.train_auto(data.samples, data.labels, cv::Mat(), cv::Mat(), params, 5,
                                   fixed, fixed, fixed, fixed, fixed, fixed));
  // The grids hold 1 while the parameters have C = 2 and gamma = 1.5, so these checks fail if a
  // fixed grid's own value is used.
  EXPECT_EQ(automatic.get_params().C, params.C);
  EXPECT_EQ(automatic.get_params().gamma, params.gamma);
  // The samples were shuffled, so the solver met them in another order: the same problem.
  const QmSVM plain = Trained(data, params);
  for (int i = 0; i < data.samples.rows; ++i) {
    const std::vector<double> a = automatic.decision_values(data.samples.row(i));
    const std::vector<double> b = plain.decision_values(data.samples.row(i));
    // The solver stops within a tolerance, and a different sample order may end at a slightly
    // different point, so the values are only close. Three classes give three pair values.
    for (int q = 0; q < 3; ++q) EXPECT_NEAR(a[q], b[q], 1e-3) << i;
  }
}

TEST(SvmTraining, TrainAutoKeepsTheParametersOfTheSmallestFoldError) {
  ToyData data = MakeToyData(2, 15);
  data.labels.convertTo(data.labels, CV_32F, 0.5);  // targets -0.5 and 0.5
  CvSVMParams params = Params(QmSVM::EPS_SVR, QmSVM::RBF);
  // p of 0.01 ... 24.01: from 3.43 on every target lies inside the tube and nothing is learnt.
  QmSVM svm;
  cv::theRNG().state = 5;
  // The default grid for p starts at 0.01 and multiplies by 7: 0.01, 0.07, 0.49, 3.43, 24.01. The
  // next value, 168.07, lies beyond the end of 100. C and gamma are fixed, so p is the only
  // parameter searched.
  ASSERT_TRUE(svm.train_auto(data.samples, data.labels, cv::Mat(), cv::Mat(), params, 5,
                             CvParamGrid(1, 1, 1), CvParamGrid(1.5, 1.5, 1),
                             QmSVM::get_default_grid(QmSVM::P)));
  // Targets of -0.5 and 0.5 leave 0.49 as the largest p in the grid that still needs support
  // vectors. A choice below 1 thus shows that the search preferred a model that learnt something.
  EXPECT_LT(svm.get_params().p, 1);
  EXPECT_GT(svm.get_support_vector_count(), 0);

  // The same search with balanced folds of a classifier; every fold keeps both classes.
  ToyData skewed = MakeToyData(2, 12);
  // Six of 24 samples get label 1, and six folds of four then hold one each once balanced. The
  // labels no longer follow the centres the samples were drawn around, so the test checks only
  // that training completes.
  for (int i = 0; i < skewed.labels.rows; ++i) skewed.labels.at<int>(i) = i < 6 ? 1 : -1;
  QmSVM balanced;
  ASSERT_TRUE(balanced.train_auto(skewed.samples, skewed.labels, cv::Mat(), cv::Mat(),
                                  Params(QmSVM::C_SVC, QmSVM::LINEAR), 6,
                                  QmSVM::get_default_grid(QmSVM::C), CvParamGrid(), CvParamGrid(),
                                  CvParamGrid(), CvParamGrid(), CvParamGrid(), true));
  EXPECT_EQ(balanced.get_svm_weights().rows, 1);
}

// Two samples of class 1 among twelve, in six folds: from this generator state the shuffle puts
// both in one fold. Balancing spreads them for a C_SVC only; a NU_SVC keeps the shuffled folds
// and loses the class in one of them.
TEST(SvmTraining, OnlyACSvcBalancesItsFolds) {
  ToyData data = MakeToyData(2, 6);
  data.labels.setTo(-1);
  data.labels.at<int>(4) = 1;
  data.labels.at<int>(7) = 1;
  const CvParamGrid fixed(1, 1, 1);
  const auto train = [&](int svm_type, bool balanced) {
    QmSVM svm;
    // Resetting the state on every call gives all four runs the same shuffle, so they differ only
    // in SVM type and in the balanced flag, not in the order in which they are run.
    cv::theRNG().state = 3;
    return CvErrorOf([&] {
      svm.train_auto(data.samples, data.labels, cv::Mat(), cv::Mat(),
                     Params(svm_type, QmSVM::LINEAR), 6, fixed, fixed, fixed, fixed, fixed, fixed,
                     balanced);
    });
  };
  const std::string lost =
      "While cross-validation one or more of the classes have been fell out of the sample. "
      "Try to enlarge <CvSVMParams::k_fold>";
  EXPECT_EQ(train(QmSVM::C_SVC, false), lost);
  // CvErrorOf returns this text when nothing was thrown, so here it stands for success.
  EXPECT_EQ(train(QmSVM::C_SVC, true), "(no cv::Exception)");
  EXPECT_EQ(train(QmSVM::NU_SVC, false), lost);
  EXPECT_EQ(train(QmSVM::NU_SVC, true), lost);
}

TEST(SvmTraining, TrainAutoRefusesFoldsThatLoseAClass) {
  // One sample of class 1: the fold that holds it trains without it.
  ToyData data = MakeToyData(2, 6);
  data.labels.setTo(-1);
  data.labels.at<int>(4) = 1;
  QmSVM svm;
  // Three folds of four samples: when the fold with the single positive sample is held out, the
  // eight left for training are all -1. No arrangement of the folds could avoid that.
  EXPECT_EQ(CvErrorOf([&] {
              svm.train_auto(data.samples, data.labels, cv::Mat(), cv::Mat(),
                             Params(QmSVM::C_SVC, QmSVM::RBF), 3);
            }),
            "While cross-validation one or more of the classes have been fell out of the sample. "
            "Try to enlarge <CvSVMParams::k_fold>");
  // The refusal comes from inside the cross-validation, and it too must leave no partly trained
  // model behind.
  EXPECT_TRUE(IsEmpty(svm));
  EXPECT_EQ(CvErrorOf([&] {
              svm.train_auto(data.samples, data.labels, cv::Mat(), cv::Mat(),
                             Params(QmSVM::C_SVC, QmSVM::RBF), 1);
            }),
            "Parameter <k_fold> must be > 1");

  // ONE_CLASS is trained as it is, without folds.
  QmSVM one_class;
  // There are no labels to compare a fold's predictions with, so the responses are empty. The
  // k_fold of 1, refused for the classifier above, is accepted because it is not used.
  EXPECT_TRUE(one_class.train_auto(data.samples, cv::Mat(), cv::Mat(), cv::Mat(),
                                   Params(QmSVM::ONE_CLASS, QmSVM::RBF), 1));
  EXPECT_GT(one_class.get_support_vector_count(), 0);
}

}  // namespace
}  // namespace tavlix
