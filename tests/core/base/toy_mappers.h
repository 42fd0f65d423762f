// Small mappers made up for the tests of the bases, each written the way a real mapper is: a
// header that shows its configuration, a constructor that reads and checks its keys, and one
// per-element or per-sequence operation.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "core/base/IDMapper.h"
#include "core/base/StaticMapper.h"
#include "core/base/TrainableMapper.h"
#include "core/base/WindowMapper.h"
#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "utils/portable_binary_archive.h"

namespace tavlix::testing {

// Multiplies its input by "factor"; reports nothing for a negative input.
//
//   {"params": {"factor": 2}, "io": {"input": "in", "output": "out"}}
class Scale : public StaticMapperOneToOne {
 public:
  inline static const std::string PARAM_FACTOR = "factor";

  explicit Scale(const MapperParams& params) : factor_(RequiredParam<float>(params, PARAM_FACTOR)) {
    RejectUnexpectedKeys(params, {PARAM_FACTOR}, "Scale");
  }

  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<Scale>(*this); }

  bool ApplyOneElement(const cv::Mat& input, cv::Mat& output) override {
    if (input.at<float>(0) < 0) return false;
    output = input * factor_;
    return true;
  }

 private:
  float factor_;
};

// Writes a positive input under "pos" and a negative one under "neg", both always reported.
class SplitSign : public StaticMapperOneInput {
 public:
  explicit SplitSign(const MapperParams& /*params*/) {}

  void SetOutput(const PTree& /*io*/) override {}
  bool ApplyOneElement(const cv::Mat& input, MapKeyMat& out) override {
    out[input.at<float>(0) >= 0 ? "pos" : "neg"] = input.clone();
    return false;  // a batch run stores the map anyway
  }
};

// The number of frames seen since the last Reset.
class FrameCounter : public StaticMapperOneOutput {
 public:
  explicit FrameCounter(const MapperParams& /*params*/) {}

  void SetInput(const PTree& /*io*/) override {}
  void Reset() override { frames_ = 0; }
  bool ApplyOneElement(const TimeSeries& /*series*/, int /*position*/, cv::Mat& output) override {
    output = MatF(1, 1, static_cast<float>(++frames_));
    return true;
  }

 private:
  int frames_ = 0;
};

// The sum of the window's values; nothing while the window is empty. A value above 100 is refused.
//
//   {"params": {"window_size_msec": 1000}, "io": {"input": "in", "output": "out"}}
class WindowSum : public StaticMapperOneOutput, public OneInputMapper, public WindowMapper {
 public:
  explicit WindowSum(const MapperParams& params) : WindowMapper(params) {
    RejectUnexpectedKeys(params, {PARAM_WINDOW_SIZE_MSEC}, "WindowSum");
  }

  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<WindowSum>(*this); }
  void Reset() override {
    sum_ = 0;
    WindowMapper::Reset();
  }
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override {
    UpdateBuffer(series, position, input_key_);
    if (values().empty()) return false;
    output = MatF(1, 1, sum_);
    return true;
  }

  int pushed = 0;
  int popped = 0;

 protected:
  void Push(int /*timestamp*/, float value) override {
    if (value > 100) TAVLIX_THROW(RuntimeError, "Too large for WindowSum: ", value);
    sum_ += value;
    ++pushed;
  }
  void Pop(int /*timestamp*/, float value) override {
    sum_ -= value;
    ++popped;
  }

 private:
  float sum_ = 0;
};

// Maps each input row r to 2r + 1; with "drop_row" it loses the last row of a sequence.
class Affine : public OneInputRowSampleMapper {
 public:
  explicit Affine(const MapperParams& params)
      : drop_row_(OptionalParam<bool>(params, "drop_row", false)) {}

  MatF ProcessSequence(const MatF& rows) const override {
    MatF out = rows * 2 + 1;
    return drop_row_ ? MatF(out.rowRange(0, out.rows - 1)) : out;
  }

 private:
  bool drop_row_;
};

// Learns the mean label; predicts it for every row. Records what it was trained on.
// Model fields: the mean (float), then the number of training rows (int).
class MeanLabel : public ClassifierMapper {
 public:
  explicit MeanLabel(const MapperParams& /*params*/) {}

  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<MeanLabel>(*this); }
  using SupervisedMapper::Train;
  void Train(const MatF& samples, const MatF& labels) override {
    samples_ = samples.clone();
    labels_ = labels.clone();
    mean_ = static_cast<float>(cv::mean(labels)[0]);
    rows_ = labels.rows;
  }
  MatF ProcessSequence(const MatF& rows) const override { return MatF(rows.rows, 1, mean_); }
  void SaveModel(OutputArchive& archive) const override { archive << mean_ << rows_; }
  void LoadModel(InputArchive& archive) override { archive >> mean_ >> rows_; }

  float mean_ = 0;
  int rows_ = 0;
  MatF samples_;
  MatF labels_;
};

}  // namespace tavlix::testing
