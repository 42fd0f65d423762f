// Archive records of the SVM model. Every class is tracked and exported; none is written through
// a polymorphic pointer, so model files hold no class names.
//
//   CvTermCriteria  key "CvTermCriteria", version 1: "criteria.type", "criteria.epsilon" (double),
//                   "criteria.max_iter"
//   CvSVMParams     key "CvSVMParams", version 1: "svm_type_name", "kernel_type_name" (strings,
//                   ignored on reading), "params.svm_type", "params.kernel_type", then the doubles
//                   that the types use, in this order: "params.degree" (POLY), "params.gamma" (all
//                   kernels but LINEAR), "params.coef0" (POLY, SIGMOID), "params.C" (C_SVC,
//                   EPS_SVR, NU_SVR), "params.nu" (NU_SVC, ONE_CLASS, NU_SVR), "params.p"
//                   (EPS_SVR); "params.term_crit", "params.class_weights-ptr_is_null" and, for
//                   weights, the pointer "params.class_weights" to a CvMat record
//   QmSVM           key "QmSVM", version 3, with k classes, m components and P = k(k-1)/2:
//                     "model_name_", "params", "var_all", "var_count" (m), "class_count" (k),
//                     k > 0: matrix pointer records of the class labels and the class weights,
//                     the matrix pointer record of var_idx, "sv_total", then
//                     linear C_SVC or NU_SVC: P weight vectors of m + 1 floats (the bias last);
//                     others: sv_total support vectors of m floats, "df_count", and per function
//                       "sv_count", "df_i_rho" (a float), sv_count doubles of alpha and, with
//                       k > 1, sv_count support-vector indices
//                   Versions 0 to 2 store each of the three matrices as a null flag
//                   ("<name>-ptr_is_null") and, when it is 0, a pointer to a CvMat record.
//
// Reading a QmSVM clears the model and checks what the file supplies against what prediction
// will index: counts, class labels (1 x k 32-bit integers for a classifier), var_idx (1 x m
// indices below var_all), the number of decision functions and of their coefficients, and every
// support-vector index. What fails raises RuntimeError; the parameters are checked as
// set_params checks them (cv::Exception). A model that loads predicts without reading outside
// its data.
//
// The records are instantiated for the archives of utils/archive_kinds.h: the portable binary
// archive of model files, and boost's text and XML archives, whose element names are those above
// (the matrix pointer records add none of their own; the vectors and coefficients are arrays of
// "item").
//
// Every file that saves or loads these classes includes this header.
#pragma once

#include <boost/serialization/export.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include "ml/svm.h"
#include "ml/svm_params.h"
#include "ml/term_criteria.h"
#include "utils/opencv_serialization.h"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, tavlix::CvTermCriteria& criteria, unsigned int version);
template <class Archive>
void serialize(Archive& ar, tavlix::CvSVMParams& params, unsigned int version);

}  // namespace boost::serialization

#define TAVLIX_SVM_RECORD(T, VERSION, KEY)                    \
  BOOST_CLASS_VERSION(T, VERSION)                             \
  BOOST_CLASS_TRACKING(T, boost::serialization::track_always) \
  BOOST_CLASS_EXPORT_KEY2(T, KEY)

TAVLIX_SVM_RECORD(tavlix::CvTermCriteria, 1, "CvTermCriteria")
TAVLIX_SVM_RECORD(tavlix::CvSVMParams, 1, "CvSVMParams")
TAVLIX_SVM_RECORD(tavlix::QmSVM, 3, "QmSVM")

#undef TAVLIX_SVM_RECORD
