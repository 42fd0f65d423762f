// Training a registered mapper on a mask, saving its model and building it again from a record that
// names the saved file, as a configuration does; then running either one over a probe series, in
// batch or frame by frame; and writing model files and probe series for them.
//
//   TrainedPair pair = TrainSaveAndLoad(R"({"type": "MeanGuess", "params": {}, "io": ...})", mask,
//                                       {Json(R"({"input": ..., "label": "pts"})")}, dir /
//                                       "m.bin");
//   ExpectSameRows(BatchRows(*pair.loaded, probe), BatchRows(*pair.trained, probe), 0);
#pragma once

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "core/base/MapperConfig.h"
#include "core/sampling/Mask.h"
#include "core/series/RTTimeSeries.h"
#include "core/series/TimeSeries.h"
#include "mapper/MapperLoading.h"
#include "mapper/MapperRegistry.h"
#include "support/mapper_testing.h"
#include "utils/archive_file.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"
#include "utils/types.h"

namespace tavlix::testing {

// A model file holding `records` in order, as SaveModel would write them.
template <typename... Records>
void WriteRecords(const BoostPath& path, const Records&... records) {
  SaveArchiveFile(path, "cannot write ",
                  [&](portable_binary_oarchive& archive) { (archive << ... << records); });
}

// Frames at 0, 40, 80, ... ms holding row i of `rows` as `name`.
inline TimeSeries RowSeries(const MatF& rows, const std::string& name = kIn) {
  VecI timestamps;
  for (int i = 0; i < rows.rows; ++i) timestamps.push_back(40 * i);
  return MakeSeries(timestamps, {{name, rows}});
}

struct TrainedPair {
  std::shared_ptr<Mapper> trained;
  std::shared_ptr<Mapper> loaded;
};

// `record_json` is the mapper's record ("type", "params", "io") without "model_path".
inline TrainedPair TrainSaveAndLoad(const std::string& record_json, Mask& mask,
                                    const VecPTree& train, const BoostPath& model) {
  MapperConfig record(Json(record_json));
  TrainedPair pair;
  pair.trained = CreatePtrMapper(record);
  pair.trained->Train(mask, train);
  pair.trained->Save(model);
  record.SetPath(model);
  pair.loaded = LoadMapper(record);
  return pair;
}

// The feature `output` that `mapper` writes over every frame of a copy of `series`.
inline MatF BatchRows(Mapper& mapper, TimeSeries series, const std::string& output = kOut) {
  mapper.Apply(series);
  return series(output);
}

// The rows `mapper` appends when the frames of `series` arrive one by one, each carrying the
// samples of `inputs`; one row per frame.
inline MatF FrameRows(Mapper& mapper, const TimeSeries& series, const VecS& inputs,
                      const std::string& output = kOut) {
  RTTimeSeries frames(kRTCapacity);
  MatF rows;
  for (int pos = 0; pos < series.NbTimestamps(); ++pos) {
    MapKeyMat samples;
    for (const auto& name : inputs) samples[name] = series(name, pos);
    if (!Step(mapper, frames, series.timestamps()[pos], samples)) {
      ADD_FAILURE() << "no output at frame " << pos;
      return MatF();
    }
    MatF row;
    frames(output, frames.LastIndex()).convertTo(row, CV_32F);
    rows.push_back(MatF(row.reshape(1, 1)));
  }
  return rows;
}

// Same shape, and every element within `tolerance` of the expected one, relative to its size
// when that exceeds 1.
inline void ExpectSameRows(const MatF& actual, const MatF& expected, float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (int r = 0; r < actual.rows; ++r) {
    for (int c = 0; c < actual.cols; ++c) {
      const float scale = std::max(1.0f, std::abs(expected(r, c)));
      EXPECT_LE(std::abs(actual(r, c) - expected(r, c)), tolerance * scale)
          << "row " << r << ", column " << c << ": " << actual(r, c) << " vs " << expected(r, c);
    }
  }
}

}  // namespace tavlix::testing
