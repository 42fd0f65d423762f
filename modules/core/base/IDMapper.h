// Copies its input under another name; a graph uses it to alias a feature or to materialise the
// value of an operator key.
//
//   {"type": "IDMapper", "params": {"processing": "true"},
//    "io": {"input": {"operator": {"name": "Abs", "inputs": "yaw"}}, "output": "abs_yaw"}}
//
// "processing" (required, a property-tree boolean: true, false, 1 or 0) chooses the batch store:
// true keeps one float matrix with one row per frame, false one matrix per frame in the input's
// own shape. No other key is checked.
#pragma once

#include <memory>
#include <string>

#include "core/base/Mapper.h"
#include "core/base/OneInputOutput.h"
#include "utils/types.h"

namespace tavlix {

class IDMapper : public virtual OneOutputMapper,
                 public virtual OneInputMapper,
                 public virtual RTMapper {
 public:
  inline static const std::string PARAM_SAMPLE_IS_ROW = "processing";

  // An absent "processing" raises the property tree's missing-path error, a value that is not a
  // boolean its conversion error.
  explicit IDMapper(const MapperParams& params);
  ~IDMapper() override = default;
  IDMapper(const IDMapper&) = default;
  IDMapper& operator=(const IDMapper&) = default;

  using Mapper::Apply;
  // Creates the output over a copy of `indexes`; an output name already in the series is refused.
  void Apply(TimeSeries& series, const Indexes& indexes) override;
  std::shared_ptr<Mapper> CloneShared() override;
  // Appends the input's value at the newest frame; always true.
  bool ApplyLastElement(RTTimeSeries& series) override;
  void Reset() override {}

  bool sample_is_row() const { return sample_is_row_; }

 private:
  bool sample_is_row_;
};

}  // namespace tavlix
