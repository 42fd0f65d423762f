/*
 * Checks the two settings, then fills the output of one Apply call with a single call of the walk.
 * Apply hands that walk a test for a frame entering the window, a test for the oldest frame
 * leaving it, and an adapter that passes pushes, pops and reads on to the rolling set. The
 * resulting matrix is stored for the same indexes.
 */
#include "mapper/metrics/CenteredBaselinePercentile.h"

#include <limits>

#include "core/base/param_readers.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "mapper/metrics/centered_window.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

// The rolling set as the walk sees it; NaN for a window without a finite value.
struct RollingStats {
  // A reference, so the walk works on the mapper's own rolling_ and not on a copy.
  RollingMeanLowPercentile& rolling;

  void Push(float x) { rolling.Push(x); }
  void Pop(float x) { rolling.Pop(x); }
  float Value() const {
    return rolling.Empty() ? std::numeric_limits<float>::quiet_NaN() : rolling.GetValue();
  }
};

}  // namespace

CenteredBaselinePercentile::CenteredBaselinePercentile(const MapperParams& params)
    : window_size_(RequiredParam<float>(params, PARAM_WINDOW_SIZE_MSEC)),
      percentile_(RequiredParam<float>(params, PARAM_PERCENTILE)),
      rolling_(percentile_) {
  if (window_size_ <= 0) {
    TAVLIX_THROW(
        ConfigurationError,
        "Window-size must be a postive number (of milliseconds). Value provided: ", window_size_);
  }
  if (percentile_ <= 0 || percentile_ > 100) {
    TAVLIX_THROW(ConfigurationError, "Percentile must be (0,100]. Value provided: ", percentile_);
  }
  RejectUnexpectedKeys(params, {PARAM_PERCENTILE, PARAM_WINDOW_SIZE_MSEC},
                       "CenteredBaselinePercentile");
}

void CenteredBaselinePercentile::Apply(TimeSeries& series, const Indexes& indexes) {
  if (indexes.size() == 0) {
    TAVLIX_THROW(RuntimeError,
                 "Unable to perform CenteredBaselinePercentile. Empty index provided.");
  }
  rolling_ = RollingMeanLowPercentile(percentile_);
  const float w = window_size_;
  const float last = static_cast<float>(series.timestamps().back());
  // Single precision throughout, as the window bounds are compared in float.
  auto admit = [w](int tj, int ti) {
    // With w = 4000 and ti = 1000, a frame at 4000 enters by the first test although it lies 3000
    // ahead.
    return static_cast<float>(tj) <= w || static_cast<float>(tj - ti) <= w / 2;
  };
  auto remove = [w, last](int oldest, int ti) {
    // Both tests must hold: with w = 4000, last = 10000 and ti = 9000, the frame at 6000 stays, as
    // 6000 < 6000 is false.
    return (static_cast<float>(oldest) < last - w) && (static_cast<float>(ti - oldest) > w / 2);
  };
  RollingStats stats{rolling_};
  const MatF out = CenteredWalk(series, input_key_, indexes, admit, remove, stats);
  series.SetFeature(output_name_, out, indexes);
}

std::shared_ptr<Mapper> CenteredBaselinePercentile::CloneShared() {
  return std::make_shared<CenteredBaselinePercentile>(*this);
}

}  // namespace tavlix
