// Archive records of the data model. Every export key is the class name and every class version
// is 1; every class is tracked but the abstract FeatureData. Members in order, under their names:
//
//   Indexes                data_ (VecI), nb_elements_
//   FeatureData            none
//   FeatureDataDefaultMat  base FeatureData, data_ (MatF)
//   FeatureDataDefaultVec  base FeatureData, data_ (VecMat)
//   Feature                indx_, ptr_data_ (the store, through a shared pointer)
//   Context                data_ (MatF), data_string_
//   TimeSeries             timestamps_, features_, contexts_
//   ListTimeSeries         list_time_series_
//
// A feature's store is saved through its shared pointer with the concrete store's key, so stores
// shared by several features of one archive are shared again after loading; only the two stores
// above can be saved. Loading refuses, with a RuntimeError, what the file supplies against the
// data model's invariants: index sets that break their forms, timestamps that do not increase,
// features whose frames are over another length than their series'.
//
// Every file that saves or loads these classes includes this header (the versions and tracking
// above must be seen wherever the records are instantiated).
#pragma once

#include <vector>

#include <boost/serialization/export.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include "core/series/Feature.h"
#include "core/series/FeatureData.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/opencv_serialization.h"

namespace tavlix {
class portable_binary_iarchive;
}  // namespace tavlix

namespace boost::serialization {

// A dataset is read series by series, so that a damaged count cannot make room for more series
// (each reserving its timestamps) than the file holds. Same bytes as boost's vector record.
void load(tavlix::portable_binary_iarchive& ar, std::vector<tavlix::TimeSeries>& v,
          unsigned int version);

}  // namespace boost::serialization

#define TAVLIX_SERIES_RECORD(T, KEY)                          \
  BOOST_CLASS_VERSION(T, 1)                                   \
  BOOST_CLASS_TRACKING(T, boost::serialization::track_always) \
  BOOST_CLASS_EXPORT_KEY2(T, KEY)

TAVLIX_SERIES_RECORD(tavlix::Indexes, "Indexes")
TAVLIX_SERIES_RECORD(tavlix::FeatureDataDefaultMat, "FeatureDataDefaultMat")
TAVLIX_SERIES_RECORD(tavlix::FeatureDataDefaultVec, "FeatureDataDefaultVec")
TAVLIX_SERIES_RECORD(tavlix::Feature, "Feature")
TAVLIX_SERIES_RECORD(tavlix::Context, "Context")
TAVLIX_SERIES_RECORD(tavlix::TimeSeries, "TimeSeries")
TAVLIX_SERIES_RECORD(tavlix::ListTimeSeries, "ListTimeSeries")

#undef TAVLIX_SERIES_RECORD

// Abstract, with boost's default tracking: a tracked base would shift the class ids of files.
BOOST_CLASS_VERSION(tavlix::FeatureData, 1)
BOOST_CLASS_EXPORT_KEY2(tavlix::FeatureData, "FeatureData")
