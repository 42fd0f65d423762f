#include "mapper/metrics/Average1D.h"

#include <limits>

#include "core/base/param_readers.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "mapper/metrics/centered_window.h"
#include "utils/errors.h"
#include "utils/rolling_algo.h"

namespace tavlix {
namespace {

// The running mean of the window (non-finite values are not counted); NaN when it counts none.
struct MeanStats {
  RollingMean mean;

  void Push(float x) { mean.Push(x); }
  void Pop(float x) { mean.Pop(x); }
  float Value() const {
    return mean.Count() == 0 ? std::numeric_limits<float>::quiet_NaN() : mean.GetValue();
  }
};

}  // namespace

Average1D::Average1D(const MapperParams& params)
    : window_size_(params.get_optional<int>(PARAM_WINDOW_SIZE_MSEC).value_or(-1)) {
  // A negative size would keep each frame out of its own window.
  if (window_size_ < 0) {
    TAVLIX_THROW(RuntimeError, "Invalid or missing parameter: '", PARAM_WINDOW_SIZE_MSEC,
                 "' in Average1D.");
  }
  RejectUnexpectedKeys(params, {PARAM_WINDOW_SIZE_MSEC}, "Average1D");
}

void Average1D::Apply(TimeSeries& series, const Indexes& indexes) {
  if (indexes.size() == 0) {
    TAVLIX_THROW(RuntimeError, "Unable to perform Average1D. Empty index provided.");
  }
  const int half = window_size_ / 2;
  MeanStats mean;
  const MatF out = CenteredWalk(
      series, input_key_, indexes, [half](int tj, int ti) { return tj - ti <= half; },
      [half](int oldest, int ti) { return ti - oldest > half; }, mean);
  series.SetFeature(output_name_, out, indexes);
}

std::shared_ptr<Mapper> Average1D::CloneShared() { return std::make_shared<Average1D>(*this); }

}  // namespace tavlix
