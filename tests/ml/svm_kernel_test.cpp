/*
 * Compares kernel values with formulas worked out separately in double precision. KernelParams
 * selects the type and its three numbers, and Value evaluates one pair of vectors. The block test
 * calls calc directly and takes Value as its reference, so it is only as good as the formula test
 * before it. Tests build their own kernels and share nothing but the constant pair kS and kX.
 */
#include "ml/svm_kernel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "ml/svm.h"

namespace tavlix {
namespace {

CvSVMParams KernelParams(int kernel_type, double gamma = 0.5, double coef0 = 0.25,
                         double degree = 2) {
  CvSVMParams params;
  params.kernel_type = kernel_type;
  params.gamma = gamma;
  params.coef0 = coef0;
  params.degree = degree;
  return params;
}

// Passes s as a block of one vector, so calc writes a single result. The length comes from s
// alone, so x must hold at least as many floats.
float Value(const QmSVMKernel& kernel, const std::vector<float>& s, const std::vector<float>& x) {
  float result = 0;
  kernel.calc(1, static_cast<int>(s.size()), s.data(), x.data(), &result);
  return result;
}

// Five components: one group of four and a remainder.
const std::vector<float> kS = {0.5f, -1.0f, 2.0f, 0.0f, 0.25f};
const std::vector<float> kX = {1.0f, 0.5f, 1.5f, 0.0f, -0.75f};

double Dot(const std::vector<float>& a, const std::vector<float>& b) {
  double sum = 0;
  for (std::size_t k = 0; k < a.size(); ++k) sum += a[k] * b[k];
  return sum;
}

TEST(SvmKernel, EachTypeComputesItsFormula) {
  const double dot = Dot(kS, kX);  // 0.5 - 0.5 + 3 + 0 - 0.1875 = 2.8125
  double l1 = 0;
  double l2 = 0;
  double chi2 = 0;
  double intersection = 0;
  for (std::size_t k = 0; k < kS.size(); ++k) {
    const double d = kS[k] - kX[k];
    l1 += std::fabs(d);
    l2 += d * d;
    // The fourth components are both zero; dividing there would give 0/0, and the NaN would fail
    // every comparison. Negative sums stay in: the second component adds 2.25 / -0.5 = -4.5.
    if (kS[k] + kX[k] != 0) chi2 += d * d / (kS[k] + kX[k]);
    intersection += std::min(kS[k], kX[k]);
  }
  const struct {
    int kernel_type;
    double expected;
  } cases[] = {
      {QmSVM::LINEAR, dot},
      {QmSVM::POLY, std::pow(0.5 * dot + 0.25, 2)},
      {QmSVM::RBF, std::exp(-0.5 * l2)},
      {QmSVM::SIGMOID, -std::tanh(0.5 * dot + 0.25)},
      {QmSVM::HIK, intersection},
      {QmSVM::LAP, std::exp(-0.5 * l1)},
      {QmSVM::XSI2, std::exp(-0.5 * chi2)},  // the zero component adds nothing
      {99, dot},                             // an unknown type computes LINEAR
  };
  for (const auto& c : cases) {
    const QmSVMKernel kernel(KernelParams(c.kernel_type));
    // The margin grows with the expected value because calc returns floats: a fixed 1e-6 would be
    // too strict for large results, a purely relative one for results near zero.
    EXPECT_NEAR(Value(kernel, kS, kX), c.expected, 1e-6 * (1 + std::fabs(c.expected)))
        << c.kernel_type;
  }
}

// With both vectors equal the distances are 0, so LAP, XSI2 and RBF give exp(0) = 1, while HIK
// sums the components to 7.25. The zero component again puts 0/0 in the path of XSI2.
TEST(SvmKernel, AVectorAgainstItself) {
  const std::vector<float> v = {0.5f, 0.0f, 2.0f, 1.5f, 0.25f, 3.0f};
  EXPECT_FLOAT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::HIK)), v, v), 7.25f);
  EXPECT_FLOAT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::LAP)), v, v), 1.0f);
  EXPECT_FLOAT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::XSI2)), v, v), 1.0f);
  EXPECT_FLOAT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::RBF)), v, v), 1.0f);
}

TEST(SvmKernel, ABlockOfVectorsGivesEachVectorsValue) {
  const std::vector<float> block = {0.5f, -1.0f, 2.0f, 0.0f, 0.25f,   // kS
                                    1.0f, 0.5f,  1.5f, 0.0f, -0.75f,  // kX
                                    0.0f, 0.0f,  0.0f, 0.0f, 0.0f};
  // Relies on the kernel constants being consecutive from LINEAR to XSI2. Results are compared
  // exactly: a vector's value must not depend on its place in the block.
  for (int type = QmSVM::LINEAR; type <= QmSVM::XSI2; ++type) {
    const QmSVMKernel kernel(KernelParams(type));
    float results[3];
    kernel.calc(3, 5, block.data(), kX.data(), results);
    EXPECT_EQ(results[0], Value(kernel, kS, kX)) << type;
    EXPECT_EQ(results[1], Value(kernel, kX, kX)) << type;
    EXPECT_EQ(results[2], Value(kernel, std::vector<float>(5, 0.0f), kX)) << type;
  }
}

TEST(SvmKernel, ValuesAreClampedAndPowersOfNegativeBasesStayReal) {
  const std::vector<float> big = {1e10f, 1e10f};   // s.x = 2e20
  // 2e36 still fits a float, so MAX_VALUE here comes from the clamp and not from an overflow to
  // infinity.
  const std::vector<float> huge = {1e18f, 1e18f};  // s.x = 2e36
  EXPECT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::LINEAR)), big, big), 2e20f);
  EXPECT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::LINEAR)), huge, huge), QmSVMKernel::MAX_VALUE);
  // 4e40 is beyond float: infinity, clamped.
  EXPECT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::POLY, 1, 0, 2)), big, big),
            QmSVMKernel::MAX_VALUE);
  // (0.5 x -2 + 0)^1.5 is taken of |-1|; an integer degree keeps the sign: (-1)^3.
  const std::vector<float> s = {-2.0f};
  const std::vector<float> x = {1.0f};
  EXPECT_FLOAT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::POLY, 0.5, 0, 1.5)), s, x), 1.0f);
  EXPECT_FLOAT_EQ(Value(QmSVMKernel(KernelParams(QmSVM::POLY, 0.5, 0, 3)), s, x), -1.0f);
}

// A kernel whose histogram intersection a subclass replaces.
class DoubledIntersection : public QmSVMKernel {
 public:
  using QmSVMKernel::QmSVMKernel;
  void calc_hik(int vcount, int n, const float* vecs, const float* another,
                float* results) const override {
    QmSVMKernel::calc_hik(vcount, n, vecs, another, results);
    for (int j = 0; j < vcount; ++j) results[j] *= 2;
  }
};

TEST(SvmKernel, SubclassesReplaceTheAddedKernelsAndCalcFunctionsOverrideTheType) {
  const std::vector<float> v = {1.0f, 2.0f};
  EXPECT_FLOAT_EQ(Value(DoubledIntersection(KernelParams(QmSVM::HIK)), v, v), 6.0f);
  // The parameters say HIK, which would give 1 + 2 = 3; the result 1 shows that the function
  // passed in decides.
  const QmSVMKernel explicit_rbf(KernelParams(QmSVM::HIK), &QmSVMKernel::calc_rbf);
  EXPECT_FLOAT_EQ(Value(explicit_rbf, v, v), 1.0f);
}

}  // namespace
}  // namespace tavlix
