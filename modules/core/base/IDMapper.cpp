#include "core/base/IDMapper.h"

#include "core/series/Indexes.h"
#include "core/series/RTTimeSeries.h"
#include "core/series/TimeSeries.h"

namespace tavlix {

IDMapper::IDMapper(const MapperParams& params)
    : sample_is_row_(params.get<bool>(PARAM_SAMPLE_IS_ROW)) {}

void IDMapper::Apply(TimeSeries& series, const Indexes& indexes) {
  if (sample_is_row_) {
    series.SetFeature(output_name_, series(input_key_, indexes), indexes);
    return;
  }
  VecMat samples;
  for (const int position : indexes) samples.push_back(series(input_key_, position));
  series.SetFeature(output_name_, samples, indexes);
}

std::shared_ptr<Mapper> IDMapper::CloneShared() { return std::make_shared<IDMapper>(*this); }

bool IDMapper::ApplyLastElement(RTTimeSeries& series) {
  series.AppendFeature(output_name_, series(input_key_, series.LastIndex()));
  return true;
}

}  // namespace tavlix
