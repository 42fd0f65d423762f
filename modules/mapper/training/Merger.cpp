/*
 * Overlays one feature on a private copy of another and stores the copy only when every frame has
 * found its row. SetInput must have set both keys before Apply runs.
 */
#include "mapper/training/Merger.h"

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

Merger::Merger(const MapperParams& /*params*/) {}

void Merger::SetInput(const PTree& io) {
  const PTree& in = io.get_child(KEY_INPUT);
  TSKey overall(in.get_child(INPUT_OVERALL_FEAT));
  if (overall.GetUniqueFeatureNames().size() != 1) {
    TAVLIX_THROW(NotImplementedError, "I was lazy: ",
                 "Merger does not support TSKey with more than one input for OVERALL_FEAT");
  }
  // Both keys are built before either member changes, so a record that is refused leaves the
  // earlier keys in place.
  included_ = TSKey(in.get_child(INPUT_INCLUDED_FEAT));
  overall_ = std::move(overall);
}

void Merger::SetOutput(const PTree& /*io*/) {}

void Merger::Apply(TimeSeries& series, const Indexes& indexes) {
  if (!series.FeatureExist(included_)) return;
  // A private copy: the rows read share the stored samples, which must not change before the
  // merge is known to succeed.
  MatF overall = series(overall_, indexes).clone();
  const Indexes frames = series.IndxFeature(included_);
  const MatF included = series(included_, frames);
  if (included.rows > 0 && included.cols != overall.cols) {
    TAVLIX_THROW(RuntimeError, "Merger expects ", overall.cols, " values a frame in the included ",
                 "feature, not ", included.cols);
  }
  const VecI list = frames.ReturnIndexes();
  for (int f = 0; f < static_cast<int>(list.size()); ++f) {
    int rank = 0;
    // `rank` is the row of `overall` that belongs to the frame: with indexed frames 4, 6, 8, an
    // included frame 6 lands in row 1.
    if (!indexes.FindIndex(list[f], rank)) {
      TAVLIX_THROW(RuntimeError, "No direct inclusion between the two features");
    }
    included.row(f).copyTo(overall.row(rank));
  }
  const std::string name = *overall_.GetUniqueFeatureNames().begin();
  // The old feature goes only after all checks have passed, and the name is held in a copy of its
  // own.
  series.RemoveFeatures(name);
  series.SetFeature(name, overall, indexes);
}

}  // namespace tavlix
