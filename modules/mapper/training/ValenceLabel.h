// A training label per frame from a group of positive and a group of negative annotations, each
// group reduced to its largest value p or n: -1 when n >= 0.5 (the negative side wins), else +1
// when p >= 0.5, else 0 when both are 0, else -999 (undecided). Names that the series lacks are
// skipped, but each group needs at least one.
//
//   {"type": "ValenceLabel", "params": {},
//    "io": {"input": {"positive_labels": "joy", "positive_labels": "surprise",
//                     "negative_labels": "anger"},
//           "output": "valence"}}
#pragma once

#include <string>

#include "core/base/OneInputOutput.h"
#include "utils/types.h"

namespace tavlix {

class ValenceLabel : public OneOutputMapper {
 public:
  inline static const std::string KEY_POSITIVE = "positive_labels";
  inline static const std::string KEY_NEGATIVE = "negative_labels";
  static constexpr float THRESHOLD = 0.5f;
  static constexpr float UNDECIDED = -999.0f;

  // Reads no parameter.
  explicit ValenceLabel(const MapperParams& params);

  // The plain feature names of the two groups, from the "input" child of the "io" record.
  void SetInput(const PTree& io) override;
  void Apply(TimeSeries& series, const Indexes& indexes) override;

 private:
  VecS positive_;
  VecS negative_;
};

}  // namespace tavlix
