/*
 * Computes the similarity of one vector to each of a block of vectors, with the formula chosen
 * once when the kernel is created. create stores the parameters and a pointer to a member
 * function; calc calls through that pointer and then caps the results. The dot-product kernels
 * build on calc_non_rbf_base, while the distance kernels fill results with a negative exponent and
 * finish in ExpInPlace. Evaluation changes no member, so results go solely into the caller's
 * buffer.
 */
#include "ml/svm_kernel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstddef>

#include <opencv2/core.hpp>

#include "ml/svm.h"

namespace tavlix {
namespace {

// results[j] = exp(results[j]) in float, for the distance kernels.
void ExpInPlace(int vcount, float* results) {
  if (vcount <= 0) return;
  // This matrix is only a header over the caller's buffer. Size and type already match, so cv::exp
  // writes its output straight into results without reallocating.
  cv::Mat values(1, vcount, CV_32F, results);
  cv::exp(values, values);
}

}  // namespace

QmSVMKernel::QmSVMKernel(const CvSVMParams& params, CalcFunc calc) { create(params, calc); }

// A function passed as calc takes precedence, and kernel_type is then not looked at. The
// parameters are copied, so later changes to the caller's object do not reach this kernel.
bool QmSVMKernel::create(const CvSVMParams& params, CalcFunc calc) {
  clear();
  params_ = params;
  calc_func_ = calc;
  if (calc_func_ != nullptr) return true;
  switch (params.kernel_type) {
    case QmSVM::POLY:
      calc_func_ = &QmSVMKernel::calc_poly;
      break;
    case QmSVM::RBF:
      calc_func_ = &QmSVMKernel::calc_rbf;
      break;
    case QmSVM::SIGMOID:
      calc_func_ = &QmSVMKernel::calc_sigmoid;
      break;
    case QmSVM::HIK:
      calc_func_ = &QmSVMKernel::calc_hik;
      break;
    case QmSVM::LAP:
      calc_func_ = &QmSVMKernel::calc_laplacien;
      break;
    case QmSVM::XSI2:
      calc_func_ = &QmSVMKernel::calc_xsi2;
      break;
    case QmSVM::LINEAR:
    // An unknown type falls back to the linear kernel instead of failing; rejecting such values is
    // the job of QmSVM::set_params.
    default:
      calc_func_ = &QmSVMKernel::calc_linear;
      break;
  }
  return true;
}

void QmSVMKernel::clear() {
  params_ = CvSVMParams();
  calc_func_ = nullptr;
}

// vecs holds vcount rows of n floats packed without gaps, another holds n floats, and results
// needs room for vcount. A kernel that has been cleared computes the linear formula.
void QmSVMKernel::calc(int vcount, int n, const float* vecs, const float* another,
                       float* results) const {
  const CalcFunc function = calc_func_ != nullptr ? calc_func_ : &QmSVMKernel::calc_linear;
  (this->*function)(vcount, n, vecs, another, results);
  // Bounds large values from above; there is no lower bound.
  for (int j = 0; j < vcount; ++j) {
    if (results[j] > MAX_VALUE) results[j] = MAX_VALUE;
  }
}

// Writes alpha * (s . another) + beta for each row s, which lets the linear, polynomial and
// sigmoid kernels differ just in the factors they pass.
void QmSVMKernel::calc_non_rbf_base(int vcount, int n, const float* vecs, const float* another,
                                    float* results, double alpha, double beta) const {
  for (int j = 0; j < vcount; ++j) {
    // Widened before multiplying, because j * n can exceed int for a large model.
    const float* s = vecs + static_cast<std::ptrdiff_t>(j) * n;
    double sum = 0;
    int k = 0;
    // Blocks of four, then the remainder: n = 6 takes elements 0 to 3 here and 4 and 5 below, and
    // n < 4 skips this loop. Each block is summed in float before joining the double, so
    // regrouping it can change the last digits.
    for (; k <= n - 4; k += 4) {
      sum += s[k] * another[k] + s[k + 1] * another[k + 1] + s[k + 2] * another[k + 2] +
             s[k + 3] * another[k + 3];
    }
    for (; k < n; ++k) sum += s[k] * another[k];
    results[j] = static_cast<float>(sum * alpha + beta);
  }
}

void QmSVMKernel::calc_linear(int vcount, int n, const float* vecs, const float* another,
                              float* results) const {
  calc_non_rbf_base(vcount, n, vecs, another, results, 1, 0);
}

// Gives (gamma * s.x + coef0) ^ degree: a dot product of 2 with gamma = 1, coef0 = 1 and degree =
// 2 becomes 3 and then 9.
void QmSVMKernel::calc_poly(int vcount, int n, const float* vecs, const float* another,
                            float* results) const {
  calc_non_rbf_base(vcount, n, vecs, another, results, params_.gamma, params_.coef0);
  if (vcount <= 0) return;
  cv::Mat values(1, vcount, CV_32F, results);
  // A power that is not an integer is taken of the magnitude: a negative base gives no NaN.
  const double degree = params_.degree;
  if (std::fabs(std::round(degree) - degree) >= DBL_EPSILON)
    cv::absdiff(values, cv::Scalar::all(0), values);
  cv::pow(values, degree, values);
}

// Gives exp(-gamma * squared distance). A difference of (1, 2) with gamma = 0.5 sums to 5, is
// stored as -2.5 and ends near 0.082; identical vectors give 1.
void QmSVMKernel::calc_rbf(int vcount, int n, const float* vecs, const float* another,
                           float* results) const {
  const double gamma = -params_.gamma;
  for (int j = 0; j < vcount; ++j) {
    const float* s = vecs + static_cast<std::ptrdiff_t>(j) * n;
    double sum = 0;
    int k = 0;
    for (; k <= n - 4; k += 4) {
      double t0 = s[k] - another[k];
      double t1 = s[k + 1] - another[k + 1];
      sum += t0 * t0 + t1 * t1;
      t0 = s[k + 2] - another[k + 2];
      t1 = s[k + 3] - another[k + 3];
      sum += t0 * t0 + t1 * t1;
    }
    for (; k < n; ++k) {
      const double t0 = s[k] - another[k];
      sum += t0 * t0;
    }
    results[j] = static_cast<float>(sum * gamma);
  }
  ExpInPlace(vcount, results);
}

void QmSVMKernel::calc_sigmoid(int vcount, int n, const float* vecs, const float* another,
                               float* results) const {
  // t = -2 (gamma s.x + coef0), then tanh(t / 2) = (1 - e^-t) / (1 + e^-t), from the side of t
  // that keeps the exponential small.
  calc_non_rbf_base(vcount, n, vecs, another, results, -2 * params_.gamma, -2 * params_.coef0);
  for (int j = 0; j < vcount; ++j) {
    const float t = results[j];
    // Taking the magnitude keeps e between 0 and 1, so neither quotient can overflow. For t = -2,
    // e is about 0.135 and the result (0.135 - 1) / (0.135 + 1), about -0.76; t = 0 gives 0.
    const double e = std::exp(-std::fabs(t));
    results[j] = static_cast<float>(t > 0 ? (1. - e) / (1. + e) : (e - 1.) / (e + 1.));
  }
}

// Sums the smaller of each pair of elements: {1, 4} against {3, 2} gives 1 + 2 = 3. The sum is
// kept in float throughout, and neither gamma nor an exponential is applied.
void QmSVMKernel::calc_hik(int vcount, int n, const float* vecs, const float* another,
                           float* results) const {
  for (int j = 0; j < vcount; ++j) {
    const float* s = vecs + static_cast<std::ptrdiff_t>(j) * n;
    float sum = 0;
    int k = 0;
    for (; k <= n - 4; k += 4) {
      sum += std::min(s[k], another[k]) + std::min(s[k + 1], another[k + 1]) +
             std::min(s[k + 2], another[k + 2]) + std::min(s[k + 3], another[k + 3]);
    }
    for (; k < n; ++k) sum += std::min(s[k], another[k]);
    results[j] = sum;
  }
}

// Gives exp(-gamma * sum of absolute differences): differences 1 and -2 with gamma = 0.5 lead to
// exp(-1.5), about 0.22.
void QmSVMKernel::calc_laplacien(int vcount, int n, const float* vecs, const float* another,
                                 float* results) const {
  const double gamma = -params_.gamma;
  for (int j = 0; j < vcount; ++j) {
    const float* s = vecs + static_cast<std::ptrdiff_t>(j) * n;
    double sum = 0;
    int k = 0;
    for (; k <= n - 4; k += 4) {
      const double t0 = s[k] - another[k];
      const double t1 = s[k + 1] - another[k + 1];
      const double t2 = s[k + 2] - another[k + 2];
      const double t3 = s[k + 3] - another[k + 3];
      sum += std::fabs(t0) + std::fabs(t1) + std::fabs(t2) + std::fabs(t3);
    }
    // The subtraction stays in float and is widened afterwards, the same as in the blocks above,
    // so an element counts equally in either loop.
    for (; k < n; ++k) sum += std::fabs(static_cast<double>(s[k] - another[k]));
    results[j] = static_cast<float>(sum * gamma);
  }
  ExpInPlace(vcount, results);
}

void QmSVMKernel::calc_xsi2(int vcount, int n, const float* vecs, const float* another,
                            float* results) const {
  const double gamma = -params_.gamma;
  // (s - x)^2 / (s + x), nothing where s + x is 0 (two empty bins).
  const auto term = [](float s, float x) {
    const double a = s + x;
    const double b = s - x;
    // The guard avoids 0 / 0 when both elements are 0. For 3 and 1 the term is 4 / 4 = 1.
    return a == 0 ? 0.0 : b * b / a;
  };
  for (int j = 0; j < vcount; ++j) {
    const float* s = vecs + static_cast<std::ptrdiff_t>(j) * n;
    double sum = 0;
    int k = 0;
    for (; k <= n - 4; k += 4) {
      sum += term(s[k], another[k]) + term(s[k + 1], another[k + 1]) +
             term(s[k + 2], another[k + 2]) + term(s[k + 3], another[k + 3]);
    }
    for (; k < n; ++k) sum += term(s[k], another[k]);
    results[j] = static_cast<float>(sum * gamma);
  }
  ExpInPlace(vcount, results);
}

}  // namespace tavlix
