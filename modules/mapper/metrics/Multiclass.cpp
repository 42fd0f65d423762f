/*
 * Votes on a category from the per-frame class values of a sliding window and keeps the first
 * clear winner until Reset. Each frame first passes Admitted, which compares the filter metrics
 * with their limits; only an admitted frame updates the buffer and, with it, the counts. Once the
 * buffered frames span enough time, Vote turns the counts into percentage shares. A nonzero result
 * is stored in locked_estimate_, after which ApplyOneElement returns a clone of it and Push and
 * Pop leave the counts alone.
 */
#include "mapper/metrics/Multiclass.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "core/base/param_readers.h"
#include "core/keys/AccessorSupport.h"
#include "core/keys/TSKey.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

constexpr char kAge[] = "Age";
constexpr char kEthnicity[] = "Ethnicity";

using Candidate = std::pair<int, float>;  // category number from 1, share in percent

// Orders by share alone, ascending, so that Vote finds the largest share at the end.
bool value_comparer(const Candidate& a, const Candidate& b) { return a.second < b.second; }

}  // namespace

Multiclass::Multiclass(const MapperParams& params)
    : WindowMapper(params),
      multiclass_type_(RequiredParam<std::string>(params, PARAM_MULTICLASS_TYPE)),
      min_window_size_msec_(RequiredParam<float>(params, PARAM_MIN_WINDOW_SIZE_MSEC)),
      occurrence_threshold_(OptionalParam<float>(params, PARAM_OCCURRENCE_THRESHOLD, 50.0f)) {
  // Presence is tested apart from the read, so a configuration without the key fails with a
  // message that names it.
  if (!params.get_child_optional(PARAM_EXPRESSIVENESS_THRESHOLD)) {
    TAVLIX_THROW(ConfigurationError, "Missing parameter: ", PARAM_EXPRESSIVENESS_THRESHOLD);
  }
  filter_limits_ = VectorFromValueArray<float>(params, PARAM_EXPRESSIVENESS_THRESHOLD);
  // Letter case does not matter: "age" and "AGE" are accepted too.
  if (!boost::iequals(multiclass_type_, kAge) && !boost::iequals(multiclass_type_, kEthnicity)) {
    TAVLIX_THROW(ConfigurationError,
                 "Please provide a supported multiclass type (Ethnicity or Age). Value provided: ",
                 multiclass_type_);
  }
  if (window_size_msec() < min_window_size_msec_) {
    TAVLIX_THROW(ConfigurationError, "Minimum reporting window size (", min_window_size_msec_,
                 ") should be less than the window size (", window_size_msec(), ").");
  }
  RejectUnexpectedKeys(params,
                       {PARAM_MULTICLASS_TYPE, PARAM_WINDOW_SIZE_MSEC, PARAM_MIN_WINDOW_SIZE_MSEC,
                        PARAM_OCCURRENCE_THRESHOLD, PARAM_EXPRESSIVENESS_THRESHOLD},
                       "Multiclass");
}

std::shared_ptr<Mapper> Multiclass::CloneShared() { return std::make_shared<Multiclass>(*this); }

void Multiclass::SetInput(const PTree& io) {
  const PTree& in = io.get_child(KEY_INPUT);
  filter_names_ = StringsFromIdenticalKey(in, INPUT_FILTER_METRIC);
  metric_name_ = in.get_child(INPUT_METRIC).data();
  // Admitted uses one index for names and limits, so their numbers must agree.
  if (filter_names_.size() != filter_limits_.size()) {
    TAVLIX_THROW(ConfigurationError, "Multiclass: Number of filter inputs != filter params");
  }
}

void Multiclass::Reset() {
  // The counts are cleared together with the buffer they describe. The stored estimate must be
  // emptied as well, because Push and Pop ignore every value while it is set.
  counts_.clear();
  locked_ = false;
  locked_estimate_ = MatF();
  WindowMapper::Reset();
}

bool Multiclass::IsAge() const { return boost::iequals(multiclass_type_, kAge); }

void Multiclass::Push(int /*timestamp*/, float value) {
  if (!locked_estimate_.empty()) return;
  // The categories, and the one value past them that counts but is never reported.
  const int last = NumberOfCategories();
  bool valid = false;
  // The match is exact, so a fractional value such as 1.5, a negative one or NaN is refused before
  // it can be counted.
  for (int k = 0; k <= last; ++k) valid = valid || value == static_cast<float>(k);
  if (!valid) {
    TAVLIX_THROW(RuntimeError, "Invalid value encountered in Multiclass type: ", multiclass_type_,
                 " mapper ", value);
  }
  ++counts_[value];
}

void Multiclass::Pop(int /*timestamp*/, float value) {
  if (!locked_estimate_.empty()) return;
  // The entry stays in the map when it reaches 0; Vote then sees a zero share for it.
  --counts_[value];
}

// Every filter metric must be present; the frame counts when none exceeds its limit.
bool Multiclass::Admitted(const TimeSeries& series, int position) const {
  bool admitted = true;
  for (std::size_t i = 0; i < filter_names_.size(); ++i) {
    if (!series.FeatureExist(filter_names_[i], position)) {
      TAVLIX_THROW(RuntimeError, "Unable to locate feature: ", filter_names_[i],
                   " for index: ", position);
    }
    const float v = FirstElementAsFloat(series(filter_names_[i], position));
    // NaN needs its own test, since v > limit is false for it. The loop goes on after a refusal,
    // so a later filter metric that is missing still raises.
    if (v > filter_limits_[i] || std::isnan(v)) admitted = false;
  }
  return admitted;
}

// The category number from 1 that holds a clear majority of the window; 0 when none does; -1 when
// the window has nothing counted.
float Multiclass::Vote() const {
  float total = 0;
  // The total includes the extra value that is no category, which therefore lowers the share of
  // every category.
  for (const auto& [value, count] : counts_) total += static_cast<float>(count);
  if (total <= 0) return -1;
  std::vector<Candidate> candidates;
  for (int k = 1; k <= NumberOfCategories(); ++k) {
    // Counted values start at 0 and reported categories at 1, hence k - 1. With six 0s, three 2s
    // and one extra value, the shares are 60 for category 1 and 30 for category 3; a threshold of
    // 50 leaves category 1.
    const auto it = counts_.find(static_cast<float>(k - 1));
    const int count = it == counts_.end() ? 0 : it->second;
    const float share = static_cast<float>(count) / total * 100.0f;
    if (share >= occurrence_threshold_) candidates.emplace_back(k, share);
  }
  if (candidates.empty()) return 0;
  if (candidates.size() == 1) return static_cast<float>(candidates.front().first);
  std::sort(candidates.begin(), candidates.end(), value_comparer);
  const Candidate& largest = candidates[candidates.size() - 1];
  const Candidate& second = candidates[candidates.size() - 2];
  // Comparing the two largest is enough to find a tie for first place. Five of ten frames each
  // gives 50 and 50, both reach a threshold of 50, and the answer is 0.
  return largest.second == second.second ? 0 : static_cast<float>(largest.first);
}

bool Multiclass::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  if (locked_ && !locked_estimate_.empty() && locked_estimate_(0) != 0) {
    output = locked_estimate_.clone();
    return true;
  }
  // A refused frame leaves the buffer as it was, but the code below still votes on what the buffer
  // holds.
  if (Admitted(series, position)) {
    UpdateBuffer(series, position, TSKey(metric_name_));
    if (values().empty()) {
      TAVLIX_THROW(RuntimeError, "No input data available. Unable to compute baseline.");
    }
  }
  // The buffer can be empty here if no frame has been admitted yet, so front() and back() are read
  // only when it holds values.
  const float span =
      values().empty() ? 0 : static_cast<float>(timestamps().front() - timestamps().back());
  if (span < min_window_size_msec_) return false;
  const float result = Vote();
  if (result < 0) return false;
  output = MatF(1, 1, result);
  // An undecided 0 is reported without a lock, so voting continues on the next frame.
  if (result != 0) {
    locked_ = true;
    locked_estimate_ = MatF(1, 1, result);
  }
  return true;
}

}  // namespace tavlix
