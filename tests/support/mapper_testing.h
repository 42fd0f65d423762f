// Running one mapper alone in a test: build it from JSON, give it a small series, run it in batch
// or frame by frame, and read back what it wrote.
//
// The mapper's "io" record defaults to {"input": "in", "output": "out"}, so that a scalar mapper's
// test is one line per case:
//
//   auto scale = MakeMapper<Scale>(R"({"factor": 2})");
//   EXPECT_EQ(RunOnScalar(*scale, 1.5f), 3.0f);
//
//   // Frames at 0, 100, 200 ms; the input is absent at 100 ms.
//   EXPECT_EQ(RunFrames(*window, {{0, 1.0f}, {100, std::nullopt}, {200, 3.0f}}),
//             (Outputs{1.0f, std::nullopt, 2.0f}));
#pragma once

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>
#include <opencv2/core.hpp>

#include "core/base/Mapper.h"
#include "core/series/RTTimeSeries.h"
#include "core/series/TimeSeries.h"
#include "support/json.h"
#include "utils/types.h"

namespace tavlix::testing {

// The feature names of the default "io" record.
inline constexpr char kIn[] = "in";
inline constexpr char kOut[] = "out";
inline constexpr char kDefaultIO[] = R"({"input": "in", "output": "out"})";
// Ring capacity of the real-time series made here.
inline constexpr unsigned kRTCapacity = 64;

// A T built from `params_json` whose input and output are named by `io_json` (no SetIONames when
// it is empty).
template <typename T>
std::shared_ptr<T> MakeMapper(const std::string& params_json,
                              const std::string& io_json = kDefaultIO) {
  auto mapper = std::make_shared<T>(Json(params_json));
  if (!io_json.empty()) mapper->SetIONames(Json(io_json));
  return mapper;
}

// A float matrix written row by row: Rows({{1, 2}, {3, 4}}) is 2 x 2.
inline MatF Rows(std::initializer_list<std::initializer_list<float>> rows) {
  MatF out;
  for (const auto& row : rows) {
    MatF line(1, static_cast<int>(row.size()));
    std::copy(row.begin(), row.end(), line.begin());
    out.push_back(line);
  }
  return out;
}

// Every element of `m`, row by row, as floats: EXPECT_EQ(Values(series(kOut)), (VecF{1, 2})).
inline VecF Values(const cv::Mat& m) {
  if (m.empty()) return {};
  MatF floats;
  m.convertTo(floats, CV_32F);
  return VecF(floats.begin(), floats.end());
}

// Element-wise float equality in which NaN equals NaN.
inline void ExpectSame(const VecF& actual, const VecF& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << i;
    } else {
      EXPECT_FLOAT_EQ(actual[i], expected[i]) << i;
    }
  }
}

// A batch series over `timestamps` with one feature per entry of `features`, row i of each matrix
// being the sample of frame i (so every matrix has one row per timestamp).
inline TimeSeries MakeSeries(const VecI& timestamps, const std::map<std::string, MatF>& features) {
  TimeSeries series(timestamps);
  for (const auto& [name, rows] : features) series.SetFeature(name, rows, Indexes());
  return series;
}

// The same for one scalar feature `name` over the timestamps 0, 100, 200, ...
inline TimeSeries MakeScalarSeries(const VecF& values, const std::string& name = kIn) {
  VecI timestamps;
  for (std::size_t i = 0; i < values.size(); ++i) timestamps.push_back(static_cast<int>(i) * 100);
  return MakeSeries(timestamps, {{name, MatF(values, true)}});
}

// Appends one frame at `timestamp` holding `inputs`, then runs `mapper` on it; the mapper's result.
inline bool Step(Mapper& mapper, RTTimeSeries& series, int timestamp, const MapKeyMat& inputs) {
  auto* rt = dynamic_cast<RTMapper*>(&mapper);
  if (rt == nullptr) {
    ADD_FAILURE() << "not a real-time mapper";
    return false;
  }
  series.Append(timestamp);
  for (const auto& [name, sample] : inputs) series.AppendFeature(name, sample);
  return rt->ApplyLastElement(series);
}

// The first element of `name` at the newest frame, or nullopt when that frame has no sample.
inline std::optional<float> NewestScalar(const RTTimeSeries& series,
                                         const std::string& name = kOut) {
  if (!series.FeatureExist(name, series.LastIndex())) return std::nullopt;
  MatF value;
  series(name, series.LastIndex()).convertTo(value, CV_32F);
  return value(0);
}

// One frame of a scalar run: its timestamp, and the value of "in" (nullopt: no sample).
struct ScalarFrame {
  int timestamp;
  std::optional<float> input;
};
using Outputs = std::vector<std::optional<float>>;

// Runs `mapper` frame by frame over a fresh real-time series; per frame, the first element of "out"
// when the mapper reported the frame, nullopt when it returned false.
inline Outputs RunFrames(Mapper& mapper, const std::vector<ScalarFrame>& frames) {
  RTTimeSeries series(kRTCapacity);
  Outputs outputs;
  for (const auto& frame : frames) {
    MapKeyMat inputs;
    if (frame.input) inputs[kIn] = MatF(1, 1, *frame.input);
    const bool reported = Step(mapper, series, frame.timestamp, inputs);
    outputs.push_back(reported ? NewestScalar(series) : std::nullopt);
  }
  return outputs;
}

// The first element of "out" for a single frame whose "in" is `value`; NaN, and a test failure,
// when the mapper reports nothing.
inline float RunOnScalar(Mapper& mapper, float value) {
  const auto out = RunFrames(mapper, {{0, value}}).front();
  if (!out) ADD_FAILURE() << "the mapper reported nothing for " << value;
  return out.value_or(std::numeric_limits<float>::quiet_NaN());
}

}  // namespace tavlix::testing
