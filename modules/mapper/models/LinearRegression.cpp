#include "mapper/models/LinearRegression.h"

#include <algorithm>
#include <cfloat>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/hal/intrin.hpp>

#include "core/keys/TSKey.h"
#include "core/sampling/Mask.h"
#include "core/series/TimeSeries.h"
#include "mapper/features/PCAProjection.h"
#include "utils/archive_file.h"
#include "utils/errors.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

using MatD = cv::Mat_<double>;

// `rows` in double with a column of ones appended.
MatD WithBias(const MatF& rows) {
  MatD out(rows.rows, rows.cols + 1, 1.0);
  rows.convertTo(out.colRange(0, rows.cols), CV_64F);
  return out;
}

// The inverse of the symmetric `a`, or its pseudo-inverse when it is singular to working
// precision: rounding in a sum of `count` rows is of the order of `count` ulps of the largest
// eigenvalue, so eigen-directions below that carry no information and are dropped.
MatD InverseOrPseudoInverse(const MatD& a, int count) {
  const cv::SVD svd(a);
  const MatD w = svd.w;
  const double tolerance = w(0) * std::max(a.rows, count) * DBL_EPSILON;
  if (w(w.rows - 1) > tolerance) {
    MatD inverse;
    cv::invert(a, inverse, cv::DECOMP_LU);
    return inverse;
  }
  MatD scaled = MatD(svd.vt.t()).clone();
  for (int i = 0; i < w.rows; ++i) scaled.col(i) *= w(i) > tolerance ? 1 / w(i) : 0.0;
  return scaled * MatD(svd.u.t());
}

// out = x W + bias for one row x of W.rows values, in W's own order so that W streams through the
// cache once: each output is the sum over k of x_k W_kj in double, k ascending, plus the bias, and
// rounded to float once. That is the matrix library's own sum for one row, so the results are the
// same to the bit; its general product read W column-wise and took a quarter of a tracked frame
// on the tracker's 2754 x 68 models.
void AffineRow(const float* x, const MatF& weights, const float* bias, float* out,
               std::vector<double>& sums) {
  const int o = weights.cols;
  sums.assign(o, 0.0);
  double* sum = sums.data();
  for (int k = 0; k < weights.rows; ++k) {
    const double xk = x[k];
    const float* w = weights[k];
    int j = 0;
#if CV_SIMD128_64F
    // A product of two floats is exact in double, so fusing the addition changes nothing.
    const cv::v_float64x2 scale = cv::v_setall_f64(xk);
    for (; j + 4 <= o; j += 4) {
      const cv::v_float32x4 four = cv::v_load(w + j);
      cv::v_store(sum + j, cv::v_muladd(scale, cv::v_cvt_f64(four), cv::v_load(sum + j)));
      cv::v_store(sum + j + 2,
                  cv::v_muladd(scale, cv::v_cvt_f64_high(four), cv::v_load(sum + j + 2)));
    }
#endif
    for (; j < o; ++j) sum[j] += xk * static_cast<double>(w[j]);
  }
  for (int j = 0; j < o; ++j) out[j] = static_cast<float>(sum[j] + static_cast<double>(bias[j]));
}

}  // namespace

LinearRegression::LinearRegression(const MapperParams& /*params*/) {}

LinearRegression::LinearRegression(const BoostPath& model, const BoostPath& pca) {
  Load(model);
  MatF mean;
  MatF eigenvectors;
  LoadArchiveFile(pca, "Unable to PCA file for loading: ", [&](InputArchive& archive) {
    PCAProjection::ReadModel(archive, mean, eigenvectors);
  });
  if (eigenvectors.rows != weights_.rows) {
    TAVLIX_THROW(RuntimeError, "The PCA model has ", eigenvectors.rows,
                 " components for a regression of ", weights_.rows, " inputs");
  }
  // X W' + b' = (X - mean) E^T W + b.
  MatD e;
  MatD w;
  MatD m;
  MatD b;
  eigenvectors.convertTo(e, CV_64F);
  weights_.convertTo(w, CV_64F);
  mean.convertTo(m, CV_64F);
  bias_.convertTo(b, CV_64F);
  const MatD folded = e.t() * w;
  MatD shifted = b - m * folded;
  folded.convertTo(weights_, CV_32F);
  shifted.convertTo(bias_, CV_32F);
}

void LinearRegression::Train(Mask& mask, const VecPTree& train) {
  if (train.empty() || mask.begin() == mask.end()) {
    TAVLIX_THROW(RuntimeError,
                 "Regression training needs a training record and an active sequence");
  }
  std::vector<SampleConfig> inputs;
  std::vector<TSKey> labels;
  for (const PTree& entry : train) {
    inputs.push_back(ParseConfig(entry, KEY_TRAINING_FEATURES));
    labels.emplace_back(entry.get_child(KEY_LABEL));
  }
  const auto first = mask.begin();
  const Indexes first_positions = first.ReturnActiveElements();
  const int d = CreateSample(*first, first_positions, inputs.front()).cols;
  const int o = (*first)(labels.front(), first_positions).cols;

  // Normal equations A B = C with A = sum Xa^T Xa and C = sum Xa^T Y.
  MatD a = MatD::zeros(d + 1, d + 1);
  MatD c = MatD::zeros(d + 1, o);
  int count = 0;
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    for (auto sequence = mask.begin(); sequence != mask.end(); ++sequence) {
      const Indexes positions = sequence.ReturnActiveElements();
      const MatD xa = WithBias(CreateSample(*sequence, positions, inputs[i]));
      MatD y;
      (*sequence)(labels[i], positions).convertTo(y, CV_64F);
      cv::gemm(xa, xa, 1, a, 1, a, cv::GEMM_1_T);
      cv::gemm(xa, y, 1, c, 1, c, cv::GEMM_1_T);
      count += xa.rows;
    }
  }
  const MatD b = InverseOrPseudoInverse(a, count) * c;
  MatF weights;
  MatF bias;
  b.rowRange(0, d).convertTo(weights, CV_32F);
  b.row(d).convertTo(bias, CV_32F);
  weights_ = weights;
  bias_ = bias;
}

std::shared_ptr<Mapper> LinearRegression::CloneShared() {
  return std::make_shared<LinearRegression>(*this);
}

void LinearRegression::SaveModel(OutputArchive& archive) const { archive << bias_ << weights_; }

void LinearRegression::LoadModel(InputArchive& archive) {
  MatF bias;
  MatF weights;
  archive >> bias >> weights;
  if (bias.rows != 1 || bias.cols < 1 || weights.rows < 1 || weights.cols != bias.cols) {
    TAVLIX_THROW(RuntimeError, "A regression model needs a 1 x o bias and d x o weights; found ",
                 bias.rows, " x ", bias.cols, " and ", weights.rows, " x ", weights.cols);
  }
  bias_ = bias;
  weights_ = weights;
}

MatF LinearRegression::ProcessSequence(const MatF& rows) const {
  MatF out;
  if (rows.empty() || rows.cols != weights_.rows) {
    // The matrix library reports the mismatch.
    cv::gemm(rows, weights_, 1, cv::repeat(bias_, rows.rows, 1), 1, out);
    return out;
  }
  out.create(rows.rows, weights_.cols);
  std::vector<double> sums;
  for (int r = 0; r < rows.rows; ++r) AffineRow(rows[r], weights_, bias_[0], out[r], sums);
  return out;
}

}  // namespace tavlix
