// A training label per frame: the largest value over several annotation scores. Inputs that the
// series lacks are skipped; with none present nothing is written.
//
//   {"type": "AnyLabel", "params": {},
//    "io": {"input": "label_smile", "input": "label_laugh", "output": "label_any"}}
#pragma once

#include <vector>

#include "core/base/OneInputOutput.h"
#include "core/keys/TSKey.h"
#include "utils/types.h"

namespace tavlix {

class AnyLabel : public OneOutputMapper {
 public:
  static constexpr float NO_LABEL_DATA = -1.0f;

  // Reads no parameter.
  explicit AnyLabel(const MapperParams& params);

  // Every "input" child, in order, as a feature key.
  void SetInput(const PTree& io) override;
  void Apply(TimeSeries& series, const Indexes& indexes) override;

 private:
  std::vector<TSKey> inputs_;
};

}  // namespace tavlix
