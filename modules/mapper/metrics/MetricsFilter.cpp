/*
 * Lets a metric through only while each filter metric leaves the gate open. ApplyOneElement walks
 * the filters in order, fetches each sample as floats and asks the virtual Closes about it, so a
 * subclass can change the test and keep the rest. SetInput must follow the constructor, since it
 * compares the number of filter names with the limits read there.
 */
#include "mapper/metrics/MetricsFilter.h"

#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/ptree_utils.h"

namespace tavlix {
namespace {

// The sample of `name` at `position`, as floats.
MatF RequireSample(const TimeSeries& series, const std::string& name, int position) {
  // Tested before the read, so that the error names the feature and the position.
  if (!series.FeatureExist(name, position)) {
    TAVLIX_THROW(RuntimeError, "Unable to locate feature: ", name, " for index: ", position);
  }
  MatF value;
  series(name, position).convertTo(value, CV_32F);
  return value;
}

}  // namespace

MetricsFilter::MetricsFilter(const MapperParams& params)
    : lower_limits_(VectorFromValueArray<float>(params, PARAM_FILTER_MIN)),
      upper_limits_(VectorFromValueArray<float>(params, PARAM_FILTER_MAX)) {
  if (lower_limits_.size() != upper_limits_.size()) {
    TAVLIX_THROW(ConfigurationError, "MetricsFilter: params min and max are not equal in size");
  }
}

std::shared_ptr<Mapper> MetricsFilter::CloneShared() {
  return std::make_shared<MetricsFilter>(*this);
}

void MetricsFilter::SetInput(const PTree& io) {
  const PTree& in = io.get_child(KEY_INPUT);
  filter_names_ = StringsFromIdenticalKey(in, INPUT_FILTER_METRIC);
  metric_name_ = in.get_child(INPUT_METRIC).data();
  // Equal sizes let ApplyOneElement use one index for names and limits.
  if (filter_names_.size() != lower_limits_.size()) {
    TAVLIX_THROW(ConfigurationError, "MetricsFilter: Number of filter inputs != filter params");
  }
}

bool MetricsFilter::Closes(float v, float lower, float upper) const {
  // With limits -15 and 15, the value 15 passes and 15.1 closes the gate.
  return v < lower || v > upper;
}

bool MetricsFilter::ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) {
  for (std::size_t i = 0; i < filter_names_.size(); ++i) {
    const MatF filter = RequireSample(series, filter_names_[i], position);
    // The result is dropped on purpose: the call makes a missing metric raise even on a frame
    // where this filter closes the gate.
    RequireSample(series, metric_name_, position);
    if (filter.total() != 1) {
      const cv::Size size = filter.size();
      TAVLIX_THROW(RuntimeError, "MetricsFilter: Filter metric=", filter_names_[i],
                   " is not a scalar value, matrix size=[", size.width, " x ", size.height, "]");
    }
    // The first closing filter ends the frame, so filters after it are not looked up and a missing
    // one among them raises nothing.
    if (Closes(filter(0), lower_limits_[i], upper_limits_[i])) return false;
  }
  // Read here, not only beside each filter metric: the earlier form then gave an empty matrix
  // without filter metrics, which GetData cannot read; the metric passes on every frame instead.
  output = RequireSample(series, metric_name_, position);
  return true;
}

}  // namespace tavlix
