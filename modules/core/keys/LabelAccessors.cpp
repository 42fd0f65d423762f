/*
 * Reduces annotation scores to float labels, with AllLabelsAccessor judging one row by its pairs
 * of values and BinaryLabelAccessor judging each row across several columns.
 */
#include "core/keys/LabelAccessors.h"

#include "core/keys/AccessorSupport.h"
#include "utils/errors.h"

namespace tavlix {

cv::Mat AllLabelsAccessor(const VecMat& inputs) {
  if (inputs.size() != 1) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for AllLabels accessor");
  }
  if (inputs[0].rows != 1) TAVLIX_THROW(RuntimeError, "1 row sample expected");
  const MatF values = ToFloat(inputs[0]);
  // An unpaired last value is left out: with 5 columns only (0, 1) and (2, 3) are read. A row
  // without any pair gives 1.
  for (int k = 0; 2 * k + 1 < values.cols; ++k) {
    if (values(0, 2 * k) < 0 && values(0, 2 * k + 1) < 0) return MatF(1, 1, -1.0f);
  }
  return MatF(1, 1, 1.0f);
}

cv::Mat BinaryLabelAccessor(const VecMat& inputs) {
  if (inputs.empty()) {
    TAVLIX_THROW(RuntimeError, "Wrong number of inputs for BinaryLabel accessor");
  }
  for (const cv::Mat& input : inputs) {
    if (input.rows != inputs[0].rows) {
      TAVLIX_THROW(RuntimeError, "all inputs dont have the same number of samples");
    }
    if (input.cols != 1) TAVLIX_THROW(RuntimeError, "all inputs should be 1 dimension");
    // at<float> below reads the elements without converting them, so another type has to be
    // refused here.
    if (input.type() != CV_32FC1) TAVLIX_THROW(RuntimeError, "wrong type of input, 32FC1 expected");
  }
  MatF labels(inputs[0].rows, 1);
  for (int r = 0; r < labels.rows; ++r) {
    // The extremes are kept truncated to integers, which is what makes 0.5 count as 0.
    int largest = -2;
    int smallest = 200;
    for (const cv::Mat& input : inputs) {
      const float value = input.at<float>(r, 0);
      if (value > static_cast<float>(largest)) largest = TruncateToInt(value);
      if (value < static_cast<float>(smallest)) smallest = TruncateToInt(value);
    }
    float label = -1;
    // The order of the tests matters: 80 and -1 give -1, 80 and 0 give 1, and 30 and 0 match no
    // branch and keep the initial -1.
    if (smallest < 0) {
      label = -1;
    } else if (largest >= 50) {
      label = 1;
    } else if (largest == 0) {
      label = 0;
    }
    labels(r, 0) = label;
  }
  return labels;
}

}  // namespace tavlix
