/*
 * Checks the stored form of QmSVM byte by byte, in both directions. Models come either from
 * training or from an SvmRecord, whose hex text WithHeader turns into a complete archive. Load and
 * SaveToBytes then carry them through the serializer, and the outcome is judged by the bytes, by
 * predictions or by the error raised. Valid records must reproduce themselves, inconsistent ones
 * must be refused with a particular message, and randomly damaged ones may do either but must not
 * crash.
 */
#include "ml/svm_serialization.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <opencv2/core.hpp>

#include "ml/svm.h"
#include "support/archive_bytes.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/log_capture.h"
#include "svm_record_hex.h"
#include "svm_test_models.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

using testing::BodyHex;
using testing::Double;
using testing::Float;
using testing::FromHex;
using testing::kArchiveHeaderHex;
using testing::LoadFromBytes;
using testing::SaveToBytes;
using testing::SvmRecord;
using testing::ToHex;

// Parses the text and prints it again, so that spacing in hand-written hex does not matter when it
// is compared with BodyHex.
std::string Hex(std::string_view hex) { return ToHex(FromHex(hex)); }

// Returns raw bytes, not hex: the archive header followed by the body, ready for LoadFromBytes.
std::string WithHeader(const std::string& body_hex) {
  return FromHex(std::string(kArchiveHeaderHex) + " " + body_hex);
}

// Errors from loading pass through to the test. Tests that expect an error call LoadFromBytes on
// their own model instead.
QmSVM Load(const std::string& bytes) {
  QmSVM svm;
  LoadFromBytes(bytes, svm);
  return svm;
}

// The copy is required: the temporary vector is gone once the function returns. The reshape makes
// one sample of n components out of n rows of one.
cv::Mat Row(std::initializer_list<float> values) {
  return cv::Mat(std::vector<float>(values), true).reshape(1, 1);
}

TEST(SvmRecord, SmallLinearModelHasTheBytesWorkedOutByHand) {
  // w = (1, 0), bias -1, for class index 0 (label 1, the smaller) on the positive side.
  QmSVM svm;
  ASSERT_TRUE(testing::TrainTwoPointLinear(svm));

  const std::string expected =
      Hex("01 01 01 03 00 "           // QmSVM: tracked, version 3, object 0
          "01 06 6D 79 5F 73 76 6D "  // "my_svm"
          "01 01 01 01 01 01 "        // CvSVMParams: tracked, version 1, object 1
          "01 05 43 5F 53 56 43 01 06 4C 49 4E 45 41 52 "  // "C_SVC", "LINEAR"
          "01 64 00 "                                      // svm type 100, kernel 0
          "00 00 00 00 00 00 F0 3F "                       // C 1 (no gamma for LINEAR)
          "01 01 01 01 01 02 "                             // CvTermCriteria: object 2
          "01 03 00 00 00 00 00 00 80 3E 02 E8 03 "        // ITER + EPS, FLT_EPSILON, 1000
          "01 01 "                                         // no class weights
          "01 02 01 02 01 02 "                             // var_all 2, var_count 2, 2 classes
          "00 01 01 01 02 01 04 01 00 00 00 02 00 00 00 "  // labels: 1 x 2 CV_32S, 1 and 2
          "01 01 01 01 "                                   // class weights, var_idx: null
          "01 02 "                                         // sv_total 2
          "00 00 80 3F 00 00 00 00 00 00 80 BF");          // weights 1, 0 and bias -1
  EXPECT_EQ(BodyHex(svm), expected);

  // The weights are all there is to the loaded model, and all it needs.
  const QmSVM loaded = Load(SaveToBytes(svm));
  EXPECT_EQ(loaded.get_support_vector(0), nullptr);
  EXPECT_TRUE(loaded.get_decision_functions().empty());
  // The decision value is 1 x 1.5 + 0 x 3 - 1 = 0.5, positive, so class index 0 wins and its label
  // 1 is returned. With 0.5 in front it is -0.5, which gives label 2.
  EXPECT_EQ(loaded.predict(Row({1.5f, 3})), 1);
  EXPECT_EQ(loaded.predict(Row({0.5f, 3})), 2);
  EXPECT_FLOAT_EQ(loaded.predict(Row({0.25f, 3}), true), 0.75f);  // -(w.x + bias)
  EXPECT_EQ(BodyHex(loaded), expected);
}

TEST(SvmRecord, HandMadeKernelModelLoadsPredictsAndSavesItsOwnBytes) {
  // RBF, three support vectors at (0,0), (1,0), (0,1); each function prefers the first vector
  // of its pair over the second: a sample goes to the class of the nearest vector.
  const SvmRecord record;
  const std::string bytes = WithHeader(record.Hex());
  const QmSVM svm = Load(bytes);
  EXPECT_EQ(svm.get_support_vector_count(), 3);
  // Squared distances to the three vectors are 0.05, 1.45 and 0.85, so the kernel values are about
  // 0.95, 0.23 and 0.43. The first two functions are positive, 0.95 - 0.23 - 0.5 and 0.95 - 0.43,
  // and give class index 0 two votes: label 2.
  EXPECT_EQ(svm.predict(Row({-0.2f, 0.1f})), 2);
  EXPECT_EQ(svm.predict(Row({1.2f, -0.1f})), 5);
  EXPECT_EQ(svm.predict(Row({0.1f, 1.3f})), 9);
  // rho is stored as a float and read back: s_01(x) = K(sv0, x) - K(sv1, x) - 0.5.
  const std::vector<double> values = svm.decision_values(Row({0, 0}));
  EXPECT_NEAR(values[0], 1 - std::exp(-1.0) - 0.5, 1e-6);
  EXPECT_EQ(SaveToBytes(svm), bytes);
}

TEST(SvmRecord, OlderVersionsStoreTheMatricesThroughCvMatPointers) {
  SvmRecord current;
  // With var_all above var_count the record must carry var_idx, so this model has two matrices to
  // store, the labels and var_idx, and the second reuses the class information written with the
  // first.
  current.var_all = 3;
  current.var_idx = {0, 2};
  const std::string current_bytes = WithHeader(current.Hex());
  for (unsigned version : {0u, 1u, 2u}) {
    // CvMat version 1 adds filler that the reader has to step over: 2 x 3 x 4 = 24 bytes after the
    // three labels and 1 x 2 x 4 = 8 after the two indices. Skipping a wrong amount would shift
    // every later field.
    for (unsigned cvmat_version : {1u, 2u}) {
      SvmRecord old = current;
      old.version = version;
      old.cvmat_version = cvmat_version;
      const QmSVM svm = Load(WithHeader(old.Hex()));
      // The middle component is not used: (x, *, y) is classified as (x, y).
      EXPECT_EQ(svm.predict(Row({1.2f, 50, -0.1f})), 5) << version << " " << cvmat_version;
      EXPECT_EQ(svm.predict(Row({0.1f, -50, 1.3f})), 9) << version << " " << cvmat_version;
      // Saving writes the current version.
      EXPECT_EQ(SaveToBytes(svm), current_bytes) << version << " " << cvmat_version;
    }
  }
}

TEST(SvmRecord, ThreeClassesTieGoesToTheFirstClass) {
  // Linear, zero weights; the biases vote 0 over 1, 2 over 0 and 1 over 2: one vote each.
  SvmRecord record;
  record.kernel_type = QmSVM::LINEAR;
  record.sv_total = 0;
  // For a linear record these rows are weight vectors, two weights and then the bias, one for each
  // class pair. The record ends after them, so df_count and functions are not written.
  record.vectors = {{0, 0, 1}, {0, 0, -1}, {0, 0, 1}};
  const QmSVM svm = Load(WithHeader(record.Hex()));
  EXPECT_EQ(svm.predict(Row({0.3f, -4})), 2);
}

// Only the end of the record is compared. Its indices are missing because they are written for
// more than one class only.
TEST(SvmRecord, OneClassModelsWriteNullMatricesAndOneFunctionWithoutIndices) {
  const testing::ToyData data = testing::MakeToyData(2);
  const QmSVM svm = testing::Trained(data, testing::Params(QmSVM::ONE_CLASS, QmSVM::RBF));
  ASSERT_EQ(svm.get_class_count(), 1);
  const int count = svm.get_support_vector_count();
  const auto& df = svm.get_decision_functions().at(0);
  // ... "class_count" 1, three null matrices, sv_total, the vectors, df_count 1, one function.
  std::string tail = "01 01 01 01 01 01 01 01 " + testing::Int(count) + " ";
  for (int i = 0; i < count; ++i) {
    for (int k = 0; k < 5; ++k) tail += Float(svm.get_support_vector(i)[k]);
  }
  // The model keeps rho in double precision but the record holds a float, so the cast is needed to
  // get the same bytes.
  tail += "01 01 " + testing::Int(count) + " " + Float(static_cast<float>(df.rho));
  for (double a : df.alpha) tail += Double(a);
  const std::string hex = BodyHex(svm);
  const std::string expected_tail = Hex(tail);
  // Without this check a short record would make the subtraction below wrap around, and substr
  // would throw instead of reporting a failure.
  ASSERT_GE(hex.size(), expected_tail.size());
  EXPECT_EQ(hex.substr(hex.size() - expected_tail.size()), expected_tail);
}

TEST(SvmRecord, TrainedModelsOfEveryTypeRoundTrip) {
  const testing::ToyData two = testing::MakeToyData(2);
  const testing::ToyData three = testing::MakeToyData(3);
  // Holds a reference to its data, so the ToyData objects must outlive the table.
  struct Case {
    const testing::ToyData& data;
    int svm_type;
    int kernel_type;
  };
  // Together the cases use each of the five SVM types and each of the seven kernels at least once.
  const Case cases[] = {{two, QmSVM::C_SVC, QmSVM::LINEAR},    {three, QmSVM::C_SVC, QmSVM::LINEAR},
                        {three, QmSVM::C_SVC, QmSVM::RBF},     {two, QmSVM::NU_SVC, QmSVM::POLY},
                        {three, QmSVM::NU_SVC, QmSVM::LINEAR}, {two, QmSVM::ONE_CLASS, QmSVM::LAP},
                        {two, QmSVM::EPS_SVR, QmSVM::XSI2},    {two, QmSVM::NU_SVR, QmSVM::HIK},
                        {three, QmSVM::C_SVC, QmSVM::SIGMOID}};
  for (const Case& c : cases) {
    const QmSVM svm = testing::Trained(c.data, testing::Params(c.svm_type, c.kernel_type));
    const std::string name =
        std::string(QmSVM::svmType2str(c.svm_type)) + " " + QmSVM::kernelType2str(c.kernel_type);
    ASSERT_TRUE(svm.get_kernel()) << name;
    const std::string bytes = SaveToBytes(svm);
    const QmSVM loaded = Load(bytes);
    EXPECT_EQ(SaveToBytes(loaded), bytes) << name;
    // A linear record carries no gamma, so for those cases loading has to arrive at the same value
    // without reading it.
    EXPECT_EQ(loaded.get_params().gamma, svm.get_params().gamma) << name;
    for (int i = 0; i < c.data.samples.rows; ++i) {
      const cv::Mat sample = c.data.samples.row(i);
      // rho comes back with float precision, which can move a sample on the boundary across.
      const std::vector<double> values = svm.decision_values(sample);
      const std::vector<double> loaded_values = loaded.decision_values(sample);
      ASSERT_EQ(loaded_values.size(), values.size()) << name;
      bool near_boundary = false;
      for (std::size_t q = 0; q < values.size(); ++q) {
        EXPECT_NEAR(loaded_values[q], values[q], 1e-6) << name;
        // One function close to zero is enough to skip the label comparison for this sample,
        // because a single changed vote can change the winner.
        near_boundary |= std::fabs(values[q]) < 1e-4;
      }
      // Regression returns the value itself rather than a label, so exact equality would fail on
      // the rounding of rho; the decision values above already cover it.
      const bool regression = c.svm_type == QmSVM::EPS_SVR || c.svm_type == QmSVM::NU_SVR;
      if (!near_boundary && !regression) {
        EXPECT_EQ(loaded.predict(sample), svm.predict(sample)) << name << " " << i;
      }
    }
  }
}

TEST(SvmRecord, RegressionWithoutSupportVectorsLoadsAndPredictsItsConstant) {
  // Every target lies inside the tube: the solver keeps no support vector, and the model is
  // the constant -rho.
  const testing::ToyData data = testing::MakeToyData(2);
  CvSVMParams params = testing::Params(QmSVM::EPS_SVR, QmSVM::RBF);
  // A tube this wide holds every target of the data set.
  params.p = 10;
  const QmSVM svm = testing::Trained(data, params);
  ASSERT_TRUE(svm.get_kernel());
  ASSERT_EQ(svm.get_support_vector_count(), 0);
  const std::string bytes = SaveToBytes(svm);
  const QmSVM loaded = Load(bytes);
  EXPECT_EQ(SaveToBytes(loaded), bytes);
  const float constant = static_cast<float>(-svm.get_decision_functions().at(0).rho);
  for (int i = 0; i < data.samples.rows; i += 7) {
    EXPECT_FLOAT_EQ(loaded.predict(data.samples.row(i)), constant) << i;
  }

  // Only a regression can come out of training without support vectors.
  for (int svm_type : {QmSVM::EPS_SVR, QmSVM::NU_SVR, QmSVM::ONE_CLASS}) {
    SCOPED_TRACE(svm_type);
    SvmRecord record;
    record.svm_type = svm_type;
    // Regressions store class count 0 and one-class models store 1; any other value would be
    // refused before the support vector count is looked at.
    record.class_count = svm_type == QmSVM::ONE_CLASS ? 1 : 0;
    record.labels.clear();
    record.sv_total = 0;
    record.vectors.clear();
    record.df_count = 1;
    // One function without coefficients and with rho 0.25: the sum over the vectors is empty, so a
    // regression predicts 0 - 0.25 = -0.25 for any sample.
    record.functions = {{0, 0.25f, {}, {}}};
    QmSVM model;
    if (svm_type == QmSVM::ONE_CLASS) {
      EXPECT_ERROR(LoadFromBytes(WithHeader(record.Hex()), model), RuntimeError,
                   "Invalid sv_count encountered: 0");
      continue;
    }
    LoadFromBytes(WithHeader(record.Hex()), model);
    EXPECT_FLOAT_EQ(model.predict(Row({0.5f, 2})), -0.25f);
  }
}

// Each case alters the default SvmRecord, which loads as it stands, so the error comes from the
// alteration. Comparing the message matters as well: it shows that the intended check fired and
// not another one further along.
TEST(SvmRecord, RecordsThatPredictionCouldNotUseAreRefused) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing.
    void (*damage)(SvmRecord&);
    const char* message;
  };
  const Case cases[] = {
      {"df_count", [](SvmRecord& r) { r.df_count = 2; },
       "Inconsistent df_count detected: 2, expected 3"},
      {"no coefficients",
       [](SvmRecord& r) {
         // Count and arrays change together, so the following fields stay where the reader expects
         // them and only the count is wrong.
         r.functions[1] = {0, 0, {}, {}};
       },
       "Invalid sv_count encountered: 0"},
      {"more coefficients than vectors",
       [](SvmRecord& r) {
         r.functions[1] = {4, 0, {1, 1, 1, 1}, {0, 1, 2, 0}};
       },
       "Invalid sv_count encountered: 4"},
      {"index past the vectors",
       [](SvmRecord& r) {
         // Valid indices run from 0 to sv_total - 1, here 0 to 2, so 3 is the first one past the
         // end.
         r.functions[2].index = {1, 3};
       },
       "Invalid sv_index encountered: 3 (sv_total=3)"},
      {"negative index",
       [](SvmRecord& r) {
         r.functions[0].index = {-1, 1};
       },
       "Invalid sv_index encountered: -1 (sv_total=3)"},
      {"var_all", [](SvmRecord& r) { r.var_all = 0; }, "Invalid var_all detected: 0"},
      {"var_count above var_all", [](SvmRecord& r) { r.var_count = 3; },
       "Invalid var_count detected: 3"},
      {"class_count", [](SvmRecord& r) { r.class_count = -1; }, "Invalid class_count detected: -1"},
      {"classifier without classes", [](SvmRecord& r) { r.class_count = 0; },
       "Invalid class_count detected: 0"},
      // No class pair, so no weight vector: prediction would run the kernel over the vectors
      // that a linear record does not hold.
      {"linear classifier of one class",
       [](SvmRecord& r) {
         r.kernel_type = QmSVM::LINEAR;
         r.class_count = 1;
         r.labels = {2};
         r.vectors.clear();
       },
       "Invalid class_count detected: 1"},
      {"classifier of one class",
       [](SvmRecord& r) {
         r.class_count = 1;
         r.labels = {2};
         r.df_count = 1;
         // The index list is empty because it is not written for a single class.
         r.functions = {{2, 0.5f, {1, -1}, {}}};
       },
       "Invalid class_count detected: 1"},
      {"regression with classes",
       [](SvmRecord& r) {
         r.svm_type = QmSVM::EPS_SVR;
         r.df_count = 3;
       },
       "Invalid class_count detected: 3"},
      {"label count",
       [](SvmRecord& r) {
         r.labels = {2, 5};
       },
       "Unexpected number of class labels deserialized."},
      {"no labels", [](SvmRecord& r) { r.labels.clear(); },
       "Error deserializing multi-class SVM: Invalid class_labels deserialized."},
      {"labels of floats", [](SvmRecord& r) { r.labels_type = CV_32F; },
       "Error deserializing multi-class SVM: Invalid class_labels deserialized."},
      {"components without var_idx", [](SvmRecord& r) { r.var_all = 3; },
       "Error deserializing var_idx matrix."},
      {"var_idx of another size",
       [](SvmRecord& r) {
         r.var_all = 3;
         r.var_idx = {1};
       },
       "Unexpected size detected for member var_idx."},
      {"var_idx past the sample",
       [](SvmRecord& r) {
         // Three components allow the indices 0 to 2; an index of 3 would read past the end of the
         // sample.
         r.var_all = 3;
         r.var_idx = {0, 3};
       },
       "Error deserializing var_idx matrix."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SvmRecord record;
    c.damage(record);
    // A new model for each case, so nothing left from a failed load can influence the next one.
    QmSVM svm;
    EXPECT_ERROR(LoadFromBytes(WithHeader(record.Hex()), svm), RuntimeError, c.message);
  }

  // The parameters are checked as training checks them.
  SvmRecord unknown_kernel;
  // The type has no name, so the record holds "?" with the number 9.
  unknown_kernel.kernel_type = 9;
  QmSVM svm;
  // This error is a cv::Exception rather than a RuntimeError. Its err member holds the bare
  // message, whereas what() adds the source position.
  try {
    LoadFromBytes(WithHeader(unknown_kernel.Hex()), svm);
    ADD_FAILURE() << "loaded a kernel of type 9";
  } catch (const cv::Exception& e) {
    EXPECT_EQ(e.err, "Unknown/unsupported kernel type");
  }
}

// The damaged smile model of the engine's tests: a linear classifier of the sample model's width
// with one class, so no pair and no weight vector.
TEST(SvmRecord, TheDamagedSmileModelIsALinearRecordOfOneClass) {
  SvmRecord record;
  record.kernel_type = QmSVM::LINEAR;
  // Equal counts mean that no var_idx is needed, so the class count is the only inconsistency in
  // the record.
  record.var_all = record.var_count = 1764;
  record.class_count = 1;
  record.labels = {0};
  record.vectors.clear();
  const std::string bytes =
      testing::ReadBytes(BoostPath(TAVLIX_TEST_DATA_DIR) / "ml" / "smile_svm_one_class.bin");
  // Ties the file on disk to the record built here, so the refusal below is known to concern this
  // damage. Hex keeps a mismatch readable.
  EXPECT_EQ(ToHex(bytes), ToHex(WithHeader(record.Hex())));
  QmSVM svm;
  EXPECT_ERROR(LoadFromBytes(bytes, svm), RuntimeError, "Invalid class_count detected: 1");
}

TEST(SvmRecord, LinearRecordsNeedAWeightVectorPerPair) {
  SvmRecord record;
  record.kernel_type = QmSVM::LINEAR;
  // Three pairs need 3 x 3 floats, 36 bytes, and only 24 follow. The third read runs out of input,
  // so the archive itself throws, not a consistency check of the model.
  record.vectors = {{0, 0, 1}, {0, 0, -1}};  // three pairs
  QmSVM svm;
  EXPECT_THROW(LoadFromBytes(WithHeader(record.Hex()), svm), boost::archive::archive_exception);
}

TEST(SvmRecord, WritingALinearClassifierWithoutWeightsMakesThem) {
  const testing::ToyData data = testing::MakeToyData(3);
  QmSVM svm = testing::Trained(data, testing::Params(QmSVM::C_SVC, QmSVM::LINEAR));
  const std::string bytes = SaveToBytes(svm);
  // Drops the weight vectors after the reference bytes were taken, so the second save has to
  // compute them again from the support vectors and arrive at identical floats.
  svm.clear_svm_weights();
  EXPECT_EQ(SaveToBytes(svm), bytes);
}

// Loads damaged bytes and, when they load, predicts: an exception or a result are both fine, as
// long as neither reads outside the model.
bool LoadsAndPredicts(const std::string& bytes) {
  // Returns false only when loading throws. An exception from prediction is swallowed and still
  // counts as loaded, which is why the two steps have separate try blocks.
  QmSVM svm;
  try {
    LoadFromBytes(bytes, svm);
  } catch (const std::exception&) {
    return false;
  }
  try {
    const int n = svm.get_var_all();
    // Damage can turn var_all into a huge number; the limit keeps the sample small. Beyond it no
    // prediction is made and the result is still true.
    if (n > 0 && n < 1000) svm.predict(cv::Mat(1, n, CV_32F, cv::Scalar(0.5)), true);
  } catch (const std::exception&) {
  }
  return true;
}

// Under AddressSanitizer this also shows that no damaged count allocates beyond the file.
TEST(SvmRecord, DamagedRecordsEndInAnExceptionOrAModelThatPredictsSafely) {
  const testing::LogCapture quiet;
  const testing::ToyData data = testing::MakeToyData(3, 4);
  SvmRecord old;
  old.version = 2;
  old.cvmat_version = 1;
  old.var_all = 3;
  old.var_idx = {0, 2};
  // One record for each layout: kernel classifier, linear weights, regression without classes, and
  // the old form with CvMat pointers and filler.
  const std::string files[] = {
      SaveToBytes(testing::Trained(data, testing::Params(QmSVM::C_SVC, QmSVM::RBF))),
      SaveToBytes(testing::Trained(data, testing::Params(QmSVM::C_SVC, QmSVM::LINEAR))),
      SaveToBytes(testing::Trained(data, testing::Params(QmSVM::EPS_SVR, QmSVM::RBF))),
      WithHeader(old.Hex())};
  // Values chosen for the count byte of portable integers, which is negative for negative numbers:
  // 0xFF is a count of -1, 0xFE of -2, and 0x7F and 0x80 are the largest and smallest counts a
  // signed byte can hold.
  const unsigned char values[] = {0x00, 0x01, 0x02, 0x03, 0x7F, 0x80, 0xFE, 0xFF};
  // The fixed seed repeats the same damage on every run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 random(32);
  for (const std::string& bytes : files) {
    // The intact bytes have to load first; otherwise the failures expected below would prove
    // nothing about truncation.
    ASSERT_TRUE(LoadsAndPredicts(bytes));
    for (std::size_t length = 0; length < bytes.size(); ++length) {
      // Every proper prefix must fail, the empty one included: the last field of each record is
      // required, so no shorter file may pass as complete.
      EXPECT_FALSE(LoadsAndPredicts(bytes.substr(0, length))) << length;
    }
    for (std::size_t at = 0; at < bytes.size(); ++at) {
      for (unsigned char value : values) {
        std::string damaged = bytes;
        damaged[at] = static_cast<char>(value);
        // The result is ignored because both outcomes are allowed; what fails here is a crash, a
        // sanitizer report or an exception not derived from std::exception.
        LoadsAndPredicts(damaged);
      }
    }
    std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int trial = 0; trial < 3000; ++trial) {
      std::string damaged = bytes;
      // Three bytes at once reach combinations that the single-byte pass cannot, such as a count
      // and the data it governs. Positions may coincide, so fewer bytes can change.
      for (int n = 0; n < 3; ++n) damaged[position(random)] = static_cast<char>(byte(random));
      LoadsAndPredicts(damaged);
    }
  }
}

}  // namespace
}  // namespace tavlix
