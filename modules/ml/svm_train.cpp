// Training of QmSVM: the samples are prepared here, OpenCV's solver (cv::ml::SVM with the
// model's own kernel) solves the problem, and the support vectors and decision functions that it
// finds are copied into the model.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "ml/svm.h"
#include "ml/svm_folds.h"
#include "utils/types.h"

namespace tavlix {
namespace {

constexpr char kTrain[] = "CvSVM::train";
constexpr char kTrainAuto[] = "CvSVM::train_auto";
constexpr char kDoTrain[] = "CvSVM::do_train";

bool IsClassifier(int svm_type) { return svm_type == QmSVM::C_SVC || svm_type == QmSVM::NU_SVC; }
bool IsRegression(int svm_type) { return svm_type == QmSVM::EPS_SVR || svm_type == QmSVM::NU_SVR; }

[[noreturn]] void Fail(int code, const std::string& message, const char* function) {
  cv::error(code, message, function, __FILE__, __LINE__);
}

// The samples, responses and labels that training works on.
struct TrainingSet {
  cv::Mat samples;       // n x var_count CV_32F, the selected rows and components
  cv::Mat responses;     // n x 1: class indices (CV_32S) or targets (CV_32F); empty for ONE_CLASS
  cv::Mat class_labels;  // 1 x k CV_32S, ascending; classifiers only
  cv::Mat var_idx;       // 1 x var_count CV_32S; empty for all components
  int var_all = 0;
};

// Element i of a matrix that is a row or a column.
double VectorAt(const cv::Mat& v, int i) {
  const int row = v.rows == 1 ? 0 : i;
  const int col = v.rows == 1 ? i : 0;
  switch (v.depth()) {
    case CV_8U:
      return v.at<unsigned char>(row, col);
    case CV_8S:
      return v.at<signed char>(row, col);
    case CV_32S:
      return v.at<int>(row, col);
    default:
      return v.at<float>(row, col);
  }
}

bool IsVector(const cv::Mat& m) { return m.dims <= 2 && (m.rows == 1 || m.cols == 1); }

// The positions that `selection` picks out of `size`, ascending: a list of 32-bit indices or an
// 8-bit mask of `size` entries. Empty picks all.
VecI Selected(const cv::Mat& selection, int size, const char* what, const char* function) {
  VecI positions;
  if (selection.empty()) {
    positions.resize(size);
    std::iota(positions.begin(), positions.end(), 0);
    return positions;
  }
  const int type = selection.type();
  if (!IsVector(selection) || (type != CV_32SC1 && type != CV_8UC1 && type != CV_8SC1)) {
    Fail(cv::Error::StsUnsupportedFormat,
         std::string("The ") + what +
             " selection must be a vector of 32-bit indices or an 8-bit mask",
         function);
  }
  const int count = selection.rows * selection.cols;
  if (type == CV_32SC1) {
    for (int i = 0; i < count; ++i) {
      const int index = static_cast<int>(VectorAt(selection, i));
      if (index < 0 || index >= size) {
        Fail(cv::Error::StsOutOfRange,
             std::string("The ") + what + " selection holds index " + std::to_string(index) +
                 ", outside 0 to " + std::to_string(size - 1),
             function);
      }
      positions.push_back(index);
    }
    std::sort(positions.begin(), positions.end());
    if (std::adjacent_find(positions.begin(), positions.end()) != positions.end()) {
      Fail(cv::Error::StsBadArg, std::string("The ") + what + " selection repeats an index",
           function);
    }
  } else {
    if (count != size) {
      Fail(cv::Error::StsUnmatchedSizes,
           std::string("The ") + what + " mask must have one entry for each of " +
               std::to_string(size),
           function);
    }
    for (int i = 0; i < count; ++i) {
      if (VectorAt(selection, i) != 0) positions.push_back(i);
    }
  }
  if (positions.empty()) {
    Fail(cv::Error::StsBadArg, std::string("The ") + what + " selection selects nothing", function);
  }
  return positions;
}

// The training set of `svm_type`: rows of train_data are samples; the responses of classifiers
// become class indices, those of the regressions targets, and ONE_CLASS has none.
TrainingSet Prepare(const char* function, int svm_type, const cv::Mat& train_data,
                    const cv::Mat& responses, const cv::Mat& var_idx, const cv::Mat& sample_idx) {
  if (train_data.empty() || train_data.dims > 2 || train_data.type() != CV_32FC1) {
    Fail(cv::Error::StsBadArg, "The training data must be a matrix of 32-bit floats", function);
  }
  TrainingSet set;
  set.var_all = train_data.cols;
  const VecI components = Selected(var_idx, train_data.cols, "variable", function);
  const VecI rows = Selected(sample_idx, train_data.rows, "sample", function);
  if (!var_idx.empty()) set.var_idx = cv::Mat(components, true).reshape(1, 1);

  const int n = static_cast<int>(rows.size());
  const int m = static_cast<int>(components.size());
  set.samples.create(n, m, CV_32FC1);
  for (int i = 0; i < n; ++i) {
    const float* source = train_data.ptr<float>(rows[i]);
    float* target = set.samples.ptr<float>(i);
    for (int t = 0; t < m; ++t) target[t] = source[components[t]];
  }
  if (svm_type == QmSVM::ONE_CLASS) return set;

  if (!IsVector(responses) || (responses.type() != CV_32SC1 && responses.type() != CV_32FC1) ||
      responses.rows * responses.cols != train_data.rows) {
    Fail(cv::Error::StsBadArg,
         "The responses must be a vector of 32-bit integers or floats, one for each row of the "
         "training data",
         function);
  }
  if (!IsClassifier(svm_type)) {
    set.responses.create(n, 1, CV_32FC1);
    for (int i = 0; i < n; ++i) {
      set.responses.at<float>(i) = static_cast<float>(VectorAt(responses, rows[i]));
    }
    return set;
  }

  VecI labels(n);
  for (int i = 0; i < n; ++i) {
    const double value = VectorAt(responses, rows[i]);
    labels[i] = cvRound(value);
    if (labels[i] != value) {
      Fail(cv::Error::StsBadArg, "response #" + std::to_string(rows[i]) + " is not integral",
           function);
    }
  }
  VecI distinct = labels;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  if (distinct.size() < 2) Fail(cv::Error::StsBadArg, "There is only a single class", function);
  set.class_labels = cv::Mat(distinct, true).reshape(1, 1);
  set.responses.create(n, 1, CV_32SC1);
  for (int i = 0; i < n; ++i) {
    set.responses.at<int>(i) = static_cast<int>(
        std::lower_bound(distinct.begin(), distinct.end(), labels[i]) - distinct.begin());
  }
  return set;
}

// OpenCV's solver sees the model's kernel through this: one kernel trains and predicts.
class SolverKernel : public cv::ml::SVM::Kernel {
 public:
  explicit SolverKernel(std::shared_ptr<const QmSVMKernel> kernel) : kernel_(std::move(kernel)) {}
  int getType() const override { return cv::ml::SVM::CUSTOM; }
  void calc(int vcount, int n, const float* vecs, const float* another, float* results) override {
    kernel_->calc(vcount, n, vecs, another, results);
  }

 private:
  std::shared_ptr<const QmSVMKernel> kernel_;
};

cv::Ptr<cv::ml::SVM> MakeSolver(int svm_type, const CvSVMParams& params,
                                const std::shared_ptr<const QmSVMKernel>& kernel) {
  cv::Ptr<cv::ml::SVM> solver = cv::ml::SVM::create();
  solver->setType(svm_type);
  solver->setC(params.C);
  solver->setNu(params.nu);
  solver->setP(params.p);
  solver->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS,
                                           params.term_crit.max_iter, params.term_crit.epsilon));
  solver->setCustomKernel(cv::makePtr<SolverKernel>(kernel));
  return solver;
}

// The rows of `m` in `order`.
cv::Mat Rows(const cv::Mat& m, const VecI& order) {
  cv::Mat rows(static_cast<int>(order.size()), m.cols, m.type());
  for (int i = 0; i < rows.rows; ++i) m.row(order[i]).copyTo(rows.row(i));
  return rows;
}

// The rows of `m` outside `range`, in order.
cv::Mat RowsOutside(const cv::Mat& m, const cv::Range& range) {
  cv::Mat rows(m.rows - range.size(), m.cols, m.type());
  if (range.start > 0) m.rowRange(0, range.start).copyTo(rows.rowRange(0, range.start));
  if (range.end < m.rows) {
    m.rowRange(range.end, m.rows).copyTo(rows.rowRange(range.start, rows.rows));
  }
  return rows;
}

// Every value of the grid: its minimum, then times its step while below its maximum. A grid of
// one value is that value, also when it is 0 and the steps would never leave it.
std::vector<double> GridValues(const CvParamGrid& grid) {
  if (grid.min_val == grid.max_val) return {grid.min_val};
  std::vector<double> values;
  for (double v = grid.min_val; v == grid.min_val || v < grid.max_val; v *= grid.step) {
    values.push_back(v);
  }
  return values;
}

// A grid of the single value `value`.
void FixGrid(CvParamGrid& grid, double value) {
  grid.min_val = grid.max_val = value;
  grid.step = 10;
}

// A grid that is not searched keeps `value`; the others must be searchable.
void CheckGrid(CvParamGrid& grid, double value) {
  if (grid.step <= 1) {
    FixGrid(grid, value);
  } else {
    grid.check();
  }
}

// Whether an EPS_SVR with every coefficient 0 is already optimal: all targets lie within p of
// the middle of the lowest and the highest, up to the solver's epsilon. The solver measures this
// as (high - p) - (low + p), the gap of its gradients before the first step.
bool TubeHoldsEveryTarget(double low, double high, const CvSVMParams& params) {
  return (high - params.p) + (-(params.p + low)) < params.term_crit.epsilon;
}

// train_auto's shuffle: per sample, two positions drawn from `rng` change places.
VecI ShuffledOrder(int n, cv::RNG& rng) {
  VecI order(n);
  std::iota(order.begin(), order.end(), 0);
  for (int i = 0; i < n; ++i) {
    const unsigned i1 = rng.next() % static_cast<unsigned>(n);
    const unsigned i2 = rng.next() % static_cast<unsigned>(n);
    std::swap(order[i1], order[i2]);
  }
  return order;
}

// Narrows each grid to the value of `params` where it cannot be searched: a step of at most 1, or
// a parameter that the svm and kernel types do not use.
void SearchedGrids(const CvSVMParams& params, CvParamGrid& C_grid, CvParamGrid& gamma_grid,
                   CvParamGrid& p_grid, CvParamGrid& nu_grid, CvParamGrid& coef_grid,
                   CvParamGrid& degree_grid) {
  CheckGrid(C_grid, params.C);
  CheckGrid(gamma_grid, params.gamma);
  CheckGrid(p_grid, params.p);
  CheckGrid(nu_grid, params.nu);
  CheckGrid(coef_grid, params.coef0);
  CheckGrid(degree_grid, params.degree);
  const int svm_type = params.svm_type;
  if (params.kernel_type != QmSVM::POLY) FixGrid(degree_grid, params.degree);
  if (params.kernel_type == QmSVM::LINEAR) FixGrid(gamma_grid, params.gamma);
  if (params.kernel_type != QmSVM::POLY && params.kernel_type != QmSVM::SIGMOID) {
    FixGrid(coef_grid, params.coef0);
  }
  if (svm_type == QmSVM::NU_SVC || svm_type == QmSVM::ONE_CLASS) FixGrid(C_grid, params.C);
  if (svm_type == QmSVM::C_SVC || svm_type == QmSVM::EPS_SVR) FixGrid(nu_grid, params.nu);
  if (svm_type != QmSVM::EPS_SVR) FixGrid(p_grid, params.p);
}

}  // namespace

bool QmSVM::do_train(int svm_type, const cv::Mat& samples, const cv::Mat& responses) {
  decision_func.clear();
  sv.release();
  sv_total = 0;
  clear_svm_weights();
  class_weights.release();
  if (!kernel) create_kernel();
  const int n = samples.rows;

  if (svm_type == EPS_SVR && n > 0) {
    double low = 0;
    double high = 0;
    cv::minMaxLoc(responses, &low, &high);
    if (TubeHoldsEveryTarget(low, high, params)) {
      // The solver would stop where it starts, with no support vectors and rho halfway between
      // the extreme targets; OpenCV's refuses such a solution, so it is made here.
      DecisionFunc df;
      df.rho = -(high + low) * 0.5;
      decision_func.push_back(std::move(df));
      return true;
    }
  }

  cv::Ptr<cv::ml::SVM> solver = MakeSolver(svm_type, params, kernel);
  int functions = 1;
  if (!IsClassifier(svm_type)) {
    const cv::Mat targets =
        svm_type == ONE_CLASS ? cv::Mat(cv::Mat::zeros(n, 1, CV_32F)) : responses;
    if (!solver->train(cv::ml::TrainData::create(samples, cv::ml::ROW_SAMPLE, targets))) {
      return false;
    }
  } else {
    const int classes = class_labels.cols;
    VecI counts(classes, 0);
    for (int i = 0; i < n; ++i) ++counts[responses.at<int>(i)];
    if (std::find(counts.begin(), counts.end(), 0) != counts.end()) {
      Fail(cv::Error::StsBadArg,
           "While cross-validation one or more of the classes have been fell out of the sample. "
           "Try to enlarge <CvSVMParams::k_fold>",
           kDoTrain);
    }
    if (svm_type == C_SVC && !params.class_weights.empty()) {
      const cv::Mat& weights = params.class_weights;
      if (!IsVector(weights) || (weights.type() != CV_32FC1 && weights.type() != CV_64FC1) ||
          static_cast<int>(weights.total()) != classes) {
        Fail(cv::Error::StsBadArg,
             "params.class_weights must be 1d floating-point vector containing as many elements "
             "as the number of classes",
             kDoTrain);
      }
      weights.convertTo(class_weights, CV_64F, params.C);
      cv::Mat unscaled;
      weights.convertTo(unscaled, CV_64F);
      solver->setClassWeights(unscaled);
    }
    if (svm_type == NU_SVC) {
      // No pair of classes may need more bounded vectors than its smaller class has.
      for (int i = 0; i < classes; ++i) {
        for (int j = i + 1; j < classes; ++j) {
          if (params.nu * (counts[i] + counts[j]) * 0.5 > std::min(counts[i], counts[j])) {
            return false;
          }
        }
      }
    }
    // The solver numbers support vectors in the order of its input: given the samples sorted
    // by class (stably), it numbers them by class, as stored models do.
    VecI order(n);
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(),
                     [&](int a, int b) { return responses.at<int>(a) < responses.at<int>(b); });
    const cv::Mat sorted_samples = Rows(samples, order);
    const cv::Mat sorted_responses = Rows(responses, order);
    if (!solver->train(
            cv::ml::TrainData::create(sorted_samples, cv::ml::ROW_SAMPLE, sorted_responses))) {
      return false;
    }
    functions = classes * (classes - 1) / 2;
  }

  const cv::Mat vectors = solver->getSupportVectors();
  cv::Mat alpha;
  cv::Mat index;
  if (IsClassifier(svm_type)) {
    sv = vectors.empty() ? MatF() : MatF(vectors.clone());
    for (int q = 0; q < functions; ++q) {
      DecisionFunc df;
      df.rho = solver->getDecisionFunction(q, alpha, index);
      df.alpha.assign(alpha.ptr<double>(), alpha.ptr<double>() + alpha.total());
      df.sv_index.assign(index.ptr<int>(), index.ptr<int>() + index.total());
      decision_func.push_back(std::move(df));
    }
  } else {
    // One function over the first alpha.size() vectors: the vectors go in its order.
    DecisionFunc df;
    df.rho = solver->getDecisionFunction(0, alpha, index);
    df.alpha.assign(alpha.ptr<double>(), alpha.ptr<double>() + alpha.total());
    sv = MatF(static_cast<int>(index.total()), get_var_count());
    for (int i = 0; i < sv.rows; ++i) vectors.row(index.ptr<int>()[i]).copyTo(sv.row(i));
    decision_func.push_back(std::move(df));
  }
  sv_total = sv.rows;
  if (IsLinearClassifier()) svm_weights = sv2weights();
  return true;
}

bool QmSVM::train(const cv::Mat& train_data, const cv::Mat& responses, const cv::Mat& var_idx_in,
                  const cv::Mat& sample_idx, const CvSVMParams& new_params) {
  clear();
  try {
    set_params(new_params);
    TrainingSet set =
        Prepare(kTrain, params.svm_type, train_data, responses, var_idx_in, sample_idx);
    var_all = set.var_all;
    var_idx = set.var_idx;
    class_labels = set.class_labels;
    create_kernel();
    if (!do_train(params.svm_type, set.samples, set.responses)) {
      clear();
      return false;
    }
    return true;
  } catch (...) {
    clear();
    throw;
  }
}

bool QmSVM::train_auto(const cv::Mat& train_data, const cv::Mat& responses,
                       const cv::Mat& var_idx_in, const cv::Mat& sample_idx,
                       const CvSVMParams& new_params, int k_fold, CvParamGrid C_grid,
                       CvParamGrid gamma_grid, CvParamGrid p_grid, CvParamGrid nu_grid,
                       CvParamGrid coef_grid, CvParamGrid degree_grid, bool balanced) {
  if (new_params.svm_type == ONE_CLASS) {
    return train(train_data, responses, var_idx_in, sample_idx, new_params);
  }
  clear();
  try {
    if (k_fold < 2) Fail(cv::Error::StsBadArg, "Parameter <k_fold> must be > 1", kTrainAuto);
    set_params(new_params);
    const int svm_type = params.svm_type;

    SearchedGrids(params, C_grid, gamma_grid, p_grid, nu_grid, coef_grid, degree_grid);

    TrainingSet set = Prepare(kTrainAuto, svm_type, train_data, responses, var_idx_in, sample_idx);
    var_all = set.var_all;
    var_idx = set.var_idx;
    class_labels = set.class_labels;
    const int n = set.samples.rows;

    const VecI order = ShuffledOrder(n, cv::theRNG());
    cv::Mat samples = Rows(set.samples, order);
    cv::Mat targets = Rows(set.responses, order);
    // Only a two-class C_SVC balances its folds; a NU_SVC keeps the shuffled order.
    if (svm_type == C_SVC && class_labels.cols == 2 && balanced) {
      const VecI balanced_order =
          BalanceFolds(VecI(targets.begin<int>(), targets.end<int>()), k_fold);
      samples = Rows(samples, balanced_order);
      targets = Rows(targets, balanced_order);
    }

    const std::vector<cv::Range> folds = FoldRanges(n, k_fold);
    CvSVMParams best = params;
    float best_error = FLT_MAX;
    CvSVMParams& current = params;
    for (double c : GridValues(C_grid)) {
      for (double gamma : GridValues(gamma_grid)) {
        for (double p : GridValues(p_grid)) {
          for (double nu : GridValues(nu_grid)) {
            for (double coef0 : GridValues(coef_grid)) {
              for (double degree : GridValues(degree_grid)) {
                current.C = c;
                current.gamma = gamma;
                current.p = p;
                current.nu = nu;
                current.coef0 = coef0;
                current.degree = degree;
                create_kernel();
                float error = 0;
                if (!CrossValidationError(svm_type, samples, targets, folds, error)) {
                  clear();
                  return false;
                }
                if (error < best_error) {
                  best_error = error;
                  best = current;
                }
              }
            }
          }
        }
      }
    }

    params = best;
    create_kernel();
    if (!do_train(svm_type, samples, targets)) {
      clear();
      return false;
    }
    return true;
  } catch (...) {
    clear();
    throw;
  }
}

bool QmSVM::CrossValidationError(int svm_type, const cv::Mat& samples, const cv::Mat& targets,
                                 const std::vector<cv::Range>& folds, float& error) {
  const bool regression = IsRegression(svm_type);
  for (const cv::Range& fold : folds) {
    if (!do_train(svm_type, RowsOutside(samples, fold), RowsOutside(targets, fold))) return false;
    for (int i = fold.start; i < fold.end; ++i) {
      const float predicted = predict(samples.ptr<float>(i), samples.cols, false);
      if (regression) {
        const float difference = predicted - targets.at<float>(i);
        error += difference * difference;
      } else {
        const int label = class_labels.at<int>(0, targets.at<int>(i));
        error += predicted != static_cast<float>(label);
      }
    }
  }
  return true;
}

CvParamGrid QmSVM::get_default_grid(int param_id) {
  switch (param_id) {
    case C:
      return CvParamGrid(0.1, 500, 5);
    case GAMMA:
      return CvParamGrid(1e-5, 0.6, 15);
    case P:
      return CvParamGrid(0.01, 100, 7);
    case NU:
      return CvParamGrid(0.01, 0.2, 3);
    case COEF:
      return CvParamGrid(0.1, 300, 14);
    case DEGREE:
      return CvParamGrid(0.01, 4, 7);
    default:
      Fail(cv::Error::StsBadArg,
           "Invalid type of parameter (use one of CvSVM::C, CvSVM::GAMMA et al.)",
           "CvSVM::get_default_grid");
  }
}

}  // namespace tavlix
