/*
 * Walks the indexed positions in order, holding the latest sample read, and stores the result over
 * the same index set, so entry k belongs to the k-th position.
 */
#include "mapper/training/Duplicate.h"

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

Duplicate::Duplicate(const MapperParams& params)
    : one_row_(params.get<bool>(PARAM_ONE_RAW_SAMPLE)) {}

void Duplicate::Apply(TimeSeries& series, const Indexes& indexes) {
  const VecI positions = indexes.ReturnIndexes();
  if (positions.empty()) {
    TAVLIX_THROW(RuntimeError, "Unable to perform Duplicate. Empty index provided.");
  }
  if (one_row_) {
    // Read without an existence test, since no earlier sample could stand in for the first one.
    MatF current = series(input_key_, VecI{positions.front()});
    MatF rows;
    for (int pos : positions) {
      // With samples at 2 and 5, positions 2 to 6 receive those of 2, 2, 2, 5, 5.
      if (series.FeatureExist(input_key_, pos)) current = series(input_key_, VecI{pos});
      rows.push_back(current);
    }
    series.SetFeature(output_name_, rows, indexes);
    return;
  }
  cv::Mat current = series(input_key_, positions.front());
  VecMat samples;
  for (int pos : positions) {
    if (series.FeatureExist(input_key_, pos)) current = series(input_key_, pos);
    samples.push_back(current);
  }
  series.SetFeature(output_name_, samples, indexes);
}

std::shared_ptr<Mapper> Duplicate::CloneShared() { return std::make_shared<Duplicate>(*this); }

}  // namespace tavlix
