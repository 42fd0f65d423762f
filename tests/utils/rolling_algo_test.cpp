#include "utils/rolling_algo.h"

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <limits>
#include <list>
#include <new>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "utils/errors.h"
#include "utils/types.h"

// Counts the allocations of the test program while a test asks for it. The library's own operator
// delete releases with free, so only operator new is replaced. Sanitizer builds keep their own
// allocator, which checks that every release matches its allocation.
#if defined(__SANITIZE_ADDRESS__)
#define TAVLIX_COUNT_ALLOCATIONS 0
#else
#define TAVLIX_COUNT_ALLOCATIONS 1
namespace {
std::atomic<bool> counting_allocations{false};
std::atomic<long> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
  if (counting_allocations.load(std::memory_order_relaxed)) ++allocations;
  for (;;) {
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    const std::new_handler handler = std::get_new_handler();
    if (handler == nullptr) throw std::bad_alloc();
    handler();
  }
}
#endif

namespace tavlix {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// The definition: the mean of the ceil(n * p / 100) smallest finite values, from a sorted copy.
// Returns NaN when there is no finite value.
float BruteForceLowMean(const std::deque<float>& window, float p) {
  std::vector<float> finite;
  for (const float v : window) {
    if (std::isfinite(v)) finite.push_back(v);
  }
  if (finite.empty()) return kNaN;
  std::sort(finite.begin(), finite.end());
  const auto n = static_cast<float>(finite.size());
  const int k = static_cast<int>(std::ceil(static_cast<double>(n * p) / 100.0));
  double sum = 0;
  for (int i = 0; i < k; ++i) sum += finite[i];
  return static_cast<float>(sum / k);
}

// A sliding window whose length wanders between 0 and kMaxLength: every step either admits a
// value at the front or drops the oldest, and now and then drops one from the middle instead.
class SlidingWindowRun {
 public:
  static constexpr int kMaxLength = 300;

  SlidingWindowRun(float p, bool integers) : p_(p), integers_(integers), rolling_(p) {}

  void Step(std::mt19937& rng) {
    const int length = static_cast<int>(window_.size());
    const bool admit = length == 0 || (length < kMaxLength && rng() % 100 < 52);
    if (admit) {
      const float v = NextValue(rng);
      window_.push_back(v);
      rolling_.Push(v);
    } else if (rng() % 10 == 0) {
      const auto victim = window_.begin() + static_cast<long>(rng() % window_.size());
      rolling_.Pop(*victim);
      window_.erase(victim);
    } else {
      rolling_.Pop(window_.front());
      window_.pop_front();
    }
  }

  // Empty string when the rolling value agrees with the brute force.
  std::string Mismatch() const {
    const float expected = BruteForceLowMean(window_, p_);
    if (std::isnan(expected)) {
      return rolling_.Empty() ? "" : "holds values although the window has no finite value";
    }
    const float actual = rolling_.GetValue();
    const float tolerance = integers_ ? 0.0f : 1e-5f;
    if (std::fabs(actual - expected) <= tolerance) return "";
    return StrCat("value ", actual, ", expected ", expected, " over ", window_.size(), " values");
  }

 private:
  float NextValue(std::mt19937& rng) {
    const unsigned draw = rng() % 1000;
    if (draw < 10) return kNaN;
    if (draw < 15) return kInf;
    if (draw < 20) return -kInf;
    // Integers are exact in the running sum, so the two must agree to the last bit.
    if (integers_) return static_cast<float>(rng() % 16);
    if (draw < 200 && !window_.empty()) return window_[rng() % window_.size()];  // a duplicate
    return std::uniform_real_distribution<float>(-1.0f, 1.0f)(rng);
  }

  float p_;
  bool integers_;
  std::deque<float> window_;
  RollingMeanLowPercentile rolling_;
};

TEST(RollingMeanLowPercentile, AgreesWithASortOfTheWindowOverALongRandomRun) {
  const std::vector<float> percentiles{1.0f, 10.0f, 33.3f, 50.0f, 75.0f, 99.9f, 100.0f};
  for (const bool integers : {true, false}) {
    for (const float p : integers ? percentiles : std::vector<float>{10.0f, 50.0f, 99.9f}) {
      SCOPED_TRACE(StrCat("p = ", p, integers ? ", integers" : ", reals"));
      std::mt19937 rng(7);
      SlidingWindowRun run(p, integers);
      for (int step = 0; step < 20000; ++step) {
        run.Step(rng);
        const std::string mismatch = run.Mismatch();
        ASSERT_EQ(mismatch, "") << "step " << step;
      }
    }
  }
}

TEST(RollingMeanLowPercentile, ACopyCarriesOnIndependently) {
  std::mt19937 rng(11);
  SlidingWindowRun original(50, true);
  for (int step = 0; step < 2000; ++step) original.Step(rng);
  SlidingWindowRun copy = original;
  std::mt19937 other_rng(12);
  for (int step = 0; step < 2000; ++step) {
    original.Step(rng);
    copy.Step(other_rng);
    ASSERT_EQ(original.Mismatch(), "") << "step " << step;
    ASSERT_EQ(copy.Mismatch(), "") << "step " << step;
  }
}

TEST(RollingMeanLowPercentile, FollowsTheWorkedExamples) {
  RollingMeanLowPercentile half(50);
  for (const float v : {3.0f, 1.0f, 2.0f}) half.Push(v);
  EXPECT_EQ(half.GetValue(), 1.5f);
  half.Pop(3);  // the low set shrinks to one value: 2 moves up
  EXPECT_EQ(half.GetValue(), 1.0f);
  half.Pop(1);
  EXPECT_EQ(half.GetValue(), 2.0f);

  RollingMeanLowPercentile third(33.3f);  // 3 x 33.3 is 99.9 in single precision: k = 1
  for (const float v : {9.0f, 3.0f, 6.0f}) third.Push(v);
  EXPECT_EQ(third.GetValue(), 3.0f);
  third.Push(6);  // 4 x 33.3 = 133.2: k = 2
  EXPECT_EQ(third.GetValue(), 4.5f);

  // At 100 every value is counted directly, and a pop is not checked against what was pushed.
  RollingMeanLowPercentile all(100);
  all.Push(1);
  all.Push(2);
  EXPECT_EQ(all.GetValue(), 1.5f);
  all.Pop(5);
  EXPECT_EQ(all.GetValue(), -2.0f);
  EXPECT_EQ(all.Size(), 1u);
}

TEST(RollingMeanLowPercentile, AValueThatIsNotHeldCannotBePoppedAndChangesNothing) {
  RollingMeanLowPercentile rolling(50);
  EXPECT_ERROR(rolling.Pop(1), RuntimeError, "Unable to locate value: 1");
  EXPECT_ERROR(rolling.GetValue(), RuntimeError, "Unable to yield mean. No values present.");
  for (const float v : {1.0f, 2.0f, 2.0f, 7.0f}) rolling.Push(v);
  EXPECT_ERROR(rolling.Pop(4), RuntimeError, "Unable to locate value: 4");
  EXPECT_ERROR(rolling.Pop(0.1f), RuntimeError, "Unable to locate value: 0.100000001");
  EXPECT_EQ(rolling.Size(), 4u);
  EXPECT_EQ(rolling.GetValue(), 1.5f);
  for (const float v : {2.0f, 1.0f, 7.0f}) rolling.Pop(v);
  EXPECT_EQ(rolling.GetValue(), 2.0f);
  rolling.Pop(2);
  EXPECT_TRUE(rolling.Empty());
  EXPECT_ERROR(rolling.Pop(2), RuntimeError, "Unable to locate value: 2");
}

TEST(RollingMeanLowPercentile, NonFiniteValuesAreNotSamples) {
  for (const float p : {50.0f, 100.0f}) {
    SCOPED_TRACE(p);
    RollingMeanLowPercentile rolling(p);
    for (const float v : {kNaN, 4.0f, kInf, -kInf, 2.0f}) rolling.Push(v);
    EXPECT_EQ(rolling.Size(), 2u);
    EXPECT_EQ(rolling.GetValue(), p == 100 ? 3.0f : 2.0f);
    for (const float v : {kNaN, kInf, -kInf, 2.0f}) rolling.Pop(v);
    EXPECT_EQ(rolling.GetValue(), 4.0f);
    rolling.Pop(4);
    EXPECT_TRUE(rolling.Empty());
    rolling.Push(kNaN);
    EXPECT_TRUE(rolling.Empty());
    rolling.Push(6);
    EXPECT_EQ(rolling.GetValue(), 6.0f);  // no trace of the NaN or the infinities in the sum
  }
}

TEST(RollingMeanLowPercentile, APercentileOutsideTheMappersRangeStaysSound) {
  RollingMeanLowPercentile none(0);
  RollingMeanLowPercentile over(150);
  for (const float v : {3.0f, 1.0f, 2.0f}) {
    none.Push(v);
    over.Push(v);
  }
  EXPECT_ERROR(none.GetValue(), RuntimeError, "Unable to yield mean. No values present.");
  EXPECT_EQ(over.GetValue(), 2.0f);
  for (const float v : {1.0f, 3.0f}) {
    none.Pop(v);
    over.Pop(v);
  }
  EXPECT_EQ(none.Size(), 1u);
  EXPECT_EQ(over.GetValue(), 2.0f);
}

TEST(RollingMeanLowPercentile, AllocatesNothingOnceWarm) {
#if TAVLIX_COUNT_ALLOCATIONS
  RollingMeanLowPercentile rolling(30);
  std::deque<float> window;
  std::mt19937 rng(3);
  auto step = [&] {
    const auto v = static_cast<float>(rng() % 50);
    window.push_back(v);
    rolling.Push(v);
    if (window.size() > 200) {
      rolling.Pop(window.front());
      window.pop_front();
    }
  };
  for (int i = 0; i < 1000; ++i) step();
  // Only the structure's own steps are counted: the test's deque allocates a block now and then.
  for (int i = 0; i < 10000; ++i) {
    const auto v = static_cast<float>(rng() % 50);
    const float oldest = window.front();
    window.pop_front();
    window.push_back(v);
    counting_allocations = true;
    rolling.Push(v);
    rolling.Pop(oldest);
    static_cast<void>(rolling.GetValue());
    counting_allocations = false;
  }
  EXPECT_EQ(allocations.load(), 0);
#else
  GTEST_SKIP() << "allocations are not counted under the address sanitizer";
#endif
}

TEST(RollingMean, CountsPushesAndPops) {
  RollingMean mean;
  EXPECT_ERROR(mean.GetValue(), RuntimeError, "Unable to yield mean. No values present.");
  EXPECT_ERROR(mean.Pop(1), RuntimeError, "Unable to pop value, no elements present.");
  for (const float v : {1.0f, 2.0f, kInf, 6.0f, kNaN}) mean.Push(v);
  EXPECT_EQ(mean.Count(), 3);
  EXPECT_EQ(mean.GetValue(), 3.0f);
  mean.Pop(kInf);
  mean.Pop(6);
  EXPECT_EQ(mean.GetValue(), 1.5f);
}

TEST(MeanLowPercentile, SortsOnlyWhenItTakesAShare) {
  std::vector<float> values{5, 1, 3};
  EXPECT_EQ(mean_low_percentile(values, 50), 2.0f);
  EXPECT_EQ(values, (std::vector<float>{1, 3, 5}));

  values = {5, 1, 3};
  EXPECT_EQ(mean_low_percentile(values, 100), 3.0f);
  EXPECT_EQ(values, (std::vector<float>{5, 1, 3}));

  values = {5, 1, 3};
  EXPECT_EQ(mean_low_percentile(values, 1), 1.0f);  // 0.03 of a value still takes one
  values = {4, 8, 2, 6};
  EXPECT_EQ(mean_low_percentile(values, 50), 3.0f);  // exactly two values

  const std::list<float> list{5, 1, 3};
  EXPECT_EQ(mean_low_percentile(list, 50), 2.0f);
  const MatF wide = (MatF(2, 3) << 9, 5, 1, 9, 3, 9);
  EXPECT_EQ(mean_low_percentile(MatF(wide.colRange(1, 3)), 50), 2.0f);  // a view: 5, 1, 3, 9
}

TEST(MeanLowPercentile, CountsOnlyFiniteValues) {
  std::vector<float> values{kNaN, 5, kInf, 1, -kInf, 3};
  EXPECT_EQ(mean_low_percentile(values, 50), 2.0f);
  EXPECT_EQ(std::vector<float>(values.begin(), values.begin() + 3), (std::vector<float>{1, 3, 5}));
  EXPECT_TRUE(std::isnan(values[3]));
  EXPECT_EQ(values[4], kInf);
  EXPECT_EQ(values[5], -kInf);
}

TEST(MeanLowPercentile, RefusesAnEmptyShare) {
  const std::string message = "Divide by zero encountered in determining percentile mean.";
  std::vector<float> empty;
  EXPECT_ERROR(mean_low_percentile(empty, 50), RuntimeError, message);
  std::vector<float> values{1, 2};
  EXPECT_ERROR(mean_low_percentile(values, 0), RuntimeError, message);
  EXPECT_ERROR(mean_low_percentile(values, kNaN), RuntimeError, message);
  std::vector<float> not_numbers{kNaN, kInf};
  EXPECT_ERROR(mean_low_percentile(not_numbers, 100), RuntimeError, message);
}

TEST(MinLocation, FindsTheFirstSmallestInRowMajorOrder) {
  struct Case {
    MatF m;
    int row;
    int col;
  };
  const Case cases[] = {
      {(MatF(2, 2) << 2, 1, 1, 0), 1, 1},
      {(MatF(1, 2) << 1, 1), 0, 0},
      {(MatF(2, 2) << kNaN, 4, 3, kNaN), 1, 0},
      {(MatF(2, 3) << 5, 2, 9, 7, 2, 1), 1, 2},
      // Nothing below FLT_MAX: the position is left as it was.
      {MatF(), -7, -7},
      {(MatF(1, 2) << kNaN, FLT_MAX), -7, -7},
  };
  for (const Case& c : cases) {
    int row = -7;
    int col = -7;
    minLocation(c.m, row, col);
    EXPECT_EQ(row, c.row) << c.m;
    EXPECT_EQ(col, c.col) << c.m;
  }
}

// Split costs as the definition gives them: the largest difference of the two parts' means in a
// row, minus the difference of this split.
MatF ExpectedSplitCosts(const MatF& m) {
  MatF costs(m.rows, m.cols - 1);
  for (int i = 0; i < m.rows; ++i) {
    std::vector<double> diff;
    for (int j = 0; j + 1 < m.cols; ++j) {
      const double left = cv::mean(m(cv::Range(i, i + 1), cv::Range(0, j + 1)))[0];
      const double right = cv::mean(m(cv::Range(i, i + 1), cv::Range(j + 1, m.cols)))[0];
      diff.push_back(std::fabs(left - right));
    }
    const double best = *std::max_element(diff.begin(), diff.end());
    for (int j = 0; j + 1 < m.cols; ++j) costs(i, j) = static_cast<float>(best - diff[j]);
  }
  return costs;
}

// The least total cost of a path from the first row to the last, moving at most one column a row.
double LeastPathCost(const MatF& costs) {
  std::vector<double> best(costs.begin(), costs.begin() + costs.cols);
  for (int i = 1; i < costs.rows; ++i) {
    std::vector<double> next(costs.cols);
    for (int j = 0; j < costs.cols; ++j) {
      double from = best[j];
      if (j > 0) from = std::min(from, best[j - 1]);
      if (j + 1 < costs.cols) from = std::min(from, best[j + 1]);
      next[j] = from + costs(i, j);
    }
    best = next;
  }
  return *std::min_element(best.begin(), best.end());
}

TEST(ContinousDivision, FindsTheCheapestConnectedPath) {
  std::mt19937 rng(5);
  for (int trial = 0; trial < 400; ++trial) {
    const int rows = 2 + static_cast<int>(rng() % 7);
    const int cols = 2 + static_cast<int>(rng() % 6);
    MatF m(rows, cols);
    for (float& v : m) v = static_cast<float>(rng() % 10);
    const std::vector<int> split = ContinousDivision(m);
    ASSERT_EQ(split.size(), static_cast<std::size_t>(rows)) << m;

    const MatF costs = ExpectedSplitCosts(m);
    double total = 0;
    for (int i = 0; i < rows; ++i) {
      ASSERT_GE(split[i], 0) << m;
      ASSERT_LT(split[i], cols - 1) << m;
      if (i > 0) {
        ASSERT_LE(std::abs(split[i] - split[i - 1]), 1) << m;
      }
      total += costs(i, split[i]);
    }
    ASSERT_NEAR(total, LeastPathCost(costs), 1e-4) << m;
  }
}

TEST(ContinousDivision, FollowsTheBestSplitOfEachRowWhenItCan) {
  // Each row steps from 0 to 10 one column further right: the split follows the step.
  const MatF steps = (MatF(4, 5) << 0, 10, 10, 10, 10,  //
                      0, 0, 10, 10, 10,                 //
                      0, 0, 0, 10, 10,                  //
                      0, 0, 0, 0, 10);
  EXPECT_EQ(ContinousDivision(steps), (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(ContinousDivision(MatF((MatF(1, 4) << 0, 0, 10, 10))), (std::vector<int>{1}));
  EXPECT_TRUE(ContinousDivision(MatF(0, 3)).empty());
}

TEST(ContinousDivision, RefusesMatricesWithoutAPath) {
  EXPECT_ERROR(ContinousDivision(MatF(3, 1, 0.0f)), RuntimeError,
               "Unable to divide the rows of a matrix of 1 column(s), at least two are needed.");
  const std::string no_path =
      "Unable to divide the rows of the matrix: no path of finite cost reaches the last row.";
  EXPECT_ERROR(ContinousDivision(MatF((MatF(2, 3) << 1, 2, 3, 4, kNaN, 6))), RuntimeError, no_path);
  EXPECT_ERROR(ContinousDivision(MatF((MatF(2, 3) << 1, kInf, 3, 4, 5, 6))), RuntimeError, no_path);
}

}  // namespace
}  // namespace tavlix
