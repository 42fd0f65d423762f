#include "core/base/TrainableMapper.h"

#include "core/keys/TSKey.h"
#include "core/sampling/Mask.h"
#include "core/series/TimeSeries.h"

namespace tavlix {

void TrainableMapper::Concatenate2DMatrix(Mask& mask, ExpMatV<float>& rows,
                                          const SampleConfig& config) const {
  for (auto sequence = mask.begin(); sequence != mask.end(); ++sequence) {
    rows.addData(CreateSample(*sequence, sequence.ReturnActiveElements(), config));
  }
}

void SupervisedMapper::Train(Mask& mask, const VecPTree& train) {
  ExpMatV<float> samples;
  ExpMatV<float> labels;
  for (const PTree& entry : train) {
    const TSKey label(entry.get_child(KEY_LABEL));
    const SampleConfig config = ParseConfig(entry, KEY_TRAINING_FEATURES);
    Concatenate2DMatrix(mask, samples, config);
    for (auto sequence = mask.begin(); sequence != mask.end(); ++sequence) {
      labels.addData((*sequence)(label, sequence.ReturnActiveElements()));
    }
  }
  Train(samples.returnResults(), labels.returnResults());
}

}  // namespace tavlix
