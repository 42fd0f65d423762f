#include "core/series/series_serialization.h"

#include <string>

#include <boost/serialization/base_object.hpp>
#include <boost/serialization/map.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/shared_ptr.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/utility.hpp>
#include <boost/serialization/vector.hpp>

#include "utils/errors.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

using boost::serialization::make_nvp;

// The three forms of a stored index set: the empty list (every position, or the empty object
// when the length is 0), exactly {-1} (no position), or strictly increasing positions below the
// length.
bool IsValidIndexes(const VecI& data, int nb_elements) {
  if (nb_elements < 0) return false;
  if (data.empty() || (data.size() == 1 && data[0] == -1)) return true;
  if (data.front() < 0 || data.back() >= nb_elements) return false;
  for (std::size_t i = 1; i < data.size(); ++i) {
    if (data[i - 1] >= data[i]) return false;
  }
  return true;
}

}  // namespace

template <class Archive>
void Indexes::serialize(Archive& ar, unsigned int /*version*/) {
  if constexpr (Archive::is_saving::value) {
    ar& make_nvp("data_", data_);
    ar& make_nvp("nb_elements_", nb_elements_);
  } else {
    VecI data;
    int nb_elements = 0;
    ar& make_nvp("data_", data);
    ar& make_nvp("nb_elements_", nb_elements);
    if (!IsValidIndexes(data, nb_elements)) TAVLIX_THROW(RuntimeError, "Invalid Indexes object.");
    data_.assign(data.begin(), data.end());
    nb_elements_ = nb_elements;
    ReserveRoom();
  }
}

template <class Archive>
void FeatureData::serialize(Archive& /*ar*/, unsigned int /*version*/) {}

template <class Archive>
void FeatureDataDefaultMat::serialize(Archive& ar, unsigned int /*version*/) {
  ar& make_nvp("FeatureData", boost::serialization::base_object<FeatureData>(*this));
  ar& make_nvp("data_", data_);
}

template <class Archive>
void FeatureDataDefaultVec::serialize(Archive& ar, unsigned int /*version*/) {
  ar& make_nvp("FeatureData", boost::serialization::base_object<FeatureData>(*this));
  ar& make_nvp("data_", data_);
}

template <class Archive>
void Feature::serialize(Archive& ar, unsigned int /*version*/) {
  ar& make_nvp("indx_", indx_);
  ar& make_nvp("ptr_data_", ptr_data_);
}

template <class Archive>
void Context::serialize(Archive& ar, unsigned int /*version*/) {
  ar& make_nvp("data_", data_);
  ar& make_nvp("data_string_", data_string_);
}

template <class Archive>
void TimeSeries::serialize(Archive& ar, unsigned int /*version*/) {
  if constexpr (Archive::is_saving::value) {
    ar& make_nvp("timestamps_", timestamps_);
    ar& make_nvp("features_", features_);
    ar& make_nvp("contexts_", contexts_);
  } else {
    VecI timestamps;
    ar& make_nvp("timestamps_", timestamps);
    for (std::size_t i = 1; i < timestamps.size(); ++i) {
      if (timestamps[i - 1] >= timestamps[i]) {
        TAVLIX_THROW(RuntimeError, "Non-increasing time in the construction of a timeseries");
      }
    }
    timestamps_.assign(timestamps.begin(), timestamps.end());
    ar& make_nvp("features_", features_);
    // A feature's frames lie on its series' axis, or it has none (a store set without frames).
    for (const auto& [name, feature] : features_) {
      const Indexes& frames = feature.indexes();
      if (frames.nb_elements() != NbTimestamps() && !frames.NoData()) {
        const std::string refused = name;
        features_.clear();
        TAVLIX_THROW(RuntimeError, "Feature: ", refused, " of wrong nb_elements");
      }
    }
    ar& make_nvp("contexts_", contexts_);
  }
}

template <class Archive>
void ListTimeSeries::serialize(Archive& ar, unsigned int /*version*/) {
  ar& make_nvp("list_time_series_", list_time_series_);
}

#define TAVLIX_INSTANTIATE_RECORD(T)                                   \
  template void T::serialize(portable_binary_oarchive&, unsigned int); \
  template void T::serialize(portable_binary_iarchive&, unsigned int);

TAVLIX_INSTANTIATE_RECORD(Indexes)
TAVLIX_INSTANTIATE_RECORD(FeatureData)
TAVLIX_INSTANTIATE_RECORD(FeatureDataDefaultMat)
TAVLIX_INSTANTIATE_RECORD(FeatureDataDefaultVec)
TAVLIX_INSTANTIATE_RECORD(Feature)
TAVLIX_INSTANTIATE_RECORD(Context)
TAVLIX_INSTANTIATE_RECORD(TimeSeries)
TAVLIX_INSTANTIATE_RECORD(ListTimeSeries)

#undef TAVLIX_INSTANTIATE_RECORD

}  // namespace tavlix

namespace boost::serialization {

void load(tavlix::portable_binary_iarchive& ar, std::vector<tavlix::TimeSeries>& v,
          unsigned int /*version*/) {
  tavlix::LoadVectorGrowing(ar, v);
}

}  // namespace boost::serialization

BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::Indexes)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::FeatureData)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::FeatureDataDefaultMat)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::FeatureDataDefaultVec)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::Feature)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::Context)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::TimeSeries)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::ListTimeSeries)
