#include "core/series/TimeSeries.h"

#include <algorithm>
#include <iostream>

#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include "core/series/series_serialization.h"
#include "utils/archive_file.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {

TimeSeries::TimeSeries() { timestamps_.reserve(RESERVED_TIMESTAMPS); }

TimeSeries::TimeSeries(const VecI& timestamps) {
  if (timestamps.empty()) TAVLIX_THROW(RuntimeError, "TimeSeries can't be empty");
  for (std::size_t i = 1; i < timestamps.size(); ++i) {
    if (timestamps[i - 1] >= timestamps[i]) {
      TAVLIX_THROW(RuntimeError, "Non-increasing time in the construction of a timeseries");
    }
  }
  timestamps_.reserve(std::max<std::size_t>(RESERVED_TIMESTAMPS, timestamps.size()));
  timestamps_ = timestamps;
}

const Feature* TimeSeries::FindFeature(const std::string& name) const {
  const auto it = features_.find(name);
  return it == features_.end() ? nullptr : &it->second;
}

Feature* TimeSeries::FindFeature(const std::string& name) {
  const auto it = features_.find(name);
  return it == features_.end() ? nullptr : &it->second;
}

Indexes TimeSeries::AllFrames() const { return Indexes({}, NbTimestamps()); }

// ---- reading by name --------------------------------------------------------------------------

cv::Mat TimeSeries::operator()(const std::string& name, int pos) const {
  const Feature* feature = FindFeature(name);
  if (!feature) TAVLIX_THROW(RuntimeError, "Feature: '", name, "' doesn't exist");
  try {
    return (*feature)[pos];
  } catch (const std::runtime_error&) {
    TAVLIX_THROW(RuntimeError, "Error accessing feature: ", name, " at index ", pos);
  }
}

MatF TimeSeries::operator()(const std::string& name, const Indexes& frames) const {
  const Feature* feature = FindFeature(name);
  if (!feature) TAVLIX_THROW(RuntimeError, "feature: '", name, "' doesn't exist");
  try {
    return (*feature)(frames);
  } catch (const std::runtime_error&) {
    TAVLIX_THROW(RuntimeError, "Error accessing feature: ", name);
  }
}

MatF TimeSeries::operator()(const std::string& name) const { return (*this)(name, AllFrames()); }

MatF TimeSeries::operator()(const std::string& name, const VecI& frames) const {
  return (*this)(name, Indexes(frames, NbTimestamps()));
}

MatF TimeSeries::operator()(const std::string& name, const VecI& frames,
                            const VecI::const_reverse_iterator& first) const {
  return (*this)(name, Indexes(frames, NbTimestamps(), first));
}

const Feature& TimeSeries::GetFeatureObject(const std::string& name) const {
  const Feature* feature = FindFeature(name);
  if (!feature) TAVLIX_THROW(RuntimeError, "Feature not found: ", name);
  return *feature;
}

Indexes TimeSeries::IndxFeature(const std::string& name) const {
  const Feature* feature = FindFeature(name);
  if (!feature) TAVLIX_THROW(RuntimeError, "feature: '", name, "' doesn't exist");
  return feature->indexes();
}

bool TimeSeries::FeatureExist(const std::string& name, int pos) const {
  const Feature* feature = FindFeature(name);
  return feature && feature->HasIndex(pos);
}

// ---- batch editing ----------------------------------------------------------------------------

void TimeSeries::CheckNewFeature(const std::string& name, const Indexes& frames,
                                 int samples) const {
  const bool fits = frames.nb_elements() == NbTimestamps() ||
                    (frames.NoData() && (samples < 0 || samples == NbTimestamps()));
  if (!fits) TAVLIX_THROW(RuntimeError, "Feature: ", name, " of wrong nb_elements");
  if (FindFeature(name)) {
    TAVLIX_THROW(RuntimeError, "Trying to add a feature: ", name, " that already exists");
  }
}

void TimeSeries::SetFeature(const std::string& name, const VecMat& samples, const Indexes& frames) {
  CheckNewFeature(name, frames, static_cast<int>(samples.size()));
  features_.emplace(name, Feature(samples, frames));
}

void TimeSeries::SetFeature(const std::string& name, const MatF& samples, const Indexes& frames) {
  CheckNewFeature(name, frames, samples.rows);
  features_.emplace(name, Feature(samples, frames));
}

void TimeSeries::SetFeature(const std::string& name, const VecMat& samples, const VecI& frames) {
  SetFeature(name, samples, Indexes(frames, NbTimestamps()));
}

void TimeSeries::SetFeature(const std::string& name, const MatF& samples, const VecI& frames) {
  SetFeature(name, samples, Indexes(frames, NbTimestamps()));
}

void TimeSeries::SetFeature(const std::string& name, std::shared_ptr<FeatureData> store,
                            const Indexes& frames) {
  CheckNewFeature(name, frames, -1);
  features_.emplace(name, Feature(frames, std::move(store)));
}

void TimeSeries::SetFeature(const std::string& name, std::shared_ptr<FeatureData> store,
                            const VecI& frames) {
  SetFeature(name, std::move(store), Indexes(frames, NbTimestamps()));
}

void TimeSeries::SetFeature(const std::string& name, Feature feature) {
  if (feature.indexes().nb_elements() != NbTimestamps()) {
    TAVLIX_THROW(RuntimeError, "Feature: ", name, " of wrong nb_elements");
  }
  if (FindFeature(name)) {
    TAVLIX_THROW(RuntimeError, "Trying to add a feature: ", name, " that already exists");
  }
  features_.emplace(name, std::move(feature));
}

namespace {

// Whether the file name `leaf`, taken below a folder, would name a file outside it: an absolute
// name, or one that climbs with "..". A NUL would cut the name short where the system reads it.
bool LeadsOut(const std::string& leaf) {
  const BoostPath path(leaf);
  if (path.has_root_path() || leaf.find('\0') != std::string::npos) return true;
  return std::any_of(path.begin(), path.end(), [](const BoostPath& part) { return part == ".."; });
}

}  // namespace

BoostPath TimeSeries::FeatureFile(const std::string& name, const BoostPath& dir) {
  const auto sequence = contexts_.find(KEY_NAME_SEQUENCE);
  const std::string leaf =
      (sequence == contexts_.end() ? std::string() : sequence->second.data_string_) + name + ".arc";
  // The sequence name comes from a dataset file: the file it names must stay inside `dir`.
  if (LeadsOut(leaf)) {
    TAVLIX_THROW(RuntimeError, "Feature file name leads out of its directory: ", leaf);
  }
  if (sequence == contexts_.end()) contexts_[KEY_NAME_SEQUENCE] = Context();
  return dir / leaf;
}

void TimeSeries::SetFeature(const std::string& name, const VecMat& samples, const BoostPath& dir,
                            const Indexes& frames) {
  const BoostPath file = FeatureFile(name, dir);
  CheckNewFeature(name, frames, static_cast<int>(samples.size()));
  features_.emplace(name, Feature(samples, file, frames));
}

void TimeSeries::SetFeature(const std::string& name, const MatF& samples, const BoostPath& dir,
                            const Indexes& frames) {
  const BoostPath file = FeatureFile(name, dir);
  CheckNewFeature(name, frames, samples.rows);
  features_.emplace(name, Feature(samples, file, frames));
}

void TimeSeries::AppendToFeature(const std::string& name, int pos, const cv::Mat& sample) {
  Feature* feature = FindFeature(name);
  if (!feature) TAVLIX_THROW(RuntimeError, "feature: '", name, "' doesnt exist");
  feature->Append(pos, sample);
}

void TimeSeries::RemoveFeatures(const std::string& name) {
  if (features_.erase(name) == 0) TAVLIX_THROW(RuntimeError, "no feature ", name, " to erase");
}

void TimeSeries::RemoveFeatures(const VecS& names) {
  for (const std::string& name : names) features_.erase(name);
}

void TimeSeries::KeepFeatures(const VecS& names) {
  for (auto it = features_.begin(); it != features_.end();) {
    if (FindInVec(it->first, names) < 0) {
      it = features_.erase(it);
    } else {
      ++it;
    }
  }
}

VecS TimeSeries::ListFeatureKey(const std::string& pattern) const {
  VecS names;
  for (const auto& [name, feature] : features_) {
    if (name.find(pattern) != std::string::npos) names.push_back(name);
  }
  return names;
}

Context TimeSeries::contexts(const std::string& name) const {
  const auto it = contexts_.find(name);
  if (it == contexts_.end()) TAVLIX_THROW(RuntimeError, "context: '", name, "' doesn't exist");
  return it->second;
}

bool TimeSeries::ContextExist(const std::string& name) const { return contexts_.count(name) > 0; }

void TimeSeries::SetContext(const std::string& name, const Context& context) {
  contexts_[name] = context;
}

// ---- feature files ----------------------------------------------------------------------------

void TimeSeries::Save(const BoostPath& file, const VecS& names) const {
  // Every name is checked before anything is written.
  std::vector<const Feature*> saved;
  saved.reserve(names.size());
  for (const std::string& name : names) saved.push_back(&GetFeatureObject(name));
  SaveArchiveFile(file,
                  "Unable to open file for saving feature: ", [&](portable_binary_oarchive& ar) {
                    ar << timestamps_;
                    ar << names;
                    for (const Feature* feature : saved) ar << *feature;
                  });
}

void TimeSeries::Load(const BoostPath& file, const VecS& names) {
  LoadArchiveFile(file,
                  "Unable to open feature file for loading: ", [&](portable_binary_iarchive& ar) {
                    VecI timestamps;
                    ar >> timestamps;
                    if (timestamps != timestamps_) {
                      TAVLIX_THROW(RuntimeError, "Incompatible timestamps for feature file");
                    }
                    VecS saved;
                    ar >> saved;
                    if (saved != names) {
                      TAVLIX_THROW(RuntimeError, "Incompatible outputs for feature file");
                    }
                    for (const std::string& name : names) {
                      Feature feature;
                      ar >> feature;
                      SetFeature(name, std::move(feature));
                    }
                  });
}

// ---- dump -------------------------------------------------------------------------------------

void TimeSeries::DisplayTimeSeries() const {
  std::ostream& out = std::cout;
  out << "timestamps_\n" << timestamps_ << "\n";
  out << "Context objects\n";
  for (const auto& [name, context] : contexts_) out << name << ": " << context.data_string_ << "\n";
  out << "Feature objects\n";
  for (const auto& [name, feature] : features_) {
    out << name << "\n";
    out << "Indexes: " << feature.indexes().ReturnIndexes() << "\n";
    try {
      const MatF values = feature(feature.indexes());
      if (values.cols < 101) {
        out << values << "\n";
      } else {
        out << "data_matrix.size() " << values.cols << " x " << values.rows << "\n";
      }
    } catch (const std::exception&) {
      out << "data cant be displayed\n";
    }
  }
}

}  // namespace tavlix
