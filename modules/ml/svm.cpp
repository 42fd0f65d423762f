/*
 * Turns samples into labels, 0/1 answers or regression values from stored support vectors or
 * linear weights, and checks the parameters a model is built on. The single-sample predict
 * validates its input, packs the components the model uses into one row and hands that to the
 * pointer overload, which gets raw scores from DecisionValues and interprets them by problem type.
 * The batch overload repeats this path row by row. Prediction needs a kernel, and create_kernel
 * builds it from the current params, so set_params belongs before it; clear drops the kernel
 * again. Scratch buffers are local to each call, which keeps the const methods free of shared
 * changing state.
 */
#include "ml/svm.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cstddef>
#include <cstring>
#include <vector>

#include "utils/errors.h"

namespace tavlix {
namespace {

constexpr char kSetParams[] = "CvSVM::set_params";
constexpr char kPredict[] = "CvSVM::predict";

// Entries of the kernel values, votes and sample rows that prediction keeps on the stack; larger
// models take them from the heap.
constexpr std::size_t kStackEntries = 1032;

// Scratch memory of n elements: on the stack up to N, on the heap beyond.
template <class T, std::size_t N>
class Scratch {
 public:
  // A size of exactly N still fits the stack: with N = 1032, n = 1032 uses stack_ and n = 1033
  // goes to the heap. The resize has to come before data_ is taken, since it allocates the storage
  // that data_ then points to.
  explicit Scratch(std::size_t n) {
    if (n > N) heap_.resize(n);
    data_ = n > N ? heap_.data() : stack_;
  }
  // data_ may point into the object's own stack_, so a memberwise copy would be left pointing into
  // the source object.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  T* data() { return data_; }
  T& operator[](std::size_t i) { return data_[i]; }

 private:
  // Left uninitialised to keep construction cheap; heap_ is zeroed by resize, so code must not
  // count on either state and has to write elements before reading them.
  T stack_[N];
  std::vector<T> heap_;
  T* data_;
};

using FloatScratch = Scratch<float, kStackEntries>;
using DoubleScratch = Scratch<double, kStackEntries>;

bool IsClassifier(int svm_type) { return svm_type == QmSVM::C_SVC || svm_type == QmSVM::NU_SVC; }

// Widening to size_t before the multiplication keeps large class counts from overflowing int. Four
// classes give 4 * 3 / 2 = 6 pairs; zero or one class gives none, which also keeps classes - 1
// from going negative in the conversion.
std::size_t PairCount(int classes) {
  return classes < 2 ? 0 : static_cast<std::size_t>(classes) * (classes - 1) / 2;
}

// cv::error throws, so the checks in set_params can read as plain guards with no return after
// them.
[[noreturn]] void SetParamsError(int code, const char* message) {
  cv::error(code, message, kSetParams, __FILE__, __LINE__);
}

// Element i of a sample that is a row or a column.
float SampleAt(const cv::Mat& sample, int i) {
  // A column taken out of a wider matrix has its elements a full row step apart, so each one is
  // reached through its own row pointer instead of by indexing from the first.
  return sample.rows == 1 ? sample.ptr<float>(0)[i] : sample.ptr<float>(i)[0];
}

}  // namespace

QmSVM::QmSVM() { clear(); }

// The result of train is dropped here, so a caller who has to know whether it succeeded looks at
// the model itself, for example for a null get_kernel().
QmSVM::QmSVM(const cv::Mat& train_data, const cv::Mat& responses, const cv::Mat& var_idx,
             const cv::Mat& sample_idx, const CvSVMParams& params) {
  clear();
  train(train_data, responses, var_idx, sample_idx, params);
}

// Releasing a matrix drops this object's reference to it. A copy of the model made earlier shares
// the same data and keeps working. Resetting the kernel is what makes a later predict raise an
// error instead of running on empty matrices.
void QmSVM::clear() {
  clear_svm_weights();
  decision_func.clear();
  class_labels.release();
  class_weights.release();
  sv.release();
  sv_total = 0;
  var_idx.release();
  var_all = 0;
  kernel.reset();
}

void QmSVM::clear_svm_weights() { svm_weights.release(); }

bool QmSVM::set_params(const CvSVMParams& new_params) {
  params = new_params;
  const int kernel_type = params.kernel_type;
  const int svm_type = params.svm_type;

  // The range test relies on the kernel constants running without gaps from LINEAR (0) to XSI2
  // (6); a new kernel type has to extend that run and move the upper bound. The test on the SVM
  // type below depends on its constants in the same way.
  if (kernel_type < LINEAR || kernel_type > XSI2) {
    SetParamsError(cv::Error::StsBadArg, "Unknown/unsupported kernel type");
  }
  // Neither of these kernels reads gamma in its calculation, so whatever the caller passed is
  // replaced by 1 rather than checked.
  if (kernel_type == LINEAR || kernel_type == HIK) {
    params.gamma = 1;
  } else if (params.gamma <= 0) {
    SetParamsError(cv::Error::StsOutOfRange, "gamma parameter of the kernel must be positive");
  }
  if (kernel_type == POLY || kernel_type == SIGMOID) {
    if (params.coef0 < 0) {
      SetParamsError(cv::Error::StsOutOfRange,
                     "The kernel parameter <coef0> must be positive or zero");
    }
    if (kernel_type == POLY && params.degree <= 0) {
      SetParamsError(cv::Error::StsOutOfRange, "The kernel parameter <degree> must be positive");
    }
    // The sigmoid kernel uses gamma and coef0 but no degree.
    if (kernel_type == SIGMOID) params.degree = 0;
  } else {
    params.coef0 = 0;
    params.degree = 0;
  }

  if (svm_type < C_SVC || svm_type > NU_SVR) {
    SetParamsError(cv::Error::StsBadArg, "Unknown/unsupported SVM type");
  }
  // The nu formulations of classification and the one-class problem are governed by nu, so C is
  // neutralised here and nu is checked below. NU_SVR uses both and passes through both checks.
  if (svm_type == NU_SVC || svm_type == ONE_CLASS) {
    params.C = 0;
  } else if (params.C <= 0) {
    SetParamsError(cv::Error::StsOutOfRange, "The parameter C must be positive");
  }
  if (svm_type == C_SVC || svm_type == EPS_SVR) {
    // Both bounds of nu are exclusive: 0 and 1 themselves are refused.
    params.nu = 0;
  } else if (params.nu <= 0 || params.nu >= 1) {
    SetParamsError(cv::Error::StsOutOfRange, "The parameter nu must be between 0 and 1");
  }
  if (svm_type == EPS_SVR) {
    if (params.p <= 0) SetParamsError(cv::Error::StsOutOfRange, "The parameter p must be positive");
  } else {
    params.p = 0;
  }
  if (svm_type != C_SVC) params.class_weights.release();

  params.term_crit = CheckTermCriteria(params.term_crit, DBL_EPSILON, INT_MAX);
  // Holds the tolerance at DBL_EPSILON or above: an epsilon of 0, for instance, ends up as
  // DBL_EPSILON.
  params.term_crit.epsilon = std::max(params.term_crit.epsilon, DBL_EPSILON);
  return true;
}

// The kernel stores its own copy of params, so a later set_params has no effect on predictions
// until this runs again. Copies of the model share the one const kernel.
void QmSVM::create_kernel() { kernel = std::make_shared<const QmSVMKernel>(params); }

int QmSVM::get_var_count() const { return var_idx.empty() ? var_all : var_idx.cols; }

int QmSVM::get_class_count() const {
  if (!class_labels.empty()) return class_labels.cols;
  return params.svm_type == ONE_CLASS ? 1 : 0;
}

// The pointer leads into sv itself and holds get_var_count() floats; it must not be kept across
// clear or a new training.
const float* QmSVM::get_support_vector(int i) const {
  if (sv.empty() || i < 0 || i >= sv_total || i >= sv.rows) return nullptr;
  return sv[i];
}

bool QmSVM::IsLinearClassifier() const {
  return IsClassifier(params.svm_type) && params.kernel_type == LINEAR;
}

// ---------------------------------------------------------------------------------------------
// Prediction

void QmSVM::CheckSample(const cv::Mat& sample) const {
  // Comes first because an empty model has var_all = 0, and the size check at the end would
  // otherwise report a misleading mismatch. The type check likewise has to precede any read
  // through ptr<float>.
  if (!kernel) {
    cv::error(cv::Error::StsBadArg, "The SVM should be trained first", kPredict, __FILE__,
              __LINE__);
  }
  if (sample.empty() || sample.dims > 2) {
    cv::error(cv::Error::StsBadArg, "The sample is not a valid vector", kPredict, __FILE__,
              __LINE__);
  }
  if (sample.type() != CV_32FC1) {
    cv::error(cv::Error::StsUnsupportedFormat, "Input sample must have 32fC1 type", kPredict,
              __FILE__, __LINE__);
  }
  if (sample.rows != 1 && sample.cols != 1) {
    cv::error(cv::Error::StsBadSize, "Input sample must be 1-dimensional vector", kPredict,
              __FILE__, __LINE__);
  }
  if (sample.rows * sample.cols != var_all) {
    cv::error(cv::Error::StsUnmatchedSizes,
              "The sample size is different from what has been used for training", kPredict,
              __FILE__, __LINE__);
  }
}

float QmSVM::predict(const cv::Mat& sample, bool returnDFVal) const {
  CheckSample(sample);
  const int m = get_var_count();
  // With no component subset and contiguous data the sample is already a packed row, so it is used
  // in place without a copy. A column cut from a wider matrix is not contiguous and takes the
  // gathering path below.
  if (var_idx.empty() && sample.isContinuous()) {
    return predict(sample.ptr<float>(), m, returnDFVal);
  }
  FloatScratch row(m);
  const int* components = var_idx.empty() ? nullptr : var_idx.ptr<int>();
  // With var_idx = {0, 3}, row receives elements 0 and 3 of the sample, matching the column order
  // of the support vectors.
  for (int i = 0; i < m; ++i) row[i] = SampleAt(sample, components ? components[i] : i);
  return predict(row.data(), m, returnDFVal);
}

float QmSVM::predict(const cv::Mat& samples, cv::Mat* results) const {
  // A results matrix that cannot take a float per row is replaced; one that can is written into,
  // and any entries past the rows keep their values.
  if (results != nullptr && (results->type() != CV_32FC1 || !results->isContinuous() ||
                             results->total() < static_cast<std::size_t>(samples.rows))) {
    results->create(samples.rows, 1, CV_32FC1);
  }
  float first = 0;
  for (int i = 0; i < samples.rows; ++i) {
    // The cast through int cuts regression results too: 2.7 is stored as 2 and -0.5 as 0.
    const auto value = static_cast<float>(static_cast<int>(predict(samples.row(i), false)));
    if (results != nullptr) results->ptr<float>()[i] = value;
    if (i == 0) first = value;
  }
  return first;
}

// Expects row to hold get_var_count() floats and values to have room for one double, or for one
// per class pair in a classifier. Linear weights are preferred when present, since they cost one
// dot product per pair instead of one kernel value per support vector.
void QmSVM::DecisionValues(const float* row, double* values) const {
  const int m = get_var_count();
  if (!IsClassifier(params.svm_type)) {
    if (decision_func.empty()) {
      TAVLIX_THROW(RuntimeError, "The SVM model has no decision function.");
    }
    const DecisionFunc& df = decision_func[0];
    const int count = static_cast<int>(df.alpha.size());
    FloatScratch kernel_values(count);
    // The single function has no index list: alpha[i] belongs to row i of sv, so only the first
    // count rows are evaluated.
    kernel->calc(count, m, sv.ptr<float>(), row, kernel_values.data());
    double s = -df.rho;
    for (int i = 0; i < count; ++i) s += kernel_values[i] * df.alpha[i];
    values[0] = s;
    return;
  }

  const std::size_t pairs = PairCount(get_class_count());
  if (IsLinearClassifier() && !svm_weights.empty()) {
    // The extra column holds the bias. A mismatch here would make the loop below read past a row
    // or leave scores unset.
    if (static_cast<std::size_t>(svm_weights.rows) != pairs || svm_weights.cols != m + 1) {
      TAVLIX_THROW(RuntimeError, "The SVM model has weights for another number of classes.");
    }
    for (std::size_t q = 0; q < pairs; ++q) {
      const float* w = svm_weights[static_cast<int>(q)];
      double s = 0;
      // The product is formed in float and widened only for the sum; changing that shifts scores
      // in their last digits.
      for (int t = 0; t < m; ++t) s += static_cast<double>(w[t] * row[t]);
      values[q] = s + w[m];
    }
    return;
  }
  if (decision_func.size() != pairs) {
    TAVLIX_THROW(RuntimeError,
                 "The SVM model has decision functions for another number of classes.");
  }
  // Kernel values are computed once for all support vectors and shared by the pairs, because one
  // vector usually serves several decision functions. Each function picks its own through
  // sv_index.
  FloatScratch kernel_values(sv_total);
  kernel->calc(sv_total, m, sv.ptr<float>(), row, kernel_values.data());
  for (std::size_t q = 0; q < pairs; ++q) {
    const DecisionFunc& df = decision_func[q];
    double s = -df.rho;
    for (std::size_t i = 0; i < df.alpha.size(); ++i) {
      s += df.alpha[i] * kernel_values[df.sv_index[i]];
    }
    values[q] = s;
  }
}

float QmSVM::predict(const float* row_sample, int /*length*/, bool returnDFVal) const {
  if (!kernel) {
    cv::error(cv::Error::StsBadArg, "The SVM should be trained first", kPredict, __FILE__,
              __LINE__);
  }
  const int svm_type = params.svm_type;
  if (svm_type == ONE_CLASS || svm_type == EPS_SVR || svm_type == NU_SVR) {
    double s = 0;
    DecisionValues(row_sample, &s);
    // A score of exactly 0, or NaN, counts as outside the class.
    if (svm_type == ONE_CLASS) return s > 0 ? 1.f : 0.f;
    return static_cast<float>(s);
  }
  if (!IsClassifier(svm_type)) {
    cv::error(cv::Error::StsBadArg,
              "INTERNAL ERROR: Unknown SVM type, the SVM structure is probably corrupted", kPredict,
              __FILE__, __LINE__);
  }

  const int classes = get_class_count();
  if (classes < 1 || class_labels.cols != classes) {
    TAVLIX_THROW(RuntimeError, "The SVM model has no class labels.");
  }
  const std::size_t pairs = PairCount(classes);
  DoubleScratch values(pairs);
  DecisionValues(row_sample, values.data());

  // The votes are doubles of their own, apart from the floats of the kernel values.
  DoubleScratch votes(classes);
  // The scratch memory may be uninitialised stack, so the counts have to be cleared first.
  for (int i = 0; i < classes; ++i) votes[i] = 0;
  // q runs along with the nested loops and so follows the pair order in which DecisionValues wrote
  // the scores. With three classes and scores {0.5, -1, 2}, the votes go to 0, 2 and 1.
  std::size_t q = 0;
  for (int i = 0; i < classes; ++i) {
    for (int j = i + 1; j < classes; ++j, ++q) {
      // Zero and NaN vote for the second class.
      votes[values[q] > 0 ? i : j] += 1;
    }
  }
  int winner = 0;
  for (int i = 1; i < classes; ++i) {
    // The strict comparison keeps the earlier class on a tie: one vote each, as in that example,
    // makes class 0 the winner.
    if (votes[i] > votes[winner]) winner = i;
  }
  // With two classes, a score of 0.8 votes for the first label and is returned as -0.8.
  if (returnDFVal && classes == 2) return static_cast<float>(-values[0]);
  return static_cast<float>(class_labels.at<int>(0, winner));
}

std::vector<double> QmSVM::decision_values(const cv::Mat& sample) const {
  CheckSample(sample);
  const int m = get_var_count();
  std::vector<float> row(m);
  const int* components = var_idx.empty() ? nullptr : var_idx.ptr<int>();
  for (int i = 0; i < m; ++i) row[i] = SampleAt(sample, components ? components[i] : i);
  const std::size_t count =
      IsClassifier(params.svm_type) ? PairCount(get_class_count()) : std::size_t{1};
  std::vector<double> values(count);
  // A classifier with fewer than two classes has no pairs and yields an empty vector without
  // evaluating anything.
  if (count > 0) DecisionValues(row.data(), values.data());
  return values;
}

// ---------------------------------------------------------------------------------------------
// Weights of a linear classifier

MatF QmSVM::sv2weights() const {
  if (!IsLinearClassifier()) {
    cv::error(cv::Error::StsNotImplemented,
              "Determining weights from support vectors is only valid for linear kernel.",
              "QmSVM::sv2weights", __FILE__, __LINE__);
  }
  const int classes = class_labels.empty() ? 0 : class_labels.cols;
  const std::size_t pairs = PairCount(classes);
  if (decision_func.size() < pairs) TAVLIX_THROW(RuntimeError, "Invalid class_labels.");
  const int m = get_var_count();
  MatF weights = MatF::zeros(static_cast<int>(pairs), m + 1);
  for (std::size_t q = 0; q < pairs; ++q) {
    const DecisionFunc& df = decision_func[q];
    float* w = weights[static_cast<int>(q)];
    for (std::size_t i = 0; i < df.alpha.size(); ++i) {
      // Without an index list, alpha i belongs to support vector i.
      const int index = df.sv_index.empty() ? static_cast<int>(i) : df.sv_index[i];
      const float* v = get_support_vector(index);
      if (v == nullptr) TAVLIX_THROW(RuntimeError, "Invalid support vector index: ", index);
      const double a = df.alpha[i];
      for (int t = 0; t < m; ++t) w[t] = static_cast<float>(w[t] + a * v[t]);
    }
    w[m] = static_cast<float>(-df.rho);
  }
  return weights;
}

// ---------------------------------------------------------------------------------------------
// Names

namespace {

struct TypeName {
  int type;
  const char* name;
};

constexpr TypeName kSvmTypeNames[] = {{QmSVM::C_SVC, "C_SVC"},
                                      {QmSVM::NU_SVC, "NU_SVC"},
                                      {QmSVM::ONE_CLASS, "ONE_CLASS"},
                                      {QmSVM::EPS_SVR, "EPS_SVR"},
                                      {QmSVM::NU_SVR, "NU_SVR"}};

constexpr TypeName kKernelTypeNames[] = {{QmSVM::LINEAR, "LINEAR"}, {QmSVM::POLY, "POLY"},
                                         {QmSVM::RBF, "RBF"},       {QmSVM::SIGMOID, "SIGMOID"},
                                         {QmSVM::HIK, "HIK"},       {QmSVM::LAP, "LAP"},
                                         {QmSVM::XSI2, "XSI2"}};

// The array reference lets N be deduced, so a table can grow without a separate count. Matching is
// exact and case-sensitive: "POLY" gives 1, "poly" gives -1.
template <std::size_t N>
int TypeOfName(const TypeName (&table)[N], const char* name) {
  if (name == nullptr) return -1;
  for (const TypeName& entry : table) {
    if (std::strcmp(entry.name, name) == 0) return entry.type;
  }
  return -1;
}

// The result points to a string literal, so the caller neither frees it nor has to worry about its
// lifetime.
template <std::size_t N>
const char* NameOfType(const TypeName (&table)[N], int type) {
  for (const TypeName& entry : table) {
    if (entry.type == type) return entry.name;
  }
  return nullptr;
}

}  // namespace

int QmSVM::str2svmType(const char* name) { return TypeOfName(kSvmTypeNames, name); }
int QmSVM::str2kernelType(const char* name) { return TypeOfName(kKernelTypeNames, name); }
const char* QmSVM::svmType2str(int type) { return NameOfType(kSvmTypeNames, type); }
const char* QmSVM::kernelType2str(int type) { return NameOfType(kKernelTypeNames, type); }

}  // namespace tavlix
