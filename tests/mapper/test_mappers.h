// Small mappers that exist only in the mapper tests, registered under their class names by
// test_mappers.cpp. Each counts the objects its constructor from "params" made, so that a test can
// tell which mappers a graph created.
//
//   AddOffset   output = input + "offset" (default 1)
//   Gate        output = input when its first element >= "threshold"; nothing to report otherwise
//   Counter     output = the number of frames with an input since the series' first frame;
//               nothing to report on a frame without input
//   Gain        output = input x the factor read from its model file
//   Split       outputs: the input under the first "output", its negation under the second
//   BatchOnly   a mapper without a real-time run
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/Mapper.h"
#include "core/base/OneInputOutput.h"
#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix::testing {

class AddOffset : public StaticMapperOneToOne {
 public:
  inline static int constructed = 0;
  explicit AddOffset(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<AddOffset>(*this); }
  bool ApplyOneElement(const cv::Mat& input, cv::Mat& output) override;
  float offset() const { return offset_; }

 private:
  float offset_;
};

class Gate : public StaticMapperOneToOne {
 public:
  inline static int constructed = 0;
  explicit Gate(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<Gate>(*this); }
  bool ApplyOneElement(const cv::Mat& input, cv::Mat& output) override;

 private:
  float threshold_;
};

class Counter : public StaticMapperOneOutput, public OneInputMapper {
 public:
  inline static int constructed = 0;
  explicit Counter(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<Counter>(*this); }
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;
  void Reset() override { count_ = 0; }

 private:
  int count_ = 0;
};

class Gain : public StaticMapperOneToOne {
 public:
  inline static int constructed = 0;
  inline static int models_loaded = 0;
  explicit Gain(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<Gain>(*this); }
  bool ApplyOneElement(const cv::Mat& input, cv::Mat& output) override;
  void SaveModel(OutputArchive& archive) const override;
  void LoadModel(InputArchive& archive) override;
  float factor() const { return factor_; }
  void set_factor(float factor) { factor_ = factor; }

 private:
  float factor_ = 0;
};

class Split : public StaticMapperOneInput {
 public:
  inline static int constructed = 0;
  explicit Split(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<Split>(*this); }
  void SetOutput(const PTree& io) override;
  bool ApplyOneElement(const cv::Mat& input, MapKeyMat& out) override;

 private:
  VecS outputs_;
};

class BatchOnly : public OneInputMapper, public OneOutputMapper {
 public:
  inline static int constructed = 0;
  explicit BatchOnly(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<BatchOnly>(*this); }
  using Mapper::Apply;
  void Apply(TimeSeries& series, const Indexes& indexes) override;
};

// Sets every count of constructed objects and loaded models back to 0.
void ResetMapperCounts();

}  // namespace tavlix::testing
