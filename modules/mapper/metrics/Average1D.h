// Batch smoothing: the mean of the input over a window centred on each indexed frame, taking every
// indexed frame within win_size / 2 milliseconds (integer halving) on either side, both ends
// included. NaN and infinite inputs are not samples; a frame whose window holds none gets NaN.
//
//   {"type": "Average1D", "params": {"win_size": 200}, "io": {"input": "smile", "output":
//   "smooth"}}
#pragma once

#include <memory>
#include <string>

#include "core/base/OneInputOutput.h"
#include "utils/types.h"

namespace tavlix {

class Average1D : public OneInputMapper, public OneOutputMapper {
 public:
  inline static const std::string PARAM_WINDOW_SIZE_MSEC = "win_size";

  // A "win_size" that is absent, not an integer or negative raises RuntimeError.
  explicit Average1D(const MapperParams& params);

  // An N x 1 float output, one row per position of `indexes`; an empty set raises RuntimeError.
  void Apply(TimeSeries& series, const Indexes& indexes) override;
  std::shared_ptr<Mapper> CloneShared() override;

 private:
  int window_size_;  // milliseconds
};

}  // namespace tavlix
