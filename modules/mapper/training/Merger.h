// Writes the rows of one feature (the included one) into another (the overall one) at the frames
// where the included feature has samples; every such frame must be one of the indexed frames. The
// overall feature is then stored again over the indexed frames. A series without the included
// feature is left alone, and so is a series that the merge refuses.
//
//   {"type": "Merger", "params": {},
//    "io": {"input": {"overall_feat": "label", "included_feat": "label_fixes"}}}
#pragma once

#include <string>

#include "core/base/Mapper.h"
#include "core/keys/TSKey.h"
#include "utils/types.h"

namespace tavlix {

class Merger : public Mapper {
 public:
  inline static const std::string INPUT_OVERALL_FEAT = "overall_feat";
  inline static const std::string INPUT_INCLUDED_FEAT = "included_feat";

  // Reads no parameter.
  explicit Merger(const MapperParams& params);

  // The overall key must read exactly one feature, else NotImplementedError.
  void SetInput(const PTree& io) override;
  // The result keeps the overall feature's name.
  void SetOutput(const PTree& io) override;
  void Apply(TimeSeries& series, const Indexes& indexes) override;

 private:
  TSKey overall_;
  TSKey included_;
};

}  // namespace tavlix
