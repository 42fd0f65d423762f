// Copies a sparse feature onto every frame of an index set by sample-and-hold: a frame without a
// sample repeats the latest one before it. The first indexed frame must hold a sample.
//
// With "one_raw" false the output keeps one matrix per frame; with true the input is read as one
// row per frame and the output is one float matrix of those rows.
//
//   {"type": "Duplicate", "params": {"one_raw": true},
//    "io": {"input": "label", "output": "label_every_frame"}}
#pragma once

#include <memory>
#include <string>

#include "core/base/OneInputOutput.h"
#include "utils/types.h"

namespace tavlix {

class Duplicate : public OneInputMapper, public OneOutputMapper {
 public:
  inline static const std::string PARAM_ONE_RAW_SAMPLE = "one_raw";

  // "one_raw" is required; its absence raises the property tree's missing-path error.
  explicit Duplicate(const MapperParams& params);

  // An empty index set raises RuntimeError.
  void Apply(TimeSeries& series, const Indexes& indexes) override;
  std::shared_ptr<Mapper> CloneShared() override;

 private:
  bool one_row_;
};

}  // namespace tavlix
