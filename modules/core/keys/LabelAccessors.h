// Feature-key operators that build training labels from annotation scores (0..100, negative where a
// frame was not annotated).
//
//   {"operator": {"name": "BinaryLabel", "inputs": "smile_a", "inputs": "smile_b"}}
#pragma once

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// One row of values read as pairs (element 2k, element 2k + 1): 1 x 1 float, -1 when both values
// of some pair are negative, else 1.
cv::Mat AllLabelsAccessor(const VecMat& inputs);

// N x 1 float labels from one or more N x 1 CV_32FC1 columns of scores. Per row, over the inputs,
// with every value truncated to an integer first: -1 when some value is -1 or less; else 1 when the
// largest is 50 or more; else 0 when the largest is 0; else -1 (an ambiguous score).
cv::Mat BinaryLabelAccessor(const VecMat& inputs);

}  // namespace tavlix
