// The annotation scores that the label mappers read: one column per configured input that the
// series has, so that one configuration serves datasets with different sets of annotations.
#pragma once

#include <optional>
#include <vector>

#include "core/keys/TSKey.h"
#include "utils/types.h"

namespace tavlix {

class Indexes;
class TimeSeries;

struct PresentInputs {
  // One row per position of the index set, one column per present input, in configuration order;
  // the first element of each input's row.
  MatF values;
  // For each column, the position of its input in the configured list.
  VecI inputs;
};

// The present inputs are those whose raw features all exist in `series`; nullopt when none is.
std::optional<PresentInputs> PackPresentInputs(const TimeSeries& series,
                                               const std::vector<TSKey>& keys,
                                               const Indexes& indexes);

// The value given to a row of the packed matrix before its input is copied in.
inline constexpr float NO_LABEL_DATA_FILL = -1.0f;

}  // namespace tavlix
