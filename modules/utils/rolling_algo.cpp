#include "utils/rolling_algo.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <iterator>

#include "utils/errors.h"

namespace tavlix {
namespace {

bool IsSample(float x) { return std::isfinite(x); }

}  // namespace

void RollingMean::Push(float x) {
  if (!IsSample(x)) return;
  ++count_;
  sum_ += x;
}

void RollingMean::Pop(float x) {
  if (!IsSample(x)) return;
  if (count_ <= 0) TAVLIX_THROW(RuntimeError, "Unable to pop value, no elements present.");
  --count_;
  sum_ -= x;
}

float RollingMean::GetValue() const {
  if (count_ <= 0) TAVLIX_THROW(RuntimeError, "Unable to yield mean. No values present.");
  return static_cast<float>(sum_ / count_);
}

void RollingMeanLowPercentile::NodePool::Insert(Set& set, float x) {
  if (spare_.empty()) {
    set.insert(x);
    return;
  }
  Set::node_type node = std::move(spare_.back());
  spare_.pop_back();
  node.value() = x;
  set.insert(std::move(node));
}

void RollingMeanLowPercentile::NodePool::Erase(Set& set, Set::iterator it) {
  spare_.push_back(set.extract(it));
}

RollingMeanLowPercentile::RollingMeanLowPercentile(float percentile) : percentile_(percentile) {}

std::size_t RollingMeanLowPercentile::TargetSize(std::size_t n) const {
  // The product in single precision, the rest in double: 3 values at 33.3 give 99.9f, so k = 1.
  const double k = std::ceil(static_cast<double>(static_cast<float>(n) * percentile_) / 100.0);
  if (!(k > 0)) return 0;
  if (k >= static_cast<double>(n)) return n;
  return static_cast<std::size_t>(k);
}

std::size_t RollingMeanLowPercentile::Size() const {
  if (percentile_ == 100.0f) return static_cast<std::size_t>(std::max(mean_.Count(), 0));
  return low_.size() + high_.size();
}

void RollingMeanLowPercentile::Move(Set& from, Set::iterator it, Set& to) {
  to.insert(from.extract(it));
}

void RollingMeanLowPercentile::MoveLowMaxUp() {
  const auto largest = std::prev(low_.end());
  mean_.Pop(*largest);
  Move(low_, largest, high_);
}

void RollingMeanLowPercentile::MoveHighMinDown() {
  const auto smallest = high_.begin();
  mean_.Push(*smallest);
  Move(high_, smallest, low_);
}

// Brings the low set to k values, moving the largest up or the smallest down. After the insertion
// or removal of one value this is at most one move.
void RollingMeanLowPercentile::Rebalance(std::size_t k) {
  while (low_.size() > k) MoveLowMaxUp();
  while (low_.size() < k && !high_.empty()) MoveHighMinDown();
}

void RollingMeanLowPercentile::Push(float x) {
  if (!IsSample(x)) return;
  if (percentile_ == 100.0f) {
    mean_.Push(x);
    return;
  }
  const std::size_t k = TargetSize(low_.size() + high_.size() + 1);
  // When the low set grows, x joins it below the smallest high value; otherwise x joins it below
  // the largest low value, which then moves up. A value equal to the boundary goes to the high set.
  const bool into_low =
      low_.size() < k ? high_.empty() || x < *high_.begin() : !low_.empty() && x < *low_.rbegin();
  if (into_low) {
    pool_.Insert(low_, x);
    mean_.Push(x);
  } else {
    pool_.Insert(high_, x);
  }
  Rebalance(k);
}

void RollingMeanLowPercentile::Pop(float x) {
  if (!IsSample(x)) return;
  if (percentile_ == 100.0f) {
    mean_.Pop(x);
    return;
  }
  const std::size_t n = low_.size() + high_.size();
  if (n == 0) TAVLIX_THROW(RuntimeError, "Unable to locate value: ", x);
  const std::size_t k = TargetSize(n - 1);
  // Look first in the set that is to shrink, which decides the copy of a duplicate that goes.
  const bool low_first = k < low_.size();
  for (const bool in_low : {low_first, !low_first}) {
    Set& set = in_low ? low_ : high_;
    const auto it = set.find(x);
    if (it == set.end()) continue;
    if (in_low) mean_.Pop(x);
    pool_.Erase(set, it);
    Rebalance(k);
    return;
  }
  TAVLIX_THROW(RuntimeError, "Unable to locate value: ", x);
}

float RollingMeanLowPercentile::GetValue() const { return mean_.GetValue(); }

float mean_low_percentile(VecF& values, float percentile) {
  auto finite_end = values.end();
  if (!std::all_of(values.begin(), values.end(), IsSample)) {
    finite_end = std::stable_partition(values.begin(), values.end(), IsSample);
  }
  const int c = static_cast<int>(finite_end - values.begin());
  const float x = static_cast<float>(c) * percentile / 100.0f;
  int m = 0;
  if (x >= static_cast<float>(c)) {
    m = c;
  } else if (x > 0) {
    m = std::min(static_cast<int>(x + 1.0f) - (x == std::floor(x) ? 1 : 0), c);
  }
  if (m <= 0) {
    TAVLIX_THROW(RuntimeError, "Divide by zero encountered in determining percentile mean.");
  }
  if (m < c) std::sort(values.begin(), finite_end);
  float sum = 0.0f;
  for (int i = 0; i < m; ++i) sum += values[i];
  return sum / static_cast<float>(m);
}

float mean_low_percentile(const std::list<float>& values, float percentile) {
  VecF copy(values.begin(), values.end());
  return mean_low_percentile(copy, percentile);
}

float mean_low_percentile(const MatF& values, float percentile) {
  VecF copy(values.begin(), values.end());
  return mean_low_percentile(copy, percentile);
}

void minLocation(const MatF& m, int& row, int& col) {
  float smallest = FLT_MAX;
  for (int r = 0; r < m.rows; ++r) {
    const float* values = m[r];
    for (int c = 0; c < m.cols; ++c) {
      if (values[c] < smallest) {
        smallest = values[c];
        row = r;
        col = c;
      }
    }
  }
}

namespace {

// The cost of dividing each row after each column: the largest difference of the two parts' means
// in the row, minus this one's, so that the best split of a row costs 0.
MatF SplitCosts(const MatF& m) {
  const int splits = m.cols - 1;
  MatF costs(m.rows, splits);
  for (int i = 0; i < m.rows; ++i) {
    float left = 0.0f;
    float right = static_cast<float>(cv::sum(m.row(i))[0]);
    float best = -FLT_MAX;
    float* row = costs[i];
    for (int j = 0; j < splits; ++j) {
      left += m(i, j);
      right -= m(i, j);
      row[j] = std::fabs(left / static_cast<float>(j + 1) - right / static_cast<float>(splits - j));
      best = std::max(best, row[j]);
    }
    for (int j = 0; j < splits; ++j) row[j] = best - row[j];
  }
  return costs;
}

}  // namespace

VecI ContinousDivision(const MatF& m) {
  if (m.cols < 2) {
    TAVLIX_THROW(RuntimeError, "Unable to divide the rows of a matrix of ", m.cols,
                 " column(s), at least two are needed.");
  }
  if (m.rows == 0) return {};
  const int rows = m.rows;
  const int splits = m.cols - 1;
  const MatF split_cost = SplitCosts(m);
  // Path cost to each cell (FLT_MAX: not reached, or settled) and the split column of the row
  // above on that path (-1: none).
  MatF path_cost(rows, splits, FLT_MAX);
  MatF predecessor(rows, splits, -1.0f);
  MatUC settled(rows, splits, static_cast<unsigned char>(0));
  split_cost.row(0).copyTo(path_cost.row(0));

  // Costs are not negative, so the cheapest open cell has its final cost and predecessor: once
  // settled a cell is never reopened. The earlier form marked a settled cell only by FLT_MAX,
  // which a later relaxation could undo, so its path was not always the least-cost one.
  int r = -1;
  int c = -1;
  for (;;) {
    r = -1;
    minLocation(path_cost, r, c);
    if (r < 0) {
      TAVLIX_THROW(RuntimeError,
                   "Unable to divide the rows of the matrix: no path of finite cost reaches the "
                   "last row.");
    }
    if (r == rows - 1) break;
    for (int next = std::max(c - 1, 0); next <= std::min(c + 1, splits - 1); ++next) {
      if (settled(r + 1, next)) continue;
      const float candidate = path_cost(r, c) + split_cost(r + 1, next);
      if (path_cost(r + 1, next) > candidate) {
        path_cost(r + 1, next) = candidate;
        predecessor(r + 1, next) = static_cast<float>(c);
      }
    }
    path_cost(r, c) = FLT_MAX;
    settled(r, c) = 1;
  }

  VecI result(rows);
  for (int j = rows - 1; j >= 0; --j, --r) {
    result[j] = c;
    c = static_cast<int>(predecessor(r, c));
  }
  return result;
}

}  // namespace tavlix
