#include "mapper/metrics/BaselinePercentile.h"

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

BaselinePercentile::BaselinePercentile(const MapperParams& params)
    : WindowMapper(params),
      percentile_(RequiredParam<float>(params, PARAM_PERCENTILE)),
      rolling_(percentile_) {
  if (percentile_ <= 0 || percentile_ > 100) {
    TAVLIX_THROW(ConfigurationError, "Percentile must be (0,100]. Value provided: ", percentile_);
  }
  RejectUnexpectedKeys(params, {PARAM_PERCENTILE, PARAM_WINDOW_SIZE_MSEC}, "BaselinePercentile");
  BaselinePercentile::Reset();
}

std::shared_ptr<Mapper> BaselinePercentile::CloneShared() {
  return std::make_shared<BaselinePercentile>(*this);
}

void BaselinePercentile::Reset() {
  rolling_ = RollingMeanLowPercentile(percentile_);
  WindowMapper::Reset();
}

bool BaselinePercentile::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  UpdateBuffer(series, position, input_key_);
  // The rolling set ignores non-finite scores, so it is empty exactly when the window holds no
  // score that counts.
  if (rolling_.Empty()) {
    TAVLIX_THROW(RuntimeError, "Unable to determine baseline, no values present.");
  }
  output = MatF(1, 1, rolling_.GetValue());
  return true;
}

void BaselinePercentile::Push(int /*timestamp*/, float value) { rolling_.Push(value); }

void BaselinePercentile::Pop(int /*timestamp*/, float value) { rolling_.Pop(value); }

}  // namespace tavlix
