/*
 * Builds the SVM parameter set, the default constructor by delegating to the full one, and refuses
 * grids that a search by repeated multiplication could not walk through, raising an error at the
 * first broken rule.
 */
#include "ml/svm_params.h"

#include <cfloat>

namespace tavlix {
namespace {

constexpr int kDefaultSvmType = 100;   // C_SVC
constexpr int kDefaultKernelType = 2;  // RBF
constexpr int kDefaultMaxIter = 1000;

}  // namespace

CvSVMParams::CvSVMParams()
    : CvSVMParams(kDefaultSvmType, kDefaultKernelType, 0, 1, 0, 1, 0, 0, cv::Mat(),
                  CvTermCriteria{CvTermCriteria::ITER | CvTermCriteria::EPS, kDefaultMaxIter,
                                 FLT_EPSILON}) {}

CvSVMParams::CvSVMParams(int svm_type, int kernel_type, double degree, double gamma, double coef0,
                         double C, double nu, double p, const cv::Mat& class_weights,
                         CvTermCriteria term_crit)
    : svm_type(svm_type),
      kernel_type(kernel_type),
      degree(degree),
      gamma(gamma),
      coef0(coef0),
      C(C),
      nu(nu),
      p(p),
      class_weights(class_weights),
      term_crit(term_crit) {}

bool CvParamGrid::check() const {
  constexpr char kFunction[] = "CvParamGrid::check";
  if (min_val > max_val) {
    cv::error(cv::Error::StsBadArg, "A parameter grid must not start above its end", kFunction,
              __FILE__, __LINE__);
  }
  // Zero times the step stays zero, so a search starting there would never reach max_val. After
  // the check above, this also makes max_val positive.
  if (min_val < DBL_EPSILON) {
    cv::error(cv::Error::StsBadArg, "A parameter grid must start at a positive value", kFunction,
              __FILE__, __LINE__);
  }
  // The margin of about 1.2e-7 also refuses a step of exactly 1, which would repeat min_val
  // forever.
  if (step < 1. + FLT_EPSILON) {
    cv::error(cv::Error::StsBadArg, "A parameter grid must grow by a step above 1", kFunction,
              __FILE__, __LINE__);
  }
  return true;
}

}  // namespace tavlix
