/*
 * Selects the configured inputs that the series holds and copies the first element of their rows
 * into one matrix, remembering which input each column came from.
 */
#include "mapper/training/label_inputs.h"

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"

namespace tavlix {

std::optional<PresentInputs> PackPresentInputs(const TimeSeries& series,
                                               const std::vector<TSKey>& keys,
                                               const Indexes& indexes) {
  VecI present;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (series.FeatureExist(keys[i])) present.push_back(static_cast<int>(i));
  }
  if (present.empty()) return std::nullopt;

  PresentInputs packed;
  packed.inputs = present;
  packed.values = MatF(indexes.size(), static_cast<int>(present.size()), NO_LABEL_DATA_FILL);
  for (int column = 0; column < static_cast<int>(present.size()); ++column) {
    // With inputs 0 and 2 present out of three, column 1 reads keys[2].
    const MatF values = series(keys[present[column]], indexes);
    // Rows beyond those an input delivers keep the fill value.
    for (int row = 0; row < packed.values.rows && row < values.rows; ++row) {
      packed.values(row, column) = values(row, 0);
    }
  }
  return packed;
}

}  // namespace tavlix
