// The shuffle that the training-side selections use, so that a split drawn from cv::RNG(32) is the
// same on every run and the same as in masks and models made before.
#pragma once

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// round(factor x n) exchanges of two positions of `values`, each drawn as rng.next() % n (the
// first, then the second). Nothing is drawn for an empty list.
void RandShuffle(VecI& values, cv::RNG& rng, double factor = 1.0);

// 0, 1, ..., n - 1 shuffled as above with factor 1.
VecI ShuffledIdentity(int n, cv::RNG& rng);

}  // namespace tavlix
