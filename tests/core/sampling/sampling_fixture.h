// Small datasets for the mask tests: sequences of frames 40 ms apart with scalar features,
// selection trees from JSON, and a short way to read one sequence's active positions.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <boost/property_tree/json_parser.hpp>

#include "core/sampling/Mask.h"
#include "core/series/TimeSeries.h"
#include "support/json.h"
#include "utils/types.h"

namespace tavlix::testing {

inline constexpr int kFramePeriod = 40;

// A sequence of `nb_frames` frames at 0, 40, 80, ... named by the two contexts when given.
inline TimeSeries MakeSequence(int nb_frames, const std::string& name = "",
                               const std::string& study = "") {
  VecI timestamps(nb_frames);
  for (int i = 0; i < nb_frames; ++i) timestamps[i] = i * kFramePeriod;
  TimeSeries series(timestamps);
  if (!name.empty()) series.SetContext(TimeSeries::KEY_NAME_SEQUENCE, Context{MatF(), name});
  if (!study.empty()) series.SetContext(TimeSeries::KEY_NAME_STUDY, Context{MatF(), study});
  return series;
}

// One 1 x 1 sample per value, at `frames` (every frame when empty).
inline void AddScalar(TimeSeries& series, const std::string& name, const VecF& values,
                      const VecI& frames = {}) {
  MatF samples(static_cast<int>(values.size()), 1);
  for (int i = 0; i < samples.rows; ++i) samples(i, 0) = values[i];
  series.SetFeature(name, samples, frames);
}

// A feature present at `frames` only (value 1).
inline void AddMarks(TimeSeries& series, const std::string& name, const VecI& frames) {
  AddScalar(series, name, VecF(frames.size(), 1.0f), frames);
}

// The active positions of one sequence; empty when it is switched off.
inline VecI Active(const Mask& mask, int sequence) {
  if (!mask.IsActive(sequence)) return {};
  return mask.ReturnActiveElements(sequence).ReturnIndexes();
}

// The sequences that are active, in order.
inline VecI ActiveSequences(const Mask& mask) {
  VecI sequences;
  for (int i = 0; i < mask.NbSequences(); ++i) {
    if (mask.IsActive(i)) sequences.push_back(i);
  }
  return sequences;
}

inline VecI Range(int first, int last) {
  VecI values;
  for (int i = first; i <= last; ++i) values.push_back(i);
  return values;
}

}  // namespace tavlix::testing
