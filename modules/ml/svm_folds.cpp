#include "ml/svm_folds.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numeric>
#include <utility>

namespace tavlix {
namespace {

struct FoldShare {
  int size = 0;
  int minority = 0;  // samples of the smaller class
  double share() const { return static_cast<double>(minority) / size; }
};

// Position, within `range` of `order`, of the first sample of class `wanted`.
int FirstOfClass(const VecI& order, const VecI& classes, const cv::Range& range, int wanted) {
  for (int i = range.start; i < range.end; ++i) {
    if (classes[order[i]] == wanted) return i;
  }
  return -1;
}

}  // namespace

std::vector<cv::Range> FoldRanges(int n, int k_fold) {
  std::vector<cv::Range> folds;
  if (k_fold < 1) return folds;
  const int size = n / k_fold;
  for (int f = 0; f < k_fold; ++f) {
    folds.emplace_back(f * size, f == k_fold - 1 ? n : (f + 1) * size);
  }
  return folds;
}

VecI BalanceFolds(const VecI& classes, int k_fold) {
  const int n = static_cast<int>(classes.size());
  VecI order(n);
  std::iota(order.begin(), order.end(), 0);
  if (n == 0) return order;
  int ones = 0;
  for (int c : classes) ones += c == 1;
  const int zeros = n - ones;
  const int minority_class = zeros < ones ? 0 : 1;
  const double overall = static_cast<double>(std::min(zeros, ones)) / n;

  const std::vector<cv::Range> folds = FoldRanges(n, k_fold);
  std::vector<FoldShare> shares(folds.size());
  for (std::size_t f = 0; f < folds.size(); ++f) {
    shares[f].size = folds[f].size();
    for (int i = folds[f].start; i < folds[f].end; ++i) {
      shares[f].minority += classes[i] == minority_class;
    }
  }
  const auto distance = [&](const FoldShare& fold) { return std::fabs(fold.share() - overall); };

  while (true) {
    // The folds (with samples) of the lowest and the highest share, the first ones on ties.
    int low = -1;
    int high = -1;
    for (std::size_t f = 0; f < shares.size(); ++f) {
      if (shares[f].size == 0) continue;
      const int fold = static_cast<int>(f);
      if (low < 0 || shares[f].share() < shares[low].share()) low = fold;
      if (high < 0 || shares[f].share() > shares[high].share()) high = fold;
    }
    if (low < 0 || shares[low].share() >= shares[high].share()) break;

    FoldShare low_after = shares[low];
    FoldShare high_after = shares[high];
    ++low_after.minority;
    --high_after.minority;
    const double before = distance(shares[low]) + distance(shares[high]);
    const double after = distance(low_after) + distance(high_after);
    if (!(after < before)) break;

    // The low fold has a sample of the larger class and the high fold one of the smaller, since
    // their shares lie strictly between 0 and 1 in that order.
    const int from_low = FirstOfClass(order, classes, folds[low], 1 - minority_class);
    const int from_high = FirstOfClass(order, classes, folds[high], minority_class);
    std::swap(order[from_low], order[from_high]);
    shares[low] = low_after;
    shares[high] = high_after;
  }
  return order;
}

}  // namespace tavlix
