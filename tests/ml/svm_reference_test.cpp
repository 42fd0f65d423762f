// Trains every model of the reference table on its data set and compares the decision functions
// and predictions with the recorded ones.
#include <gtest/gtest.h>

#include <cfloat>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ml/svm.h"
#include "support/csv.h"

namespace tavlix {
namespace {

constexpr double kTolerance = 1e-4;  // rho and decision values
// Number of columns s0 to s4 in the results table; the probe set needs at least as many rows.
constexpr int kProbes = 5;

// The rows of a CSV file of tests/data/ml, each as a map from column name to text.
std::vector<testing::CsvRow> ReadCsv(const std::string& name) {
  // The stream is opened only to name an absent file in the failure message. The expectation does
  // not stop the function, so the rows are read regardless.
  const std::string path = std::string(TAVLIX_TEST_DATA_DIR) + "/ml/" + name;
  EXPECT_TRUE(std::ifstream(path).is_open()) << name;
  return testing::ReadCsvRows(path);
}

// Splits on white space and stops at the first text that is not a number. Empty text gives an
// empty vector, which ParamsOf takes as no class weights.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> numbers;
  std::stringstream stream(text);
  double value = 0;
  while (stream >> value) numbers.push_back(value);
  return numbers;
}

// Row i of all three matrices belongs to the same sample. A blank label or target cell is stored
// as 0 to keep the rows aligned.
struct DataSet {
  cv::Mat samples;  // CV_32F, five columns
  cv::Mat labels;   // CV_32S
  cv::Mat targets;  // CV_32F
};

std::map<std::string, DataSet> ReadDataSets() {
  std::map<std::string, DataSet> sets;
  for (const auto& row : ReadCsv("svm_data.csv")) {
    DataSet& set = sets[row.at("set")];
    cv::Mat sample(1, 5, CV_32F);
    for (int k = 0; k < 5; ++k) sample.at<float>(k) = std::stof(row.at("x" + std::to_string(k)));
    set.samples.push_back(sample);
    const std::string label = row.at("label");
    set.labels.push_back(label.empty() ? 0 : std::stoi(label));
    const std::string target = row.at("target");
    // The element type pushed first fixes the type of an empty matrix, so both branches must be
    // float to get CV_32F; the int above gives CV_32S in the same way.
    set.targets.push_back(target.empty() ? 0.f : std::stof(target));
  }
  return sets;
}

// Every numeric column except class_weights needs a number in each row, even where the model
// ignores it, because std::stod throws on an empty cell.
CvSVMParams ParamsOf(const std::map<std::string, std::string>& row) {
  CvSVMParams params;
  params.svm_type = QmSVM::str2svmType(row.at("svm_type").c_str());
  params.kernel_type = QmSVM::str2kernelType(row.at("kernel").c_str());
  params.degree = std::stod(row.at("degree"));
  params.gamma = std::stod(row.at("gamma"));
  params.coef0 = std::stod(row.at("coef0"));
  params.C = std::stod(row.at("C"));
  params.nu = std::stod(row.at("nu"));
  params.p = std::stod(row.at("p"));
  const std::vector<double> weights = Numbers(row.at("class_weights"));
  // The matrix copies the numbers, since the local vector dies on return, and reshape turns the
  // column into a single row.
  if (!weights.empty()) params.class_weights = cv::Mat(weights, true).reshape(1, 1);
  params.term_crit = CvTermCriteria{CvTermCriteria::ITER, 50000, 0};
  return params;
}

// Rows of one model must be adjacent and start with pair 0: that row trains, and the following
// rows check further decision functions of the same svm.
TEST(SvmReference, EveryTypeAndKernelMatchesTheRecordedModels) {
  const auto sets = ReadDataSets();
  const DataSet& probes = sets.at("probe");
  const auto rows = ReadCsv("svm_results.csv");
  ASSERT_EQ(rows.size(), 17u);

  QmSVM svm;
  std::string trained;  // the model of the rows being compared
  for (const auto& row : rows) {
    const std::string name = row.at("set") + " " + row.at("svm_type") + " " + row.at("kernel");
    const int pair = std::stoi(row.at("pair"));
    if (pair == 0) {
      const DataSet& set = sets.at(row.at("set"));
      const CvSVMParams params = ParamsOf(row);
      const bool regression = params.svm_type == QmSVM::EPS_SVR || params.svm_type == QmSVM::NU_SVR;
      ASSERT_TRUE(svm.train(set.samples, regression ? set.targets : set.labels, cv::Mat(),
                            cv::Mat(), params))
          << name;
      trained = name;

      // Predictions are compared exactly, unlike the decision values below; an empty cell compares
      // nothing.
      const std::vector<double> predicted = Numbers(row.at("predicted"));
      for (std::size_t i = 0; i < predicted.size(); ++i) {
        EXPECT_EQ(svm.predict(probes.samples.row(static_cast<int>(i))), predicted[i])
            << name << " probe " << i;
      }
    }
    SCOPED_TRACE(trained + " pair " + row.at("pair"));
    const auto& functions = svm.get_decision_functions();
    // Must stop the test, as functions[pair] is indexed right after it.
    ASSERT_LT(pair, static_cast<int>(functions.size()));
    EXPECT_EQ(static_cast<int>(functions[pair].alpha.size()), std::stoi(row.at("sv_count")));
    EXPECT_NEAR(functions[pair].rho, std::stod(row.at("rho")), kTolerance);
    for (int i = 0; i < kProbes; ++i) {
      const double expected = std::stod(row.at("s" + std::to_string(i)));
      const std::vector<double> values = svm.decision_values(probes.samples.row(i));
      EXPECT_NEAR(values[pair], expected, kTolerance) << "probe " << i;
      if (svm.get_class_count() == 2) {
        // Two classes: the decision value of predict has the opposite sign.
        EXPECT_NEAR(svm.predict(probes.samples.row(i), true), -expected, kTolerance);
      }
    }
  }
}

}  // namespace
}  // namespace tavlix
