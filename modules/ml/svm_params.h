// The parameters of a support vector machine (QmSVM) and the grids over which its training can
// search them, with the meanings and defaults of OpenCV's old SVM interface.
#pragma once

#include <opencv2/core.hpp>

#include "ml/term_criteria.h"
#include "utils/CvMat.h"

namespace tavlix {

struct CvSVMParams {
  // The defaults: C_SVC (100) with the RBF kernel (2), gamma 1, C 1, no class weights, at most
  // 1000 iterations or an epsilon of FLT_EPSILON.
  CvSVMParams();
  CvSVMParams(int svm_type, int kernel_type, double degree, double gamma, double coef0, double C,
              double nu, double p, const cv::Mat& class_weights, CvTermCriteria term_crit);

  int svm_type;     // QmSVM::C_SVC ... QmSVM::NU_SVR
  int kernel_type;  // QmSVM::LINEAR ... QmSVM::XSI2
  double degree;    // POLY
  double gamma;     // every kernel but LINEAR and HIK
  double coef0;     // POLY, SIGMOID
  double C;         // C_SVC, EPS_SVR, NU_SVR
  double nu;        // NU_SVC, ONE_CLASS, NU_SVR
  double p;         // EPS_SVR
  // C_SVC: one weight per class (in ascending label order) by which C is multiplied; a 1 x k or
  // k x 1 matrix of floats or doubles, or empty for none. Copies share it, as cv::Mat copies do.
  CvMat class_weights;
  CvTermCriteria term_crit;
};

// The values min_val, min_val x step, min_val x step^2, ... below max_val (min_val always).
struct CvParamGrid {
  CvParamGrid() = default;
  CvParamGrid(double min_val, double max_val, double log_step)
      : min_val(min_val), max_val(max_val), step(log_step) {}

  // True for a grid that can be searched: 0 < min_val <= max_val and a step above 1. Otherwise
  // raises cv::Exception (StsBadArg, "CvParamGrid::check").
  bool check() const;

  double min_val = 0;
  double max_val = 0;
  double step = 0;
};

}  // namespace tavlix
