/*
 * Sums the inputs of a frame after scaling each by the weight at the same index. The constructor
 * must read the weights before SetInput compares the number of names with them.
 */
#include "mapper/metrics/Emotion.h"

#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/ptree_utils.h"

namespace tavlix {

Emotion::Emotion(const MapperParams& params)
    : weights_(ValuesFromIdenticalKey<float>(params, PARAM_WEIGHT)) {
  if (weights_.empty()) TAVLIX_THROW(ConfigurationError, "No weights found.");
  RejectKeysOutside<ConfigurationError>(params, {PARAM_WEIGHT},
                                        "Unexpected key(s) found in initialization: ");
}

std::shared_ptr<Mapper> Emotion::CloneShared() { return std::make_shared<Emotion>(*this); }

void Emotion::SetInput(const PTree& io) {
  input_names_ = StringsFromIdenticalKey(io, KEY_INPUT);
  if (input_names_.size() != weights_.size()) {
    TAVLIX_THROW(ConfigurationError, "Emotion: Number of inputs (", input_names_.size(),
                 ") != number of weights (", weights_.size(), ")");
  }
}

bool Emotion::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  // Index 0 exists because the constructor refuses an empty weight list and SetInput demands equal
  // sizes. Weights 0.5 and 0.5 on 0.8 and 0.4 give 0.4 + 0.2 = 0.6.
  output = series(input_names_[0], position) * weights_[0];
  for (std::size_t u = 1; u < input_names_.size(); ++u) {
    output = output + series(input_names_[u], position) * weights_[u];
  }
  return true;
}

}  // namespace tavlix
