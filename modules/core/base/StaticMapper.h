// Per-element mappers: the output at a frame depends only on that frame. A concrete mapper
// implements one ApplyOneElement; the base supplies the batch run and the real-time run.
//
//   StaticMapper           ApplyOneElement(series, position, map of outputs)
//   StaticMapperOneInput   ApplyOneElement(input value, map of outputs)       one "input" key
//   StaticMapperOneOutput  ApplyOneElement(series, position, output)          one "output" name
//   StaticMapperOneToOne   ApplyOneElement(input value, output)               both
//
// A false result means "nothing to report for this frame": in real time nothing is appended and
// the frame's outputs count as absent; in a batch run whatever the map holds is still stored
// (nothing, for the one-output variants).
//
// A per-element mapper may still keep history (a window): Reset is called on the first frame of
// every face and at the start of every batch run. A class that also derives from WindowMapper must
// override Reset, since both bases do, and call WindowMapper::Reset from it.
#pragma once

#include <opencv2/core.hpp>

#include "core/base/Mapper.h"
#include "core/base/OneInputOutput.h"
#include "utils/types.h"

namespace tavlix {

class StaticMapper : public virtual Mapper, public virtual RTMapper {
 public:
  using Mapper::Apply;

  // Reset, then ApplyOneElement at every position of `indexes` in increasing order. Each output
  // is created at the first position that produced it (a per-sample store) and appended at later
  // ones; positions that produced nothing have no sample.
  void Apply(TimeSeries& series, const Indexes& indexes) override;
  // On the newest frame; Reset first when it is the series' first frame. Appends the outputs, in
  // name order, only when ApplyOneElement returns true.
  bool ApplyLastElement(RTTimeSeries& series) override;
  // Nothing to forget.
  void Reset() override {}

  // Fills `out` (empty on entry) with the outputs at `position`, by feature name.
  virtual bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) = 0;

 protected:
  StaticMapper() = default;
  StaticMapper(const StaticMapper&) = default;
  StaticMapper& operator=(const StaticMapper&) = default;
};

// Gets the value of its input key at the frame.
class StaticMapperOneInput : public virtual StaticMapper, public virtual OneInputMapper {
 public:
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;

  virtual bool ApplyOneElement(const cv::Mat& input, MapKeyMat& out) = 0;

 protected:
  StaticMapperOneInput() = default;
  StaticMapperOneInput(const StaticMapperOneInput&) = default;
  StaticMapperOneInput& operator=(const StaticMapperOneInput&) = default;
};

// Produces one matrix, stored under its output name when the result is true.
class StaticMapperOneOutput : public virtual StaticMapper, public virtual OneOutputMapper {
 public:
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;

  // `output` is an empty matrix on entry.
  virtual bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) = 0;

 protected:
  StaticMapperOneOutput() = default;
  StaticMapperOneOutput(const StaticMapperOneOutput&) = default;
  StaticMapperOneOutput& operator=(const StaticMapperOneOutput&) = default;
};

// One input value in, one matrix out.
class StaticMapperOneToOne : public virtual StaticMapper,
                             public virtual OneInputMapper,
                             public virtual OneOutputMapper {
 public:
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;

  // `output` is an empty matrix on entry. Write a new matrix into it: `input` shares the pixels
  // stored in the series.
  virtual bool ApplyOneElement(const cv::Mat& input, cv::Mat& output) = 0;

 protected:
  StaticMapperOneToOne() = default;
  StaticMapperOneToOne(const StaticMapperOneToOne&) = default;
  StaticMapperOneToOne& operator=(const StaticMapperOneToOne&) = default;
};

}  // namespace tavlix
