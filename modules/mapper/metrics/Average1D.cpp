#include "mapper/metrics/Average1D.h"

#include <cmath>
#include <limits>

#include "core/base/param_readers.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "mapper/metrics/centered_window.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

// The mean of the finite values in the window, in double.
class FiniteMean {
 public:
  void Push(float x) {
    if (!std::isfinite(x)) return;
    sum_ += x;
    ++count_;
  }
  void Pop(float x) {
    if (!std::isfinite(x)) return;
    sum_ -= x;
    --count_;
  }
  float Value() const {
    if (count_ == 0) return std::numeric_limits<float>::quiet_NaN();
    return static_cast<float>(sum_ / count_);
  }

 private:
  int count_ = 0;
  double sum_ = 0.0;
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
  FiniteMean mean;
  const MatF out = CenteredWalk(
      series, input_key_, indexes, [half](int tj, int ti) { return tj - ti <= half; },
      [half](int oldest, int ti) { return ti - oldest > half; }, mean);
  series.SetFeature(output_name_, out, indexes);
}

std::shared_ptr<Mapper> Average1D::CloneShared() { return std::make_shared<Average1D>(*this); }

}  // namespace tavlix
