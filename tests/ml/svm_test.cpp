/*
 * Checks a model's public behaviour, from parameter checking through to prediction. The tests that
 * train use small fixed-seed data and mostly compare predictions with a second route to the same
 * answer: a sum over support vectors, a model trained on data cut down by hand, or single-row
 * calls. Refusals are read as exception text, and in places as an error code, through CvErrorOf.
 * Results are compared exactly where both routes should do the same arithmetic, and with a
 * tolerance where rounding may differ. The last test loads its model from bytes, so it depends on
 * the record format as well.
 */
#include "ml/svm.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "ml/svm_serialization.h"
#include "support/archive_bytes.h"
#include "support/cv_error.h"
#include "svm_record_hex.h"
#include "svm_test_models.h"

namespace tavlix {
namespace {

using testing::CvErrorOf;
using testing::MakeToyData;
using testing::Params;
using testing::ToyData;
using testing::Trained;

TEST(QmSVM, SetParamsRefusesValuesOutOfRange) {
  const struct {
    void (*change)(CvSVMParams&);
    const char* message;
  } cases[] = {
      {[](CvSVMParams& p) { p.kernel_type = 7; }, "Unknown/unsupported kernel type"},
      {[](CvSVMParams& p) { p.gamma = 0; }, "gamma parameter of the kernel must be positive"},
      {[](CvSVMParams& p) { p.kernel_type = QmSVM::POLY, p.coef0 = -1; },
       "The kernel parameter <coef0> must be positive or zero"},
      {[](CvSVMParams& p) { p.kernel_type = QmSVM::POLY, p.degree = 0; },
       "The kernel parameter <degree> must be positive"},
      {[](CvSVMParams& p) { p.svm_type = 99; }, "Unknown/unsupported SVM type"},
      {[](CvSVMParams& p) { p.C = 0; }, "The parameter C must be positive"},
      {[](CvSVMParams& p) { p.svm_type = QmSVM::NU_SVC, p.nu = 1; },
       "The parameter nu must be between 0 and 1"},
      {[](CvSVMParams& p) { p.svm_type = QmSVM::EPS_SVR, p.p = 0; },
       "The parameter p must be positive"},
  };
  // Every case starts from fresh default parameters, so a refusal can come only from the one or
  // two fields its lambda changes. The lambdas capture nothing, which lets them convert to plain
  // function pointers.
  for (const auto& c : cases) {
    CvSVMParams params;  // C_SVC, RBF
    c.change(params);
    QmSVM svm;
    EXPECT_EQ(CvErrorOf([&] { svm.set_params(params); }), c.message);
  }
}

TEST(QmSVM, SetParamsNeutralisesWhatTheTypesDoNotUse) {
  // The numbers are degree 3, gamma 0, coef0 2, C 5, nu 0.5 and p 0.7. NU_SVC with HIK uses nu
  // alone, so the rest must come back as 0, or as 1 for gamma, and the class weights must be
  // dropped.
  CvSVMParams params(QmSVM::NU_SVC, QmSVM::HIK, 3, 0, 2, 5, 0.5, 0.7, cv::Mat(1, 2, CV_64F, 1.),
                     CvTermCriteria{CvTermCriteria::ITER, 50000, 0.01f});
  QmSVM svm;
  ASSERT_TRUE(svm.set_params(params));
  const CvSVMParams set = svm.get_params();
  EXPECT_EQ(set.gamma, 1);  // HIK takes no gamma, so 0 is fine
  EXPECT_EQ(set.degree, 0);
  EXPECT_EQ(set.coef0, 0);
  EXPECT_EQ(set.C, 0);
  EXPECT_EQ(set.nu, 0.5);
  EXPECT_EQ(set.p, 0);
  EXPECT_TRUE(set.class_weights.empty());
  // Without the EPS flag the epsilon is the smallest; with it, it is kept in single precision.
  EXPECT_EQ(set.term_crit.type, CvTermCriteria::ITER | CvTermCriteria::EPS);
  EXPECT_EQ(set.term_crit.max_iter, 50000);
  EXPECT_EQ(set.term_crit.epsilon, DBL_EPSILON);

  // The reverse case: only the EPS flag is set, so the iteration limit of 0 is ignored and becomes
  // INT_MAX. The epsilon 0.01 passes through a float and returns as about 0.0099999998, which is
  // why the test compares with 0.01f and not 0.01.
  params = CvSVMParams();
  params.term_crit = CvTermCriteria{CvTermCriteria::EPS, 0, 0.01};
  ASSERT_TRUE(svm.set_params(params));
  EXPECT_EQ(svm.get_params().term_crit.epsilon, static_cast<double>(0.01f));
  EXPECT_EQ(svm.get_params().term_crit.max_iter, INT_MAX);
  EXPECT_EQ(svm.get_params().gamma, 1);  // RBF keeps it
}

TEST(QmSVM, TypeNamesConvertBothWays) {
  const char* svm_names[] = {"C_SVC", "NU_SVC", "ONE_CLASS", "EPS_SVR", "NU_SVR"};
  // The SVM types are offset by C_SVC to index the name table from 0. The kernel loop below
  // indexes directly, so it relies on LINEAR being 0 and on the enum keeping the order of the
  // table.
  for (int type = QmSVM::C_SVC; type <= QmSVM::NU_SVR; ++type) {
    EXPECT_EQ(QmSVM::str2svmType(svm_names[type - QmSVM::C_SVC]), type);
    EXPECT_STREQ(QmSVM::svmType2str(type), svm_names[type - QmSVM::C_SVC]);
  }
  const char* kernel_names[] = {"LINEAR", "POLY", "RBF", "SIGMOID", "HIK", "LAP", "XSI2"};
  for (int type = QmSVM::LINEAR; type <= QmSVM::XSI2; ++type) {
    EXPECT_EQ(QmSVM::str2kernelType(kernel_names[type]), type);
    EXPECT_STREQ(QmSVM::kernelType2str(type), kernel_names[type]);
  }
  // Names must match exactly, in case and in length. An unknown or null name gives -1, and an
  // unknown number gives a null pointer, which callers have to check before using it as a string.
  EXPECT_EQ(QmSVM::str2svmType("c_svc"), -1);
  EXPECT_EQ(QmSVM::str2kernelType("RBF "), -1);
  EXPECT_EQ(QmSVM::str2kernelType(nullptr), -1);
  EXPECT_EQ(QmSVM::svmType2str(99), nullptr);
  EXPECT_EQ(QmSVM::kernelType2str(7), nullptr);
}

TEST(QmSVM, PredictRefusesSamplesItCannotUse) {
  EXPECT_EQ(CvErrorOf([] { QmSVM().predict(cv::Mat(1, 5, CV_32F, 0.f)); }),
            "The SVM should be trained first");
  const QmSVM svm = Trained(MakeToyData(2), Params(QmSVM::C_SVC, QmSVM::RBF));
  const struct {
    cv::Mat sample;
    const char* message;
    int code;
  } cases[] = {
      {cv::Mat(), "The sample is not a valid vector", cv::Error::StsBadArg},
      {cv::Mat(1, 5, CV_64F, 0.), "Input sample must have 32fC1 type",
       cv::Error::StsUnsupportedFormat},
      {cv::Mat(2, 5, CV_32F, 0.f), "Input sample must be 1-dimensional vector",
       cv::Error::StsBadSize},
      {cv::Mat(1, 6, CV_32F, 0.f),
       "The sample size is different from what has been used for training",
       cv::Error::StsUnmatchedSizes},
  };
  // The model was trained on five components. Past the empty matrix, each sample breaks one rule
  // and keeps the others: wrong depth, two rows, then six components. The code is reset for each
  // case so that a value left by the previous one cannot satisfy the check.
  for (const auto& c : cases) {
    int code = 0;
    EXPECT_EQ(CvErrorOf([&] { svm.predict(c.sample); }, &code), c.message);
    EXPECT_EQ(code, c.code) << c.message;
  }
  // A column, also one that is not continuous, is a sample like a row.
  const ToyData data = MakeToyData(2);
  // Transposing gives a 5 x 20 matrix, so the five values of one column lie 20 floats apart.
  // Reading them as if they were adjacent would mix in values of other samples and change the
  // result.
  const cv::Mat columns = data.samples.t();
  for (int i = 0; i < data.samples.rows; ++i) {
    EXPECT_EQ(svm.predict(columns.col(i), true), svm.predict(data.samples.row(i), true));
  }
}

TEST(QmSVM, TwoClassDecisionValueIsPositiveExactlyForTheLargerLabel) {
  const ToyData data = MakeToyData(2);
  for (int kernel_type : {QmSVM::LINEAR, QmSVM::RBF}) {
    const QmSVM svm = Trained(data, Params(QmSVM::C_SVC, kernel_type));
    // Counts the positive values so that the loop cannot pass on a model that gives one answer for
    // everything; both signs have to occur.
    int positives = 0;
    for (int i = 0; i < data.samples.rows; ++i) {
      const float label = svm.predict(data.samples.row(i));
      const float value = svm.predict(data.samples.row(i), true);
      EXPECT_TRUE(label == -1 || label == 1) << label;
      EXPECT_EQ(value > 0, label == 1) << i << " " << value;
      positives += value > 0;
    }
    EXPECT_GT(positives, 0);
    EXPECT_LT(positives, data.samples.rows);
  }
}

// Rebuilds each pairwise value from alpha, rho and the kernel and compares it with
// decision_values. Three classes give three pairs, in the order (0,1), (0,2), (1,2), with one
// weight row for each; q follows that order.
TEST(QmSVM, LinearWeightsGiveTheValuesOfTheSupportVectors) {
  const ToyData data = MakeToyData(3);
  const QmSVM svm = Trained(data, Params(QmSVM::C_SVC, QmSVM::LINEAR));
  ASSERT_EQ(svm.get_svm_weights().rows, 3);
  const auto& functions = svm.get_decision_functions();
  ASSERT_EQ(functions.size(), 3u);
  const auto kernel = svm.get_kernel();
  for (int i = 0; i < data.samples.rows; ++i) {
    const float* x = data.samples.ptr<float>(i);
    const std::vector<double> values = svm.decision_values(data.samples.row(i));
    int votes[3] = {0, 0, 0};
    int q = 0;
    for (int a = 0; a < 3; ++a) {
      for (int b = a + 1; b < 3; ++b, ++q) {
        double s = -functions[q].rho;
        for (std::size_t k = 0; k < functions[q].alpha.size(); ++k) {
          float value = 0;
          kernel->calc(1, 5, svm.get_support_vector(functions[q].sv_index[k]), x, &value);
          s += functions[q].alpha[k] * value;
        }
        // Summing over support vectors and multiplying by a merged weight vector round
        // differently, hence the tolerance.
        EXPECT_NEAR(values[q], s, 1e-5);
        ++votes[s > 0 ? a : b];
      }
    }
    // max_element returns the first of equal maxima, so a 1-1-1 tie goes to the lowest class
    // index. predict has to break ties the same way for this to hold.
    const int winner = std::max_element(votes, votes + 3) - votes;
    EXPECT_EQ(svm.predict(data.samples.row(i)), svm.get_class_labels().at<int>(winner));
  }

  const QmSVM rbf = Trained(data, Params(QmSVM::C_SVC, QmSVM::RBF));
  int code = 0;
  EXPECT_EQ(CvErrorOf([&] { rbf.sv2weights(); }, &code),
            "Determining weights from support vectors is only valid for linear kernel.");
  EXPECT_EQ(code, cv::Error::StsNotImplemented);
}

TEST(QmSVM, ComponentAndSampleSelectionsTrainOnWhatTheySelect) {
  const ToyData data = MakeToyData(3);
  const CvSVMParams params = Params(QmSVM::C_SVC, QmSVM::RBF);
  const int components[] = {0, 2, 4};
  cv::Mat reduced;
  // Each selected column is appended as a row, giving 3 x 30; the transpose below restores one
  // sample per row.
  for (int k : components) reduced.push_back(data.samples.col(k).t());
  reduced = reduced.t();
  const QmSVM on_reduced = Trained({reduced, data.labels}, params);

  const cv::Mat by_index = (cv::Mat_<int>(1, 3) << 4, 0, 2);  // any order
  const cv::Mat by_mask = (cv::Mat_<unsigned char>(1, 5) << 1, 0, 1, 0, 1);
  for (const cv::Mat& var_idx : {by_index, by_mask}) {
    QmSVM svm;
    ASSERT_TRUE(svm.train(data.samples, data.labels, var_idx, cv::Mat(), params));
    EXPECT_EQ(svm.get_var_all(), 5);
    EXPECT_EQ(svm.get_var_count(), 3);
    for (int i = 0; i < data.samples.rows; ++i) {
      // A model trained with a selection still takes the full five-component row and picks out its
      // three itself, while the reduced model takes three.
      EXPECT_EQ(svm.predict(data.samples.row(i), false), on_reduced.predict(reduced.row(i)));
    }
  }

  // Every second sample; the labels stay with their rows.
  cv::Mat rows;
  cv::Mat subset;
  cv::Mat subset_labels;
  // Rows 0, 2, 4, ... have classes 0, 2, 1 in turn, so the 15 selected rows hold five of each
  // class. Both models see the same rows in the same order, which allows exact comparison.
  for (int i = 0; i < data.samples.rows; i += 2) {
    rows.push_back(i);
    subset.push_back(data.samples.row(i));
    subset_labels.push_back(data.labels.row(i));
  }
  QmSVM on_rows;
  ASSERT_TRUE(on_rows.train(data.samples, data.labels, cv::Mat(), rows, params));
  const QmSVM on_subset = Trained({subset, subset_labels}, params);
  for (int i = 0; i < data.samples.rows; ++i) {
    EXPECT_EQ(on_rows.predict(data.samples.row(i), true),
              on_subset.predict(data.samples.row(i), true));
  }
}

TEST(QmSVM, BatchPredictionTruncatesEachResultTowardZero) {
  ToyData data = MakeToyData(2);
  data.labels.convertTo(data.labels, CV_32F, 2.5);  // regression targets -2.5 and 2.5
  const QmSVM svm = Trained(data, Params(QmSVM::EPS_SVR, QmSVM::RBF));
  cv::Mat results(1, 1, CV_8U);  // replaced by a float column
  const float first = svm.predict(data.samples, &results);
  ASSERT_EQ(results.rows, data.samples.rows);
  ASSERT_EQ(results.type(), CV_32F);
  for (int i = 0; i < data.samples.rows; ++i) {
    // Truncation is not rounding: 2.4 and 2.6 both become 2, and -2.6 becomes -2. Only the batch
    // call does this; the single-row call keeps the fraction.
    EXPECT_EQ(results.at<float>(i), std::trunc(svm.predict(data.samples.row(i)))) << i;
  }
  EXPECT_EQ(first, results.at<float>(0));
  // With no rows the call returns 0 and has no use for the results pointer, so null is accepted
  // here.
  EXPECT_EQ(svm.predict(cv::Mat(0, 5, CV_32F), nullptr), 0);

  // A float matrix with room for every row is the caller's: written into, not replaced.
  cv::Mat larger(1, data.samples.rows + 2, CV_32F, cv::Scalar(7));
  // An unchanged data pointer shows that no new buffer was allocated. The matrix has 22 places for
  // 20 results, and the last one must keep its 7.
  const uchar* storage = larger.data;
  svm.predict(data.samples, &larger);
  EXPECT_EQ(larger.data, storage);
  EXPECT_EQ(larger.at<float>(0), results.at<float>(0));
  EXPECT_EQ(larger.at<float>(data.samples.rows + 1), 7);
}

TEST(QmSVM, OneModelPredictsOnManyThreadsAtOnce) {
  const ToyData data = MakeToyData(3, 20);
  const QmSVM svm = Trained(data, Params(QmSVM::NU_SVC, QmSVM::XSI2));
  std::vector<float> expected(data.samples.rows);
  for (int i = 0; i < data.samples.rows; ++i) expected[i] = svm.predict(data.samples.row(i));

  // Each thread writes only its own slot, and the slots are read after the joins, so no lock is
  // needed.
  std::vector<int> mismatches(8, 0);
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    // t is captured by value because the loop changes it while earlier threads are still running.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (int i = 0; i < data.samples.rows; ++i) {
          mismatches[t] += svm.predict(data.samples.row(i)) != expected[i];
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int m : mismatches) EXPECT_EQ(m, 0);
}

TEST(QmSVM, ModelsBeyondTheStackScratchPredictAlike) {
  // A regression of 1100 support vectors, all at the origin with alpha 0.5: s(0) = 550 - rho.
  testing::SvmRecord record;
  record.svm_type = QmSVM::EPS_SVR;
  record.class_count = 0;
  record.sv_total = 1100;
  record.vectors.assign(1100, {0, 0});
  record.df_count = 1;
  record.functions = {{1100, 0.25f, std::vector<double>(1100, 0.5), {}}};
  QmSVM svm;
  testing::LoadFromBytes(
      testing::FromHex(std::string(testing::kArchiveHeaderHex) + " " + record.Hex()), svm);
  EXPECT_FLOAT_EQ(svm.predict(cv::Mat(1, 2, CV_32F, 0.f)), 549.75f);
  // The sample (1, 1) has squared distance 2 from the origin, so each kernel value is exp(-2) and
  // the result is 550 * 0.1353 - 0.25, about 74.18.
  EXPECT_FLOAT_EQ(svm.predict(cv::Mat(1, 2, CV_32F, 1.f)), 550 * std::exp(-2.f) - 0.25f);
}

}  // namespace
}  // namespace tavlix
