#include "core/base/OneInputOutput.h"

#include "utils/errors.h"

namespace tavlix {

void OneInputMapper::SetInput(const PTree& io) {
  const auto input = io.get_child_optional(KEY_INPUT);
  if (!input) TAVLIX_THROW(ConfigurationError, "No input provided.");
  input_key_ = TSKey(*input);
}

void OneOutputMapper::SetOutput(const PTree& io) {
  const auto output = io.get_child_optional(KEY_OUTPUT);
  if (!output) TAVLIX_THROW(ConfigurationError, "No output provided.");
  output_name_ = output->data();
}

}  // namespace tavlix
