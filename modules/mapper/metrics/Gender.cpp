/*
 * Keeps a count of each decision in a sliding window and derives one answer from the counts.
 * ApplyOneElement updates the buffer, checks that it spans enough time, and then lets Decide
 * compare the shares. When locking is on, a decided answer is kept in locked_estimate_, which both
 * short-circuits later frames and freezes the counts until Reset.
 */
#include "mapper/metrics/Gender.h"

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

Gender::Gender(const MapperParams& params)
    : WindowMapper(params),
      min_window_size_msec_(RequiredParam<float>(params, PARAM_MIN_WINDOW_SIZE_MSEC)),
      male_threshold_(OptionalParam<float>(params, PARAM_MALE_THRESHOLD, -0.5f)),
      female_threshold_(OptionalParam<float>(params, PARAM_FEMALE_THRESHOLD, 0.5f)),
      // The property tree's defaulted read: a value that is not a boolean gives false too.
      lock_estimate_(params.get<bool>(PARAM_LOCK_ESTIMATE, false)) {
  if (window_size_msec() < min_window_size_msec_) {
    TAVLIX_THROW(ConfigurationError, "Minimum reporting window size (", min_window_size_msec_,
                 ") should be less than the window size (", window_size_msec(), ").");
  }
  RejectUnexpectedKeys(params,
                       {PARAM_WINDOW_SIZE_MSEC, PARAM_MIN_WINDOW_SIZE_MSEC, PARAM_LOCK_ESTIMATE,
                        PARAM_MALE_THRESHOLD, PARAM_FEMALE_THRESHOLD},
                       "Gender");
}

std::shared_ptr<Mapper> Gender::CloneShared() { return std::make_shared<Gender>(*this); }

void Gender::Reset() {
  // The counts describe the buffered values, so they are cleared together with the buffer; the
  // lock must go too, or Push and Pop would keep ignoring every value.
  counts_ = Counter<float>();
  locked_estimate_ = MatF();
  WindowMapper::Reset();
}

void Gender::Push(int /*timestamp*/, float value) {
  if (!locked_estimate_.empty()) return;
  if (value != 1 && value != 2 && value != 0) {
    TAVLIX_THROW(RuntimeError, "Invalid value encountered in Gender mapper ", value);
  }
  ++counts_.counts[value];
}

void Gender::Pop(int /*timestamp*/, float value) {
  if (!locked_estimate_.empty()) return;
  // An entry may stay in the map with a count of 0; it adds nothing to the total in Decide.
  --counts_.counts[value];
}

float Gender::Decide() const {
  float total = 0;
  for (const auto& [value, count] : counts_.counts) total += static_cast<float>(count);
  if (total <= 0) return -1;  // nothing to decide on
  // Undecided values enlarge the total and pull c towards 0. With seven 1s, one 2 and two 0s, c =
  // 0.1 - 0.7 = -0.6, which is at most the default -0.5 and gives 1.
  const float c = static_cast<float>(counts_.GetCount(2)) / total -
                  static_cast<float>(counts_.GetCount(1)) / total;
  if (c <= male_threshold_) return 1;
  if (c >= female_threshold_) return 2;
  return 0;  // undecided, and NaN
}

bool Gender::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  if (lock_estimate_ && !locked_estimate_.empty()) {
    output = locked_estimate_.clone();
    return true;
  }
  UpdateBuffer(series, position, input_key_);
  if (values().empty()) {
    TAVLIX_THROW(RuntimeError, "No input data available. Unable to compute baseline.");
  }
  // The front of the buffer is the newest frame and the back the oldest.
  if (static_cast<float>(timestamps().front() - timestamps().back()) < min_window_size_msec_) {
    return false;
  }
  const float decision = Decide();
  if (decision < 0) return false;
  output = MatF(1, 1, decision);
  // An undecided 0 is reported but not locked, so later frames can still settle the answer.
  if (lock_estimate_ && decision != 0) locked_estimate_ = MatF(1, 1, decision);
  return true;
}

}  // namespace tavlix
