// The folds of the cross-validation in QmSVM::train_auto.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// k_fold consecutive blocks of n / k_fold samples; the last one also takes the remainder.
std::vector<cv::Range> FoldRanges(int n, int k_fold);

// An order of the samples of a two-class problem (classes: 0 or 1 per sample) in which every fold
// of FoldRanges holds about the overall share of the smaller class (class 1 when both are equal
// in size). Starting from the given order, it moves one sample of the smaller class at a time
// from the fold where its share is highest to the one where it is lowest, swapping it with the
// first sample of the other class there, as long as that lowers the summed distance of the folds'
// shares from the overall share. Returns, for each position, the sample that goes there.
VecI BalanceFolds(const VecI& classes, int k_fold);

}  // namespace tavlix
