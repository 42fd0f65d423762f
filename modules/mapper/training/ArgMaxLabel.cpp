/*
 * Turns the scores of several inputs into one label per row: the class id of the best score, or a
 * weak, no-positive or no-data label. The constructor reads the ids that SetInput pairs with the
 * inputs by position; Apply then drops the ids of absent inputs.
 */
#include "mapper/training/ArgMaxLabel.h"

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "mapper/training/label_inputs.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"

namespace tavlix {

ArgMaxLabel::ArgMaxLabel(const MapperParams& params)
    : class_ids_(params.get<VecI>(PARAM_CLASS_IDS)) {}

void ArgMaxLabel::SetInput(const PTree& io) {
  const VecPTree children = AllChilds(io, KEY_INPUT);
  if (children.size() != class_ids_.size()) {
    TAVLIX_THROW(ConfigurationError, "Number of inputs does not match number of class ids.");
  }
  std::vector<TSKey> inputs;
  for (const PTree& child : children) inputs.emplace_back(child);
  inputs_ = std::move(inputs);
}

void ArgMaxLabel::Apply(TimeSeries& series, const Indexes& indexes) {
  const auto packed = PackPresentInputs(series, inputs_, indexes);
  if (!packed) return;
  VecI column_ids;
  // With class ids 4, 7, 9 and the second input absent, packed->inputs is 0, 2 and the columns
  // stand for 4 and 9.
  for (int input : packed->inputs) column_ids.push_back(class_ids_[input]);
  series.SetFeature(output_name_, ArgMaxEveryRow(packed->values, column_ids), indexes);
}

MatF ArgMaxLabel::ArgMaxEveryRow(const MatF& scores) const {
  if (scores.cols != static_cast<int>(class_ids_.size())) {
    TAVLIX_THROW(RuntimeError, "ArgMaxLabel expects one column per class id: ", class_ids_.size(),
                 " columns, not ", scores.cols);
  }
  return ArgMaxEveryRow(scores, class_ids_);
}

MatF ArgMaxLabel::ArgMaxEveryRow(const MatF& scores, const VecI& column_ids) const {
  MatF labels(scores.rows, 1, no_data_label_);
  for (int row = 0; row < scores.rows; ++row) {
    float best = NO_LABEL_DATA;
    for (int col = 0; col < scores.cols; ++col) {
      const float value = scores(row, col);
      // The negated test skips NaN too; a row with nothing above NO_LABEL_DATA keeps
      // no_data_label_.
      if (!(value > best)) continue;  // ties keep the earlier column
      best = value;
      // Each new best overwrites the label, so the largest score decides: with thresholds of 0.3
      // and 0.8, scores 0.5 then 0.9 set weak_label_, then the second column's id.
      if (value >= strong_threshold_) {
        labels(row) = static_cast<float>(column_ids[col]);
      } else if (value > weak_threshold_) {
        labels(row) = weak_label_;
      } else {
        labels(row) = no_positive_label_;
      }
    }
  }
  // The throw comes before Apply reaches SetFeature, so no labels are stored then.
  if (UniqueMat(labels).size() > 1) {
    TAVLIX_THROW(RuntimeError,
                 "Found multiple category labels in a single video. This is currently not "
                 "supported by multicategory sample selection.");
  }
  return labels;
}

}  // namespace tavlix
