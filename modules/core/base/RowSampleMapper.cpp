#include "core/base/RowSampleMapper.h"

#include "core/keys/TSKey.h"
#include "core/series/Indexes.h"
#include "core/series/RTTimeSeries.h"
#include "core/series/TimeSeries.h"

namespace tavlix {

void RowSampleMapper::Apply(TimeSeries& series, const Indexes& indexes) {
  series.SetFeature(output_name_, ProcessSequence(MergeInputs(series, indexes)), indexes);
}

bool RowSampleMapper::ApplyLastElement(RTTimeSeries& series) {
  const Indexes newest({series.LastIndex()}, series.NbTimestamps());
  series.AppendFeature(output_name_, ProcessSequence(MergeInputs(series, newest)));
  return true;
}

void RowSampleMapperAnyInput::SetInput(const PTree& io) {
  input_config_ = ParseConfig(io, KEY_INPUT);
}

MatF RowSampleMapperAnyInput::MergeInputs(const TimeSeries& series, const Indexes& indexes) const {
  return CreateSample(series, indexes, input_config_);
}

RowSampleMapperAnyInput::SampleConfig OneInputRowSampleMapper::ParseConfig(
    const PTree& tree, const std::string& key) const {
  return TSKey(tree.get_child(key));
}

MatF OneInputRowSampleMapper::CreateSample(const TimeSeries& series, const Indexes& indexes,
                                           const SampleConfig& config) const {
  return series(std::any_cast<const TSKey&>(config), indexes);
}

}  // namespace tavlix
