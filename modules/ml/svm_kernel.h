// The kernel of a support vector machine (QmSVM): the values K(s_j, x) of one vector x against a
// block of vectors s_0 ... s_{vcount-1}, for the solver while it trains and for prediction.
//
//   LINEAR   s.x
//   POLY     (gamma s.x + coef0)^degree, on |gamma s.x + coef0| when degree is not an integer
//   RBF      exp(-gamma |s - x|^2)
//   SIGMOID  -tanh(gamma s.x + coef0)
//   HIK      sum_k min(s_k, x_k)                       (histogram intersection)
//   LAP      exp(-gamma sum_k |s_k - x_k|)             (Laplacian)
//   XSI2     exp(-gamma sum_k (s_k - x_k)^2 / (s_k + x_k)), without the terms where s_k + x_k = 0
//
// Values come out as floats; a value above 3.4028234e+35 (FLT_MAX / 1000) is clamped to it. The
// roundings of each kernel (which sums run in float, which in double) are those with which the
// stored models were trained, and are kept. A kernel is immutable once created: `calc` only
// reads, so one kernel serves every thread.
#pragma once

#include "ml/svm_params.h"

namespace tavlix {

class QmSVMKernel {
 public:
  // A kernel function: `vecs` holds vcount vectors of n floats, one after the other.
  using CalcFunc = void (QmSVMKernel::*)(int vcount, int n, const float* vecs, const float* another,
                                         float* results) const;

  // Clamp of every kernel value, FLT_MAX x 0.001 as a float.
  static constexpr float MAX_VALUE = 3.4028234e+35f;

  QmSVMKernel() = default;
  // create(params, calc).
  explicit QmSVMKernel(const CvSVMParams& params, CalcFunc calc = nullptr);
  virtual ~QmSVMKernel() = default;
  QmSVMKernel(const QmSVMKernel&) = default;
  QmSVMKernel& operator=(const QmSVMKernel&) = default;

  // Keeps a copy of the parameters and `calc`, or without one the function of the kernel type
  // (an unknown type computes LINEAR). Returns true.
  bool create(const CvSVMParams& params, CalcFunc calc = nullptr);
  // Forgets the parameters and the function.
  void clear();

  // The values of the kernel for vcount vectors of n floats against `another`, clamped.
  void calc(int vcount, int n, const float* vecs, const float* another, float* results) const;

  const CvSVMParams& params() const { return params_; }

  // The kernels of the table. Each writes one value per vector of `vecs`.
  void calc_linear(int vcount, int n, const float* vecs, const float* another,
                   float* results) const;
  void calc_poly(int vcount, int n, const float* vecs, const float* another, float* results) const;
  void calc_rbf(int vcount, int n, const float* vecs, const float* another, float* results) const;
  void calc_sigmoid(int vcount, int n, const float* vecs, const float* another,
                    float* results) const;
  // The three kernels that a subclass may replace.
  virtual void calc_hik(int vcount, int n, const float* vecs, const float* another,
                        float* results) const;
  virtual void calc_laplacien(int vcount, int n, const float* vecs, const float* another,
                              float* results) const;
  virtual void calc_xsi2(int vcount, int n, const float* vecs, const float* another,
                         float* results) const;

 protected:
  // alpha s.x + beta, the dot product from float products summed four at a time in float and
  // added up in double.
  void calc_non_rbf_base(int vcount, int n, const float* vecs, const float* another, float* results,
                         double alpha, double beta) const;

 private:
  CvSVMParams params_;
  CalcFunc calc_func_ = nullptr;
};

}  // namespace tavlix
