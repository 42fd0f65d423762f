// The walk shared by the batch smoothers: the indexed frames in order, each with a window of
// (value, timestamp) pairs that one cursor fills in front and that empties behind, so that a whole
// series costs one pass.
#pragma once

#include <deque>
#include <utility>

#include <opencv2/core.hpp>

#include "core/keys/TSKey.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/types.h"

namespace tavlix {

// The first element of a sample (its first channel), as a float. RuntimeError for an empty sample.
inline float FirstValue(const cv::Mat& sample) {
  if (sample.empty()) TAVLIX_THROW(RuntimeError, "Unable to smooth an empty sample.");
  cv::Mat first;
  sample(cv::Rect(0, 0, 1, 1)).convertTo(first, CV_MAKETYPE(CV_32F, sample.channels()));
  return first.ptr<float>(0)[0];
}

// One output row per position of `indexes`. For the frame at position i, `admit(tj, ti)` says
// whether the next frame j not yet admitted enters the window, and `remove(t_oldest, ti)` whether
// the oldest entry leaves; `stats` sees every value that enters (Push) and leaves (Pop), and gives
// the frame's output (Value). Every position must hold a sample of `key`.
template <typename Admit, typename Remove, typename Stats>
MatF CenteredWalk(const TimeSeries& series, const TSKey& key, const Indexes& indexes, Admit admit,
                  Remove remove, Stats& stats) {
  const VecI positions = indexes.ReturnIndexes();
  const VecI& t = series.timestamps();
  MatF out(static_cast<int>(positions.size()), 1);
  std::deque<std::pair<float, int>> window;  // newest at the front
  std::size_t front = 0;
  for (std::size_t u = 0; u < positions.size(); ++u) {
    const int ti = t[positions[u]];
    for (; front < positions.size() && admit(t[positions[front]], ti); ++front) {
      const float value = FirstValue(series(key, positions[front]));
      window.emplace_front(value, t[positions[front]]);
      stats.Push(value);
    }
    while (!window.empty() && remove(window.back().second, ti)) {
      stats.Pop(window.back().first);
      window.pop_back();
    }
    out(static_cast<int>(u)) = stats.Value();
  }
  return out;
}

}  // namespace tavlix
