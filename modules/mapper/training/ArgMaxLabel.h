// A training label per frame: the class id of the strongest of several annotation scores, or a
// negative code when the annotations are weak (-11), absent (-12) or not positive (-13). A series
// must carry one category: labels that differ between frames (the negative codes count as
// categories too) are refused. Inputs that the series lacks are skipped; each column keeps the
// class id of its own input.
//
//   {"type": "ArgMaxLabel", "params": {"class_ids": "3,7"},
//    "io": {"input": "label_joy", "input": "label_anger", "output": "label"}}
#pragma once

#include <string>
#include <vector>

#include "core/base/OneInputOutput.h"
#include "core/keys/TSKey.h"
#include "utils/types.h"

namespace tavlix {

class ArgMaxLabel : public OneOutputMapper {
 public:
  static constexpr float NO_LABEL_DATA = -1.0f;
  inline static const std::string PARAM_CLASS_IDS = "class_ids";

  // "class_ids" is required; its absence raises the property tree's missing-path error.
  explicit ArgMaxLabel(const MapperParams& params);

  // Every "input" child, in order, as a feature key; their number must equal that of the class ids.
  void SetInput(const PTree& io) override;
  void Apply(TimeSeries& series, const Indexes& indexes) override;

  // The label of every row of `scores`, whose columns are the configured inputs in order.
  MatF ArgMaxEveryRow(const MatF& scores) const;

 private:
  // The same with the class id of each column given.
  MatF ArgMaxEveryRow(const MatF& scores, const VecI& column_ids) const;

  std::vector<TSKey> inputs_;
  VecI class_ids_;
  float strong_threshold_ = 50.0f;
  float weak_threshold_ = 0.0f;
  float weak_label_ = -11.0f;
  float no_data_label_ = -12.0f;
  float no_positive_label_ = -13.0f;
};

}  // namespace tavlix
