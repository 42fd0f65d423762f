/*
 * Finds the largest of several scalar inputs and looks up the output value at the same index. The
 * constructor reads the output values first; SetInput then needs their number to check the input
 * names against it. ApplyOneElement relies on that match when it indexes one list with a position
 * found in the other.
 */
#include "mapper/metrics/Emoji.h"

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

Emoji::Emoji(const MapperParams& params)
    : output_values_(ValuesFromIdenticalKey<float>(params, PARAM_OUTPUT_VALUE)),
      default_output_(0),
      min_threshold_(RequiredParam<float>(params, PARAM_MIN_THRESHOLD)) {
  default_output_ = RequiredParam<float>(params, PARAM_DEFAULT_OUTPUT);
  if (output_values_.empty()) TAVLIX_THROW(ConfigurationError, "No weights found.");
  RejectKeysOutside<ConfigurationError>(
      params, {PARAM_OUTPUT_VALUE, PARAM_MIN_THRESHOLD, PARAM_DEFAULT_OUTPUT},
      "Unexpected key(s) found in initialization: ");
}

std::shared_ptr<Mapper> Emoji::CloneShared() { return std::make_shared<Emoji>(*this); }

void Emoji::SetInput(const PTree& io) {
  input_names_ = StringsFromIdenticalKey(io, KEY_INPUT);
  if (input_names_.size() != output_values_.size()) {
    TAVLIX_THROW(ConfigurationError, "Number of inputs (", input_names_.size(),
                 ") does not match number of ouput values (", output_values_.size(), ").");
  }
}

bool Emoji::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  float best = 0;
  std::size_t best_index = 0;
  for (std::size_t u = 0; u < input_names_.size(); ++u) {
    MatF value;
    series(input_names_[u], position).convertTo(value, CV_32F);
    if (value.total() != 1) {
      TAVLIX_THROW(RuntimeError, "Non-scalar input provided to mapper: ", input_names_[u]);
    }
    // The first score seeds the maximum, so scores that are all negative still compare correctly.
    if (u == 0 || value(0) > best) {
      best = value(0);
      best_index = u;
    }
  }
  // A score equal to the threshold counts: with 0.5 as threshold, 0.5 gives the output value and
  // 0.49 the default.
  output = MatF(1, 1, best < min_threshold_ ? default_output_ : output_values_[best_index]);
  return true;
}

}  // namespace tavlix
