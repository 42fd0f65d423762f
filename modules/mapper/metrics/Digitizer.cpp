/*
 * Maps scores to labels through three parallel lists, where index k ties a lower bound, an upper
 * bound and a label together. The constructor rejects lists of unequal length, so the lookup can
 * index all three by the label count. It then tests the ranges pairwise. Each element is looked up
 * on its own, and no state changes between frames.
 */
#include "mapper/metrics/Digitizer.h"

#include "core/base/param_readers.h"
#include "utils/errors.h"

namespace tavlix {

Digitizer::Digitizer(const MapperParams& params)
    : lower_bounds_(VectorFromValueArray<float>(params, PARAM_DIGITIZER_TH_MIN)),
      upper_bounds_(VectorFromValueArray<float>(params, PARAM_DIGITIZER_TH_MAX)),
      labels_(VectorFromValueArray<float>(params, PARAM_DIGITIZER_LABELS)),
      unspecified_label_(OptionalParam<float>(params, PARAM_DIGITIZER_UNSPECIFIED_LABEL, -1.0f)) {
  if (lower_bounds_.size() != upper_bounds_.size()) {
    TAVLIX_THROW(ConfigurationError,
                 "Digitizer: Number of threshold list for max, min is NOT equal!");
  }
  if (labels_.size() != lower_bounds_.size()) {
    TAVLIX_THROW(ConfigurationError,
                 "Digitizer: Number of segments and digitizer_labels is NOT the equal!");
  }
  CheckRanges();
  RejectUnexpectedKeys(params,
                       {PARAM_DIGITIZER_TH_MIN, PARAM_DIGITIZER_TH_MAX, PARAM_DIGITIZER_LABELS,
                        PARAM_DIGITIZER_UNSPECIFIED_LABEL},
                       "Digitizer");
}

void Digitizer::CheckRanges() const {
  for (std::size_t i = 0; i < lower_bounds_.size(); ++i) {
    for (std::size_t j = i; j < lower_bounds_.size(); ++j) {
      // The comparisons are strict, so a range never clashes with itself and ranges may touch: (0,
      // 0.5] and (0.5, 1] pass. (0, 1] followed by (0.5, 2] fails, as 0 < 0.5 < 1.
      if (lower_bounds_[i] < lower_bounds_[j] && lower_bounds_[j] < upper_bounds_[i]) {
        TAVLIX_THROW(ConfigurationError,
                     "Digitizer: Overlapping Ranges [check threshold_min,threshold_max]");
      }
      // Catches a later range that begins lower but ends inside: (1, 3] followed by (0, 2] fails,
      // as 1 < 2 < 3.
      if (lower_bounds_[i] < upper_bounds_[j] && upper_bounds_[j] < upper_bounds_[i]) {
        TAVLIX_THROW(ConfigurationError,
                     "Digitizer: Overlapping Ranges  [check threshold_min,threshold_max]");
      }
    }
  }
}

std::shared_ptr<Mapper> Digitizer::CloneShared() { return std::make_shared<Digitizer>(*this); }

bool Digitizer::ApplyOneElement(const cv::Mat& input, cv::Mat& output) {
  MatF values;
  input.convertTo(values, CV_32F);
  MatF labels(values.rows, values.cols, unspecified_label_);
  for (int r = 0; r < values.rows; ++r) {
    for (int c = 0; c < values.cols; ++c) {
      const float v = values(r, c);
      for (std::size_t k = 0; k < labels_.size(); ++k) {
        // With (0, 0.5] and (0.5, 1], 0.5 takes the first label, while 0 matches neither. NaN
        // fails every comparison and keeps the unspecified label.
        if (lower_bounds_[k] < v && v <= upper_bounds_[k]) {
          labels(r, c) = labels_[k];
          break;
        }
      }
    }
  }
  output = labels;
  return true;
}

}  // namespace tavlix
