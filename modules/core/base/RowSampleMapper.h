// Row mappers: each frame contributes one row of numbers (a descriptor, a projection, a score
// vector), and the mapper turns a matrix of input rows into a matrix of output rows, one per frame.
//
//   RowSampleMapper          MergeInputs gathers the rows, ProcessSequence maps them
//   RowSampleMapperAnyInput  MergeInputs = CreateSample over the input that ParseConfig read
//   OneInputRowSampleMapper  the input is one key, evaluated one row per frame
//
// A concrete single-input row mapper derives from OneInputRowSampleMapper and writes
// ProcessSequence; one with several inputs derives from RowSampleMapperAnyInput and writes
// ParseConfig and CreateSample over its own description of them.
//
// A row mapper always reports its frame: every failure is an exception. It keeps no history.
#pragma once

#include <any>
#include <string>

#include "core/base/Mapper.h"
#include "core/base/OneInputOutput.h"
#include "utils/types.h"

namespace tavlix {

class RowSampleMapper : public virtual Mapper,
                        public virtual OneOutputMapper,
                        public virtual RTMapper {
 public:
  using Mapper::Apply;

  // Creates the output feature from ProcessSequence(MergeInputs(series, indexes)) over a copy of
  // `indexes`. An output name already in the series, or a row count other than the number of
  // positions, is refused and nothing is stored.
  void Apply(TimeSeries& series, const Indexes& indexes) override;
  // The same at the newest frame alone; appends exactly the matrix ProcessSequence returns and
  // returns true.
  bool ApplyLastElement(RTTimeSeries& series) override;
  void Reset() override {}

  // One output row per input row.
  virtual MatF ProcessSequence(const MatF& rows) const = 0;
  // One input row per position of `indexes`.
  virtual MatF MergeInputs(const TimeSeries& series, const Indexes& indexes) const = 0;

 protected:
  RowSampleMapper() = default;
  RowSampleMapper(const RowSampleMapper&) = default;
  RowSampleMapper& operator=(const RowSampleMapper&) = default;
};

class RowSampleMapperAnyInput : public virtual RowSampleMapper {
 public:
  // Whatever ParseConfig made of an input description.
  using SampleConfig = std::any;

  // The stored description becomes ParseConfig(io, "input"); its errors pass through.
  void SetInput(const PTree& io) override;
  MatF MergeInputs(const TimeSeries& series, const Indexes& indexes) const override;

  // The rows of the input `config` describes, one per position of `indexes`.
  virtual MatF CreateSample(const TimeSeries& series, const Indexes& indexes,
                            const SampleConfig& config) const = 0;
  // Parses the child `key` (dots separate levels) of `tree`.
  virtual SampleConfig ParseConfig(const PTree& tree, const std::string& key) const = 0;

  const SampleConfig& input_config() const { return input_config_; }

 protected:
  RowSampleMapperAnyInput() = default;
  RowSampleMapperAnyInput(const RowSampleMapperAnyInput&) = default;
  RowSampleMapperAnyInput& operator=(const RowSampleMapperAnyInput&) = default;

  SampleConfig input_config_;
};

// The input is one TSKey.
class OneInputRowSampleMapper : public virtual RowSampleMapperAnyInput {
 public:
  // The TSKey of the child `key`; a missing child raises the property tree's missing-path error.
  SampleConfig ParseConfig(const PTree& tree, const std::string& key) const override;
  // The key's value over `indexes`, one row per position; std::bad_any_cast when `config` does not
  // hold a TSKey.
  MatF CreateSample(const TimeSeries& series, const Indexes& indexes,
                    const SampleConfig& config) const override;

 protected:
  OneInputRowSampleMapper() = default;
  OneInputRowSampleMapper(const OneInputRowSampleMapper&) = default;
  OneInputRowSampleMapper& operator=(const OneInputRowSampleMapper&) = default;
};

}  // namespace tavlix
