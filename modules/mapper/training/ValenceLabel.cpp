/*
 * Collects each group of annotations into one matrix with a column block per feature found,
 * reduces it to one maximum per row and turns the two maxima into a label. Both groups are checked
 * before anything is written, so a failure leaves the series unchanged.
 */
#include "mapper/training/ValenceLabel.h"

#include <opencv2/core.hpp>

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"

namespace tavlix {
namespace {

// The values at `indexes` of every name that is a feature of `series`, side by side; empty when
// there is none.
MatF GroupValues(const TimeSeries& series, const VecS& names, const Indexes& indexes) {
  MatF group;
  for (const std::string& name : names) {
    if (series.features().count(name) == 0) continue;
    const MatF values = series(name, indexes);
    if (group.empty()) {
      // The first block is cloned so that the group does not share its data with the matrix read
      // from the series.
      group = values.clone();
    } else {
      cv::hconcat(group, values, group);
    }
  }
  return group;
}

}  // namespace

ValenceLabel::ValenceLabel(const MapperParams& /*params*/) {}

void ValenceLabel::SetInput(const PTree& io) {
  const PTree& input = io.get_child(KEY_INPUT);
  positive_ = StringsFromIdenticalKey(input, KEY_POSITIVE);
  negative_ = StringsFromIdenticalKey(input, KEY_NEGATIVE);
}

void ValenceLabel::Apply(TimeSeries& series, const Indexes& indexes) {
  const MatF positive = GroupValues(series, positive_, indexes);
  if (positive.empty()) {
    TAVLIX_THROW(RuntimeError, "no data found for any positive label in valence mapper");
  }
  const MatF negative = GroupValues(series, negative_, indexes);
  if (negative.empty()) {
    TAVLIX_THROW(RuntimeError, "no data found for any negative label in valence mapper");
  }
  const MatF p = MaxEveryRow(positive);
  const MatF n = MaxEveryRow(negative);
  MatF labels(p.rows, 1);
  for (int row = 0; row < p.rows; ++row) {
    // The order of the tests decides conflicts: p = 0.9 with n = 0.5 gives -1.
    if (n(row) >= THRESHOLD) {
      labels(row) = -1.0f;
    } else if (p(row) >= THRESHOLD) {
      labels(row) = 1.0f;
    } else if (p(row) == 0.0f && n(row) == 0.0f) {
      // Exact zeros are required, so p = 0.2 with n = 0 is undecided, and so is a negative score
      // on either side when neither reaches the threshold.
      labels(row) = 0.0f;
    } else {
      labels(row) = UNDECIDED;
    }
  }
  series.SetFeature(output_name_, labels, indexes);
}

}  // namespace tavlix
