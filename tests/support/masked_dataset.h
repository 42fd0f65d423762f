// A labelled training set spread over two sequences, in which a mask leaves out the frames that
// carry wrong labels: training that ignored the mask would learn something else.
//
//   MaskedDataset data(samples, labels, 1 - labels);
//   mapper->Train(data.mask, {Json(R"({"input": "x", "label": "y"})")});
//   // the same as training on data.active_samples, data.active_labels
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "core/sampling/Mask.h"
#include "core/series/TimeSeries.h"
#include "support/mapper_testing.h"
#include "utils/types.h"

namespace tavlix::testing {

// Row i of the samples and labels is a frame at 40 i ms: rows 0 .. n/2 - 1 form the first
// sequence, the rest the second, as the features "x" (samples) and "y" (labels). Every third frame
// (i % 3 == 2) holds its row of `wrong_labels` in "y" and is masked out.
class MaskedDataset {
 public:
  static constexpr char kSamples[] = "x";
  static constexpr char kLabels[] = "y";

  MaskedDataset(const MatF& samples, const MatF& labels, const MatF& wrong_labels) {
    const int half = samples.rows / 2;
    const int bounds[][2] = {{0, half}, {half, samples.rows}};
    for (const auto& [begin, end] : bounds) {
      VecI timestamps;
      VecI active;
      MatF sequence_labels;
      for (int i = begin; i < end; ++i) {
        timestamps.push_back(40 * i);
        const bool masked_out = i % 3 == 2;
        sequence_labels.push_back(MatF(masked_out ? wrong_labels.row(i) : labels.row(i)));
        all_labels.push_back(MatF(sequence_labels.row(i - begin)));
        if (masked_out) continue;
        active.push_back(i - begin);
        active_samples.push_back(MatF(samples.row(i)));
        active_labels.push_back(MatF(labels.row(i)));
      }
      list.list_time_series_.push_back(MakeSeries(
          timestamps,
          {{kSamples, samples.rowRange(begin, end).clone()}, {kLabels, sequence_labels}}));
      actives.push_back(active);
    }
    mask = Mask(&list);
    for (int s = 0; s < 2; ++s) mask.SetActiveElements(s, actives[s]);
  }
  MaskedDataset(const MaskedDataset&) = delete;
  MaskedDataset& operator=(const MaskedDataset&) = delete;

  ListTimeSeries list;
  Mask mask{&list};  // set again once the list is filled
  // What the mask selects, in the order of training: first sequence, then second.
  MatF active_samples;
  MatF active_labels;
  // The labels of every frame, the wrong ones included, in the order of `samples`.
  MatF all_labels;

 private:
  std::vector<VecI> actives;
};

}  // namespace tavlix::testing
