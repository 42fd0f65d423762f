#include "core/base/StaticMapper.h"

#include "core/keys/TSKey.h"
#include "core/series/Indexes.h"
#include "core/series/RTTimeSeries.h"
#include "core/series/TimeSeries.h"

namespace tavlix {

void StaticMapper::Apply(TimeSeries& series, const Indexes& indexes) {
  Reset();
  for (const int position : indexes) {
    MapKeyMat out;
    ApplyOneElement(series, position, out);  // a false result still stores what `out` holds
    for (const auto& [name, sample] : out) {
      if (series.features().count(name) > 0) {
        series.AppendToFeature(name, position, sample);
      } else {
        series.SetFeature(name, VecMat{sample}, VecI{position});
      }
    }
  }
}

bool StaticMapper::ApplyLastElement(RTTimeSeries& series) {
  const int last = series.LastIndex();
  if (last == 0) Reset();  // the first frame of a face
  MapKeyMat out;
  const bool produced = ApplyOneElement(series, last, out);
  if (produced) {
    for (const auto& [name, sample] : out) series.AppendFeature(name, sample);
  }
  return produced;
}

bool StaticMapperOneInput::ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) {
  return ApplyOneElement(series(input_key_, position), out);
}

bool StaticMapperOneOutput::ApplyOneElement(const TimeSeries& series, int position,
                                            MapKeyMat& out) {
  out.clear();
  cv::Mat output;
  const bool produced = ApplyOneElement(series, position, output);
  if (produced) out[output_name_] = output;
  return produced;
}

bool StaticMapperOneToOne::ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) {
  cv::Mat output;
  const bool produced = ApplyOneElement(series(input_key_, position), output);
  if (produced) out[output_name_] = output;
  return produced;
}

}  // namespace tavlix
