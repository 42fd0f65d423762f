/*
 * Learns a mean and a set of leading eigenvectors from training rows, then projects feature rows
 * onto them and, if asked, maps the result back. Train adds each sample to running sums and drops
 * it, so its memory grows with the square of the row width and not with the number of rows. Train
 * or LoadModel must have filled the mean and eigenvectors before ProcessSequence can use them.
 * Both replace the pair only at their end, once the steps that can refuse the data have passed.
 */
#include "mapper/features/PCAProjection.h"

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/param_readers.h"
#include "core/sampling/Mask.h"
#include "utils/errors.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

// The fewest leading eigenvalues whose share of the sum of absolute values strictly exceeds
// `variability`; all of them when no share does (a variability of 1, or rounding at the end).
int ComponentsForVariability(const MatF& eigenvalues, double variability) {
  double total = 0;
  for (const float value : eigenvalues) total += std::abs(value);
  double running = 0;
  for (int i = 0; i < static_cast<int>(eigenvalues.total()); ++i) {
    running += std::abs(eigenvalues(i));
    // Eigenvalues 6, 3, 1 with a variability of 0.75 give shares 0.6 and then 0.9, so 2 is
    // returned. If all eigenvalues are zero, the share is 0/0, a NaN that compares false, and
    // every component is kept.
    if (running / total > variability) return i + 1;
  }
  return static_cast<int>(eigenvalues.total());
}

// `rows` with `row` subtracted from each of them, as a new matrix.
MatF MinusEveryRow(const MatF& rows, const MatF& row) {
  MatF out;
  cv::subtract(rows, cv::repeat(row, rows.rows, 1), out);
  return out;
}

}  // namespace

PCAProjection::PCAProjection(const MapperParams& params)
    : nb_components_(OptionalParam<int>(params, PARAM_NB_COMPONENTS, 0)),
      variability_(OptionalParam<float>(params, PARAM_VARIABILITY, 0)),
      reconstruction_(OptionalParam<bool>(params, PARAM_RECONSTRUCTION, false)) {
  const int c = nb_components_;
  const double v = variability_;
  // The order decides the message: a count of 5 with a variability of 1.5 passes the second test,
  // which wants a share within (0, 1], and is refused by the third as a wrong value.
  if (c == 0 && v == 0) TAVLIX_THROW(ConfigurationError, "No valid configuration in PCA mapper");
  if (c > 0 && v > 0 && v <= 1) {
    TAVLIX_THROW(ConfigurationError, "One type of configuration in PCA mapper allowed");
  }
  if (c < 0 || v < 0 || v > 1) {
    TAVLIX_THROW(ConfigurationError, "Wrong values for PCA parameters");
  }
  RejectUnexpectedKeys(params, {PARAM_NB_COMPONENTS, PARAM_VARIABILITY, PARAM_RECONSTRUCTION},
                       "PCAProjection");
}

void PCAProjection::Train(Mask& mask, const VecPTree& train) {
  // Must come first: inputs.front() and the dereference of mask.begin() below need at least one
  // element each.
  if (train.empty() || mask.begin() == mask.end()) {
    TAVLIX_THROW(RuntimeError, "PCA training needs a training record and an active sequence");
  }
  std::vector<SampleConfig> inputs;
  for (const PTree& entry : train) inputs.push_back(ParseConfig(entry, KEY_TRAINING_FEATURES));
  const auto first = mask.begin();
  const int d = CreateSample(*first, first.ReturnActiveElements(), inputs.front()).cols;

  // Sums of the rows and of their outer products, for the scatter matrix N x covariance.
  MatF sum = MatF::zeros(1, d);
  MatF scatter = MatF::zeros(d, d);
  int count = 0;
  for (const SampleConfig& input : inputs) {
    for (auto sequence = mask.begin(); sequence != mask.end(); ++sequence) {
      const MatF rows = CreateSample(*sequence, sequence.ReturnActiveElements(), input);
      // Adds rows^T * rows to the scatter in place. A sample whose width is not d does not fit the
      // d x d matrix and raises the library's error.
      cv::gemm(rows, rows, 1, scatter, 1, scatter, cv::GEMM_1_T);
      MatF row_sum;
      cv::reduce(rows, row_sum, 0, cv::REDUCE_SUM);
      sum += row_sum;
      count += rows.rows;
    }
  }
  // Centres the scatter afterwards, which spares a second pass for the mean. For one column
  // holding 1 and 3, the products sum to 10 and the values to 4, so 10 - 16 / 2 = 2, the same as
  // (1 - 2)^2 + (3 - 2)^2. Leaving out the division by the count scales all eigenvalues alike and
  // changes neither the eigenvectors nor their shares.
  scatter -= sum.t() * sum / static_cast<float>(count);

  MatF eigenvalues;
  MatF eigenvectors;
  // The library returns eigenvalues in descending order with one eigenvector per row; both the
  // running share and the rowRange cut below depend on that order.
  cv::eigen(scatter, eigenvalues, eigenvectors);

  int kept = nb_components_;
  if (kept < 1) {
    if (!(variability_ > 0)) {
      TAVLIX_THROW(RuntimeError, "No variability or nb_components set for PCA training.");
    }
    kept = ComponentsForVariability(eigenvalues, variability_);
  }
  // More components than columns: the matrix library's range error.
  eigenvectors_ = eigenvectors.rowRange(0, kept).clone();
  mean_ = sum / static_cast<float>(count);
}

std::shared_ptr<Mapper> PCAProjection::CloneShared() {
  return std::make_shared<PCAProjection>(*this);
}

// The mean goes first; ReadModel takes the records in the same order.
void PCAProjection::SaveModel(OutputArchive& archive) const { archive << mean_ << eigenvectors_; }

void PCAProjection::LoadModel(InputArchive& archive) {
  // Read into locals because ReadModel fills its arguments before it checks them.
  MatF mean;
  MatF eigenvectors;
  ReadModel(archive, mean, eigenvectors);
  mean_ = mean;
  eigenvectors_ = eigenvectors;
}

void PCAProjection::ReadModel(InputArchive& archive, MatF& mean, MatF& eigenvectors) {
  archive >> mean >> eigenvectors;
  if (mean.rows != 1 || mean.cols < 1 || eigenvectors.rows < 1 || eigenvectors.cols != mean.cols) {
    TAVLIX_THROW(RuntimeError, "A PCA model needs a 1 x d mean and k x d eigenvectors; found ",
                 mean.rows, " x ", mean.cols, " and ", eigenvectors.rows, " x ", eigenvectors.cols);
  }
}

MatF PCAProjection::ProcessSequence(const MatF& rows) const {
  const MatF centred = MinusEveryRow(rows, mean_);
  MatF projected;
  // Multiplies by the transposed eigenvectors: n x d times d x k gives n x k. With mean (1, 1) and
  // the single eigenvector (1, 0), the row (3, 5) is centred to (2, 4) and projects to 2;
  // reconstruction then gives 2 * (1, 0) + (1, 1) = (3, 1).
  cv::gemm(centred, eigenvectors_, 1, cv::noArray(), 0, projected, cv::GEMM_2_T);
  if (!reconstruction_) return projected;
  MatF restored = projected * eigenvectors_;
  restored += cv::repeat(mean_, rows.rows, 1);
  return restored;
}

}  // namespace tavlix
