// Running means over a sliding set of scores, the low-percentile mean that the baselines report,
// and a row-by-row split search on a matrix.
//
// The low-percentile mean of n values with percentile p is the mean of the k(n) smallest of them,
//   k(n) = ceil(((float)n * p) / 100.0),
// the product taken in single precision and the rest in double. RollingMeanLowPercentile keeps it
// up to date while values enter and leave in any order, at O(log n) a step:
//
//   RollingMeanLowPercentile baseline(50);
//   baseline.Push(3); baseline.Push(1); baseline.Push(2);  // GetValue() == 1.5
//   baseline.Pop(3);                                       // GetValue() == 1
//
// A NaN or infinite score is not a sample: Push and Pop ignore it, so a window that pushes every
// score it admits and pops every score it drops stays consistent, and one bad score neither
// corrupts the ordered sets nor poisons the running sum. A caller that must report something for
// a window holding no finite value checks Empty() before GetValue().
#pragma once

#include <cstddef>
#include <list>
#include <set>
#include <vector>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// The mean of a multiset of values that come and go, as a count and a double sum (the double keeps
// the drift small while values are added and subtracted for as long as a face is tracked).
class RollingMean {
 public:
  RollingMean() = default;

  // Counts x. A non-finite x is ignored.
  void Push(float x);
  // Stops counting x, which the caller guarantees was pushed (there is no membership check).
  // A non-finite x is ignored. RuntimeError "Unable to pop value, no elements present." when
  // nothing is counted.
  void Pop(float x);
  // sum / count in double, returned as float. RuntimeError "Unable to yield mean. No values
  // present." when nothing is counted.
  float GetValue() const;

  int Count() const { return count_; }

 private:
  int count_ = 0;
  double sum_ = 0.0;
};

// The mean of the k(n) smallest of the n values currently held (see the top of this file).
//
// The values are split between two ascending multisets: the low set holds exactly k(n) values, the
// high set the rest, and no value of the low set exceeds one of the high set (equal values may sit
// in both). Every Push or Pop moves at most one value across, and a RollingMean follows the low
// set. With p exactly 100 the sets stay empty and every value is counted directly.
//
// Once the set has reached its largest size, Push and Pop allocate nothing: the tree nodes of
// removed values are kept and reused. Copies are deep and independent (a cloned mapper carries one
// on for another face); a copy does not take over the spare nodes.
class RollingMeanLowPercentile {
 public:
  // p is not checked; the mappers require 0 < p <= 100. Outside that range the target size is kept
  // within 0..n, so p <= 0 holds no value in the low set and p > 100 averages every value.
  explicit RollingMeanLowPercentile(float percentile);

  // Adds x. A non-finite x is ignored.
  void Push(float x);
  // Removes one value equal to x (exact float equality). A non-finite x is ignored. RuntimeError
  // "Unable to locate value: <x>" when no held value equals x; the structure is then unchanged.
  // With p exactly 100 there is no membership check, as in RollingMean::Pop.
  void Pop(float x);
  // The mean of the low set. RuntimeError "Unable to yield mean. No values present." when it is
  // empty.
  float GetValue() const;

  float Percentile() const { return percentile_; }
  // Number of values held.
  std::size_t Size() const;
  bool Empty() const { return Size() == 0; }

 private:
  using Set = std::multiset<float>;

  // Tree nodes of removed values, for the next insertions. Copying yields an empty pool, so that
  // the owning class keeps its member-wise copy.
  class NodePool {
   public:
    NodePool() = default;
    NodePool(const NodePool& /*other*/) {}
    NodePool& operator=(const NodePool& /*other*/) { return *this; }
    NodePool(NodePool&&) noexcept = default;
    NodePool& operator=(NodePool&&) noexcept = default;
    ~NodePool() = default;

    void Insert(Set& set, float x);
    // Erases the element at `it` and keeps its node.
    void Erase(Set& set, Set::iterator it);

   private:
    std::vector<Set::node_type> spare_;
  };

  std::size_t TargetSize(std::size_t n) const;
  static void Move(Set& from, Set::iterator it, Set& to);
  void MoveLowMaxUp();
  void MoveHighMinDown();
  void Rebalance(std::size_t k);

  float percentile_;
  Set low_;
  Set high_;
  RollingMean mean_;
  NodePool pool_;
};

// The low-percentile mean of `values`, recomputed by sorting, all in single precision: with c
// values, m = ceil((float)c * p / 100) (at most c), the mean of the m smallest. When m < c the
// vector is sorted in place; when m = c its order is kept. Non-finite values are not samples: when
// there are any they are moved, in their order, behind the finite ones, which alone are counted.
// RuntimeError "Divide by zero encountered in determining percentile mean." when m <= 0 (no finite
// value, or a percentile that selects none).
float mean_low_percentile(VecF& values, float percentile);
// Copy the elements (a matrix's in row-major order) and call the vector form.
float mean_low_percentile(const std::list<float>& values, float percentile);
float mean_low_percentile(const MatF& values, float percentile);

// The position of the smallest element below FLT_MAX, first in row-major order. NaN elements never
// qualify. `row` and `col` are left unchanged when no element does (an empty matrix included).
void minLocation(const MatF& m, int& row, int& col);

// For every row of m (nc >= 2 columns), a column after which to divide it, such that each part's
// mean differs from the other's as much as possible while the split moves by at most one column
// from one row to the next. Row i divides into columns 0..result[i] and result[i]+1..nc-1.
//
// The cost of splitting row i after column j is best(i) - D(i, j), where D(i, j) is the absolute
// difference of the two parts' means and best(i) its largest value in the row; the result is the
// path of least total cost from the first row to the last (a shortest-path search over the cells,
// ties going to the first cell in row-major order). RuntimeError when m has fewer than two columns,
// or when no path exists because a row holds a non-finite value or the costs overflow. A matrix
// without rows gives an empty result.
VecI ContinousDivision(const MatF& m);

}  // namespace tavlix
