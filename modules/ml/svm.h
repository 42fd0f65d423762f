// The engine's support vector machine: five problem types and seven kernels (ml/svm_kernel.h).
// OpenCV's solver trains it (ml/svm_train.cpp); the model that comes out is copied into this
// class, which predicts from its own copy and stores it in its own record (ml/svm_serialization.h).
//
// For k classes the model holds k(k-1)/2 decision functions in pair order (0,1), (0,2), ...,
// (0,k-1), (1,2), ...; ONE_CLASS and the regressions hold one. Function q is
//
//   s_q(x) = sum_i alpha_i K(sv[sv_index_i], x) - rho_q,
//
// positive for a vote for the first class of its pair (the smaller label). A linear classifier
// (C_SVC or NU_SVC with the LINEAR kernel) keeps, per pair, weights w_0 ... w_{m-1} and the bias
// -rho_q with s_q(x) = w.x + bias, and predicts from those; one read from a file has nothing else.
//
// predict(sample):
//   C_SVC, NU_SVC   the label of the class with the most votes (the first on a tie); with two
//                   classes and returnDFVal, -s_0 instead: positive for the larger label
//   ONE_CLASS       1 when s_0 > 0, else 0
//   EPS_SVR, NU_SVR s_0
//
// Samples are rows or columns of var_all floats; a model trained on a subset of the components
// (var_idx) uses those only. Once trained or read, a model is only read: prediction is const and
// keeps its scratch local, so one model serves every face on every thread at once. Training,
// clear() and reading a record need the model to themselves.
//
// Errors of the OpenCV layer (parameters, samples, training data) are cv::Exceptions with OpenCV's
// codes and the function names "CvSVM::set_params", "CvSVM::predict", "CvSVM::train", ...; the
// model's own checks raise RuntimeError.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ml/svm_kernel.h"
#include "ml/svm_params.h"
#include "utils/types.h"

namespace boost::serialization {
class access;
}  // namespace boost::serialization

namespace tavlix {

class QmSVM {
 public:
  // Problem types.
  static constexpr int C_SVC = 100;
  static constexpr int NU_SVC = 101;
  static constexpr int ONE_CLASS = 102;
  static constexpr int EPS_SVR = 103;
  static constexpr int NU_SVR = 104;
  // Kernel types.
  static constexpr int LINEAR = 0;
  static constexpr int POLY = 1;
  static constexpr int RBF = 2;
  static constexpr int SIGMOID = 3;
  static constexpr int HIK = 4;
  static constexpr int LAP = 5;
  static constexpr int XSI2 = 6;
  // Parameters that train_auto searches, for get_default_grid.
  static constexpr int C = 0;
  static constexpr int GAMMA = 1;
  static constexpr int P = 2;
  static constexpr int NU = 3;
  static constexpr int COEF = 4;
  static constexpr int DEGREE = 5;

  static constexpr char DEFAULT_MODEL_NAME[] = "my_svm";

  // One decision function. With fewer than two classes sv_index is empty and the function uses
  // the first alpha.size() support vectors.
  struct DecisionFunc {
    double rho = 0;
    std::vector<double> alpha;
    std::vector<int> sv_index;
  };

  // An empty model.
  QmSVM();
  // A model trained by train(...); an empty one when training fails.
  QmSVM(const cv::Mat& train_data, const cv::Mat& responses, const cv::Mat& var_idx = cv::Mat(),
        const cv::Mat& sample_idx = cv::Mat(), const CvSVMParams& params = CvSVMParams());
  virtual ~QmSVM() = default;
  QmSVM(const QmSVM&) = default;
  QmSVM& operator=(const QmSVM&) = default;
  QmSVM(QmSVM&&) = default;
  QmSVM& operator=(QmSVM&&) = default;

  // Back to an empty model; the parameters and the name stay.
  void clear();

  // Training (ml/svm_train.cpp). train_data holds one sample of 32-bit floats per row;
  // responses one value per row of it: the class labels (integers, as ints or integral floats)
  // of C_SVC and NU_SVC, the targets of the regressions; ONE_CLASS ignores them. var_idx and
  // sample_idx select components and rows, as lists of 32-bit indices or as 8-bit masks; empty
  // selects all. Returns false when the solver finds no solution (and for a NU_SVC whose nu no
  // pair of classes can meet), leaving an empty model; errors also leave it empty.
  bool train(const cv::Mat& train_data, const cv::Mat& responses, const cv::Mat& var_idx,
             const cv::Mat& sample_idx, const CvSVMParams& params);
  // Trains with the parameters of the grids that give the smallest error over k_fold folds of
  // the shuffled samples (cv::theRNG()); `balanced` spreads the classes of a two-class C_SVC
  // evenly over the folds (other types ignore it). A grid whose step is at most 1 keeps the value
  // of `params`.
  bool train_auto(const cv::Mat& train_data, const cv::Mat& responses, const cv::Mat& var_idx,
                  const cv::Mat& sample_idx, const CvSVMParams& params, int k_fold = 10,
                  CvParamGrid C_grid = get_default_grid(C),
                  CvParamGrid gamma_grid = get_default_grid(GAMMA),
                  CvParamGrid p_grid = get_default_grid(P),
                  CvParamGrid nu_grid = get_default_grid(NU),
                  CvParamGrid coef_grid = get_default_grid(COEF),
                  CvParamGrid degree_grid = get_default_grid(DEGREE), bool balanced = false);
  // One solver run on prepared data (the model's class labels, var_all and var_idx set):
  // `samples` holds var_count floats per row, `responses` one class index (CV_32S) or target
  // (CV_32F) per row, nothing for ONE_CLASS. Replaces the support vectors, decision functions
  // and weights.
  bool do_train(int svm_type, const cv::Mat& samples, const cv::Mat& responses);

  // The prediction of one sample (see the top of this file).
  float predict(const cv::Mat& sample, bool returnDFVal = false) const;
  // Predicts every row of `samples`, each result truncated toward zero. `results`, when given,
  // receives them: a float matrix of one element per row, made rows x 1 unless it is one already.
  // Returns the first (0 for no rows).
  float predict(const cv::Mat& samples, cv::Mat* results) const;
  // The prediction of a prepared row of var_count floats; `length` is not used.
  float predict(const float* row_sample, int length, bool returnDFVal) const;
  // The value s_q of every decision function for one sample, in pair order.
  std::vector<double> decision_values(const cv::Mat& sample) const;

  // The weights of a linear classifier, one row of var_count + 1 per pair, from the support
  // vectors and decision functions. Raises cv::Exception (StsNotImplemented) for other models.
  MatF sv2weights() const;
  void clear_svm_weights();

  int get_support_vector_count() const { return sv_total; }
  // Support vector i, or null when the model holds none at i.
  const float* get_support_vector(int i) const;
  CvSVMParams get_params() const { return params; }
  // Copies and checks the parameters, setting those that the types do not use to their neutral
  // values. Raises cv::Exception ("CvSVM::set_params") for a value out of range.
  bool set_params(const CvSVMParams& new_params);
  void set_model_name(const std::string& name) { model_name_ = name; }
  std::string get_model_name() const { return model_name_; }

  // Length of a sample, and of the part of it that the model uses.
  int get_var_all() const { return var_all; }
  int get_var_count() const;
  // Classes: the labels' count, else 1 for ONE_CLASS and 0.
  int get_class_count() const;
  // 1 x k CV_32S, ascending; empty for ONE_CLASS and the regressions.
  const cv::Mat& get_class_labels() const { return class_labels; }
  const std::vector<DecisionFunc>& get_decision_functions() const { return decision_func; }
  const MatF& get_svm_weights() const { return svm_weights; }
  // Null for an empty model.
  std::shared_ptr<const QmSVMKernel> get_kernel() const { return kernel; }

  // A new kernel for the parameters.
  virtual void create_kernel();

  // Names of the types, as records and configurations spell them; -1 or null when unknown.
  static int str2svmType(const char* name);
  static int str2kernelType(const char* name);
  static const char* svmType2str(int type);
  static const char* kernelType2str(int type);
  // The grids that train_auto searches by default for C, GAMMA, P, NU, COEF and DEGREE. Raises
  // cv::Exception (StsBadArg, "CvSVM::get_default_grid") for another id.
  static CvParamGrid get_default_grid(int param_id);

 private:
  friend class boost::serialization::access;

  // Records (ml/svm_serialization.cpp).
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);

  bool IsLinearClassifier() const;
  // train_auto's measure of the current parameters: for each fold, trains on the other rows and
  // adds the error on the fold's rows to `error` (squared differences for a regression, wrong
  // labels for a classifier). False when a training fails.
  bool CrossValidationError(int svm_type, const cv::Mat& samples, const cv::Mat& targets,
                            const std::vector<cv::Range>& folds, float& error);
  // Raises the OpenCV errors of predict for a model without a kernel or a sample that is no
  // vector of var_all floats.
  void CheckSample(const cv::Mat& sample) const;
  // s_q of every decision function of a prepared row into `values`.
  void DecisionValues(const float* row, double* values) const;

  CvSVMParams params;
  cv::Mat class_labels;  // 1 x k CV_32S
  int var_all = 0;
  MatF sv;  // sv_total x var_count
  int sv_total = 0;
  cv::Mat var_idx;        // 1 x var_count CV_32S, empty: all components
  cv::Mat class_weights;  // C_SVC: CV_64F, the parameters' class weights times C
  std::vector<DecisionFunc> decision_func;
  MatF svm_weights;  // linear classifiers: pairs x (var_count + 1)
  std::shared_ptr<const QmSVMKernel> kernel;
  std::string model_name_ = DEFAULT_MODEL_NAME;
};

}  // namespace tavlix
