// The two holders that most mappers use for their "io" record: one input key and one output name.
//
//   "io": {"input": "yaw", "output": "attention"}
//   "io": {"input": {"operator": {"name": "Abs", "inputs": "yaw"}}, "output": "abs_yaw"}
#pragma once

#include <string>

#include "core/base/Mapper.h"
#include "core/keys/TSKey.h"

namespace tavlix {

// Reads its input key from the child "input" (Mapper::KEY_INPUT) of the "io" record.
class OneInputMapper : public virtual Mapper {
 public:
  // The key parsed from "input". No such child: ConfigurationError "No input provided."; an error
  // of the key itself (an unknown operator) passes through.
  void SetInput(const PTree& io) override;

  const TSKey& input_key() const { return input_key_; }

 protected:
  OneInputMapper() = default;
  OneInputMapper(const OneInputMapper&) = default;
  OneInputMapper& operator=(const OneInputMapper&) = default;

  TSKey input_key_;
};

// Reads its output name from the first child "output" (Mapper::KEY_OUTPUT) of the "io" record.
class OneOutputMapper : public virtual Mapper {
 public:
  // No such child: ConfigurationError "No output provided.".
  void SetOutput(const PTree& io) override;

  const std::string& output_name() const { return output_name_; }

 protected:
  OneOutputMapper() = default;
  OneOutputMapper(const OneOutputMapper&) = default;
  OneOutputMapper& operator=(const OneOutputMapper&) = default;

  std::string output_name_;
};

}  // namespace tavlix
