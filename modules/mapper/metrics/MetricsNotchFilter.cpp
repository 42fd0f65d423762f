/*
 * Reuses MetricsFilter and replaces only its closing test: with limits -15 and 15, 0 closes the
 * gate and 15 passes.
 */
#include "mapper/metrics/MetricsNotchFilter.h"

namespace tavlix {

MetricsNotchFilter::MetricsNotchFilter(const MapperParams& params) : MetricsFilter(params) {}

std::shared_ptr<Mapper> MetricsNotchFilter::CloneShared() {
  return std::make_shared<MetricsNotchFilter>(*this);
}

bool MetricsNotchFilter::Closes(float v, float lower, float upper) const {
  return lower < v && v < upper;
}

}  // namespace tavlix
