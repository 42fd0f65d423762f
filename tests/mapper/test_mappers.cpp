/*
 * Implements the small test mappers and adds them to the mapper registry during static
 * initialization, so a graph configuration can name them. Each constructor reads its parameters,
 * rejects unknown keys and only then raises its class's static count, so a configuration that
 * throws is not counted. Copies made by CloneShared use the copy constructor and leave the counts
 * alone.
 */
#include "test_mappers.h"

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "mapper/MapperRegistry.h"
#include "utils/portable_binary_archive.h"
#include "utils/ptree_utils.h"

namespace tavlix::testing {
namespace {

// A test program adds its own classes to the registry while it loads, before any graph is built.
bool RegisterTestMappers() {
  bool added = RegisterMapper("AddOffset", CreateMapperInstance<AddOffset>);
  // With &= every registration runs even after one has failed; && would skip the rest.
  added &= RegisterMapper("Gate", CreateMapperInstance<Gate>);
  added &= RegisterMapper("Counter", CreateMapperInstance<Counter>);
  added &= RegisterMapper("Gain", CreateMapperInstance<Gain>);
  added &= RegisterMapper("Split", CreateMapperInstance<Split>);
  added &= RegisterMapper("BatchOnly", CreateMapperInstance<BatchOnly>);
  return added;
}

[[maybe_unused]] const bool kRegistered = RegisterTestMappers();

}  // namespace

AddOffset::AddOffset(const MapperParams& params)
    : offset_(OptionalParam<float>(params, "offset", 1.0f)) {
  RejectUnexpectedKeys(params, {"offset"}, "AddOffset");
  ++constructed;
}

bool AddOffset::ApplyOneElement(const cv::Mat& input, cv::Mat& output) {
  // The offset converts to a cv::Scalar, so on a multi-channel input only the first channel moves.
  output = input + offset_;
  return true;
}

Gate::Gate(const MapperParams& params) : threshold_(RequiredParam<float>(params, "threshold")) {
  RejectUnexpectedKeys(params, {"threshold"}, "Gate");
  ++constructed;
}

bool Gate::ApplyOneElement(const cv::Mat& input, cv::Mat& output) {
  // Reads element 0 as float, so the input must be non-empty CV_32F. A NaN compares false here and
  // passes through.
  if (input.at<float>(0) < threshold_) return false;
  output = input.clone();
  return true;
}

Counter::Counter(const MapperParams& params) {
  RejectUnexpectedKeys(params, {}, "Counter");
  ++constructed;
}

bool Counter::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  if (!series.FeatureExist(input_key(), position)) return false;
  // Frames without input don't advance the count: input, gap, input gives 1, nothing, 2.
  output = cv::Mat(1, 1, CV_32F, cv::Scalar(++count_));
  return true;
}

Gain::Gain(const MapperParams& params) {
  RejectUnexpectedKeys(params, {}, "Gain");
  ++constructed;
}

bool Gain::ApplyOneElement(const cv::Mat& input, cv::Mat& output) {
  // Until a model is loaded or set_factor is called the factor is 0, which gives zeros.
  output = input * factor_;
  return true;
}

void Gain::SaveModel(OutputArchive& archive) const { archive << factor_; }

void Gain::LoadModel(InputArchive& archive) {
  archive >> factor_;
  ++models_loaded;
}

Split::Split(const MapperParams& params) {
  RejectUnexpectedKeys(params, {}, "Split");
  ++constructed;
}

void Split::SetOutput(const PTree& io) { outputs_ = StringsFromIdenticalKey(io, "output"); }

bool Split::ApplyOneElement(const cv::Mat& input, MapKeyMat& out) {
  // Fewer than two names throw std::out_of_range; if both are equal, the negation replaces the
  // copy.
  out[outputs_.at(0)] = input.clone();
  out[outputs_.at(1)] = -input;
  return true;
}

BatchOnly::BatchOnly(const MapperParams& params) {
  RejectUnexpectedKeys(params, {}, "BatchOnly");
  ++constructed;
}

void BatchOnly::Apply(TimeSeries& series, const Indexes& indexes) {
  series.SetFeature(output_name(), series(input_key(), indexes), indexes);
}

void ResetMapperCounts() {
  // The counts are static and outlive each test, so a test needs this reset before checking
  // absolute numbers.
  AddOffset::constructed = Gate::constructed = Counter::constructed = 0;
  Gain::constructed = Gain::models_loaded = Split::constructed = BatchOnly::constructed = 0;
}

}  // namespace tavlix::testing
