#include "core/base/WindowMapper.h"

#include "core/base/param_readers.h"
#include "core/keys/TSKey.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

WindowMapper::WindowMapper(const MapperParams& params)
    : window_size_msec_(RequiredParam<float>(params, PARAM_WINDOW_SIZE_MSEC)) {
  if (window_size_msec_ <= 0) {
    TAVLIX_THROW(ConfigurationError,
                 "Window-size must be a postive number (of milliseconds). Value provided: ",
                 window_size_msec_);
  }
}

void WindowMapper::Reset() {
  values_.clear();
  timestamps_.clear();
}

void WindowMapper::Push(int /*timestamp*/, float /*value*/) {}

void WindowMapper::Pop(int /*timestamp*/, float /*value*/) {}

void WindowMapper::UpdateBuffer(const TimeSeries& series, int position, const TSKey& key) {
  const int now = series.timestamps().at(position);
  if (series.FeatureExist(key, position)) {
    const cv::Mat sample = series(key, position);
    if (sample.empty()) {
      TAVLIX_THROW(RuntimeError, "Empty sample at position ", position,
                   ": no value can enter the window");
    }
    // The first element, whatever the sample's depth.
    cv::Mat first;
    sample(cv::Rect(0, 0, 1, 1)).reshape(1, 1).convertTo(first, CV_32F);
    const float value = first.at<float>(0, 0);
    timestamps_.push_front(now);
    values_.push_front(value);
    try {
      Push(now, value);
    } catch (...) {
      timestamps_.pop_front();  // a value the derived class refused is not in the window
      values_.pop_front();
      throw;
    }
  }
  while (!timestamps_.empty() && static_cast<float>(now - timestamps_.back()) > window_size_msec_) {
    const int oldest_timestamp = timestamps_.back();
    const float oldest_value = values_.back();
    timestamps_.pop_back();
    values_.pop_back();
    Pop(oldest_timestamp, oldest_value);
  }
}

}  // namespace tavlix
