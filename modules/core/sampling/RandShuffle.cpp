/*
 * Shuffles integer lists by random pair swaps, advancing the caller's generator, so the order of
 * calls sharing one generator affects each result.
 */
#include "core/sampling/RandShuffle.h"

#include <numeric>
#include <utility>

namespace tavlix {

void RandShuffle(VecI& values, cv::RNG& rng, double factor) {
  const auto n = static_cast<unsigned>(values.size());
  if (n == 0) return;
  // cvRound takes halves to the even neighbour: factor 0.5 with n = 5 gives 2 exchanges.
  const int exchanges = cvRound(factor * n);
  for (int i = 0; i < exchanges; ++i) {
    // Separate statements fix the draw order, which a seeded result depends on.
    const unsigned first = rng.next() % n;
    const unsigned second = rng.next() % n;
    std::swap(values[first], values[second]);
  }
}

VecI ShuffledIdentity(int n, cv::RNG& rng) {
  // A negative n gives an empty list instead of converting to a huge size.
  VecI values(n > 0 ? n : 0);
  std::iota(values.begin(), values.end(), 0);
  RandShuffle(values, rng);
  return values;
}

}  // namespace tavlix
