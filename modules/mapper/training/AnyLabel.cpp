/*
 * Packs the configured label inputs that the series holds and stores the largest value of each row
 * under output_name_.
 */
#include "mapper/training/AnyLabel.h"

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "mapper/training/label_inputs.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"

namespace tavlix {

AnyLabel::AnyLabel(const MapperParams& /*params*/) {}

void AnyLabel::SetInput(const PTree& io) {
  // Built aside first, so a child that fails to convert leaves the earlier inputs in place.
  std::vector<TSKey> inputs;
  for (const PTree& child : AllChilds(io, KEY_INPUT)) inputs.emplace_back(child);
  inputs_ = std::move(inputs);
}

void AnyLabel::Apply(TimeSeries& series, const Indexes& indexes) {
  const auto packed = PackPresentInputs(series, inputs_, indexes);
  if (!packed) return;
  series.SetFeature(output_name_, MaxEveryRow(packed->values), indexes);
}

}  // namespace tavlix
