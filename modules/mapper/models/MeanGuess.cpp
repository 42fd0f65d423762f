#include "mapper/models/MeanGuess.h"

#include <utility>

#include <opencv2/core.hpp>

#include "core/base/param_readers.h"
#include "core/keys/TSKey.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

constexpr int kReferenceColumns = 4;  // x1, y1, x2, y2
constexpr char kPointCountMessage[] = "Unexpected number of points found: ";

using PointKeys = std::pair<TSKey, TSKey>;

// Ratios as a model holds them: two rows of the same k >= 1 columns.
void CheckRatios(const MatF& alpha, const MatF& beta) {
  if (alpha.rows != 1 || alpha.cols < 1 || beta.size() != alpha.size()) {
    TAVLIX_THROW(RuntimeError, "Mean-guess ratios must be two 1 x k rows; found ", alpha.rows,
                 " x ", alpha.cols, " and ", beta.rows, " x ", beta.cols);
  }
}

// The mean over the rows of (value - origin) / (end - origin), a zero denominator counting as 0.
float MeanRatio(const MatF& value, const MatF& origin, const MatF& end) {
  MatF numerator;
  MatF denominator;
  cv::subtract(value, origin, numerator);
  cv::subtract(end, origin, denominator);
  MatF ratio;
  cv::divide(numerator, denominator, ratio);
  ratio.setTo(0, denominator == 0);
  return static_cast<float>(cv::mean(ratio)[0]);
}

// Centre and width of the range of `ratios` (one row).
void RangeOf(const MatF& ratios, float& center, float& span) {
  double low = 0;
  double high = 0;
  cv::minMaxLoc(ratios, &low, &high);
  center = static_cast<float>((high + low) / 2);
  span = static_cast<float>(high - low);
}

}  // namespace

MeanGuess::MeanGuess(const MapperParams& /*params*/) {}

std::shared_ptr<Mapper> MeanGuess::CloneShared() { return std::make_shared<MeanGuess>(*this); }

void MeanGuess::SaveModel(OutputArchive& archive) const { archive << alpha_ << beta_; }

void MeanGuess::LoadModel(InputArchive& archive) {
  MatF alpha;
  MatF beta;
  archive >> alpha >> beta;
  CheckRatios(alpha, beta);
  alpha_ = alpha;
  beta_ = beta;
}

MatF MeanGuess::ProcessSequence(const MatF& rows) const {
  if (rows.cols != kReferenceColumns) {
    TAVLIX_THROW(RuntimeError, "Only barycentric coordinates from two points supported");
  }
  const int k = alpha_.cols;
  MatF out(rows.rows, 2 * k);
  for (int r = 0; r < rows.rows; ++r) {
    const float* in = rows[r];
    float* point = out[r];
    for (int i = 0; i < k; ++i) {
      point[2 * i] = in[0] + alpha_(i) * (in[2] - in[0]);
      point[2 * i + 1] = in[1] + beta_(i) * (in[3] - in[1]);
    }
  }
  return out;
}

void MeanGuess::Train(const MatF& samples, const MatF& labels) {
  if (samples.cols != kReferenceColumns) {
    TAVLIX_THROW(RuntimeError, "Only barycentric coordinates from two points supported");
  }
  const int k = labels.cols / 2;
  // A model without points could be saved but never loaded again.
  if (k < 1) TAVLIX_THROW(RuntimeError, "Mean-guess labels must hold at least one point (x, y)");
  MatF alpha(1, k);
  MatF beta(1, k);
  for (int i = 0; i < k; ++i) {
    alpha(i) = MeanRatio(labels.col(2 * i), samples.col(0), samples.col(2));
    beta(i) = MeanRatio(labels.col(2 * i + 1), samples.col(1), samples.col(3));
  }
  alpha_ = alpha;
  beta_ = beta;
}

RowSampleMapperAnyInput::SampleConfig MeanGuess::ParseConfig(const PTree& tree,
                                                             const std::string& key) const {
  const PTree& points = tree.get_child(key);
  PointKeys keys(TSKey(points.get_child(INPUT_POINT1)), TSKey(points.get_child(INPUT_POINT2)));
  RejectUnexpectedKeys(points, {INPUT_POINT1, INPUT_POINT2}, "mapper");
  return keys;
}

MatF MeanGuess::CreateSample(const TimeSeries& series, const Indexes& indexes,
                             const SampleConfig& config) const {
  const auto& keys = std::any_cast<const PointKeys&>(config);
  MatF joined;
  cv::hconcat(series(keys.first, indexes), series(keys.second, indexes), joined);
  return joined;
}

SimpleInvMeanGuess::SimpleInvMeanGuess(const MapperParams& params)
    : interior_points_(RequiredParam<bool>(params, PARAM_INTERIOR_POINTS)) {
  RejectUnexpectedKeys(params, {PARAM_INTERIOR_POINTS}, "mapper");
}

std::shared_ptr<Mapper> SimpleInvMeanGuess::CloneShared() {
  return std::make_shared<SimpleInvMeanGuess>(*this);
}

void SimpleInvMeanGuess::LoadModel(InputArchive& archive) {
  MatF alpha;
  MatF beta;
  archive >> alpha >> beta;
  SetProperties(alpha, beta);
}

void SimpleInvMeanGuess::SetProperties(const MatF& alpha, const MatF& beta) {
  CheckRatios(alpha, beta);
  const int k = alpha.cols;
  if (interior_points_ && k != kTrackerPoints) {
    TAVLIX_THROW(RuntimeError, kPointCountMessage, k);
  }
  const int first = interior_points_ ? kFirstInteriorPoint : 0;
  RangeOf(alpha.colRange(first, k), alpha_center_, alpha_span_);
  RangeOf(beta.colRange(first, k), beta_center_, beta_span_);
}

MatF SimpleInvMeanGuess::ProcessSequence(const MatF& rows) const {
  const int points = rows.cols / 2;
  if (interior_points_ && points != kTrackerPoints) {
    TAVLIX_THROW(RuntimeError, kPointCountMessage, points);
  }
  const int first = interior_points_ ? kFirstInteriorPoint : 0;
  const int used = points - first;
  // One column per used point: its x values, then its y values.
  MatF xs(rows.rows, used);
  MatF ys(rows.rows, used);
  for (int r = 0; r < rows.rows; ++r) {
    for (int p = 0; p < used; ++p) {
      xs(r, p) = rows(r, 2 * (first + p));
      ys(r, p) = rows(r, 2 * (first + p) + 1);
    }
  }
  const MatF min_x = MinEveryRow(xs);
  const MatF max_x = MaxEveryRow(xs);
  const MatF min_y = MinEveryRow(ys);
  const MatF max_y = MaxEveryRow(ys);
  MatF out(rows.rows, kReferenceColumns);
  for (int r = 0; r < rows.rows; ++r) {
    const float width = max_x(r) - min_x(r);
    const float height = max_y(r) - min_y(r);
    const float cx = (max_x(r) + min_x(r)) / 2;
    const float cy = (max_y(r) + min_y(r)) / 2;
    const float scale_x = width / alpha_span_;
    const float scale_y = height / beta_span_;
    out(r, 0) = cx - scale_x * alpha_center_;
    out(r, 1) = cy - scale_y * beta_center_;
    out(r, 2) = cx + (1 - alpha_center_) * scale_x;
    out(r, 3) = cy + (1 - beta_center_) * scale_y;
  }
  return out;
}

}  // namespace tavlix
