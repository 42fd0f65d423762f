// The data every mapper reads and writes: a strictly increasing list of integer timestamps
// (milliseconds in the engine), named Features over that time axis and named Contexts that describe
// the whole series. Copies are member-wise, so a copy shares every feature's store.
//
// Batch code builds a series whole (timestamps at construction, features from complete matrices,
// feature files); the engine uses RTTimeSeries, which grows one frame at a time.
//
// Feature file (portable binary archive, header present), top-level objects in order: the
// timestamps (std::vector<int>), the saved feature names (std::vector<std::string>), then the
// Feature record of each name in that order.
#pragma once

#include <map>
#include <string>

#include "core/series/Feature.h"
#include "core/series/Indexes.h"
#include "utils/types.h"

namespace boost::serialization {
class access;
}

namespace tavlix {

class TSKey;

// A sequence-level value: a number matrix (may be empty) and a text.
struct Context {
  MatF data_;
  std::string data_string_;

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

class TimeSeries {
 public:
  // Context names: the study a sequence belongs to, and the sequence's own name (also the prefix of
  // its on-disk feature files).
  static constexpr char KEY_NAME_STUDY[] = "Name study";
  static constexpr char KEY_NAME_SEQUENCE[] = "Name sequence";
  static constexpr float TIMESTAMP_GROWTH_FACTOR = 1.5f;
  static constexpr int RESERVED_TIMESTAMPS = 1000;

  TimeSeries();
  // A batch series over `timestamps`: not empty, strictly increasing.
  explicit TimeSeries(const VecI& timestamps);

  // Reading by feature name. The results share the stored samples.
  cv::Mat operator()(const std::string& name, int pos) const;
  MatF operator()(const std::string& name, const Indexes& frames) const;
  MatF operator()(const std::string& name) const;
  MatF operator()(const std::string& name, const VecI& frames) const;
  // Frames given in decreasing order, walked from `first`.
  MatF operator()(const std::string& name, const VecI& frames,
                  const VecI::const_reverse_iterator& first) const;
  const Feature& GetFeatureObject(const std::string& name) const;
  Indexes IndxFeature(const std::string& name) const;
  // Whether the feature exists and has a sample at frame `pos`; never raises.
  bool FeatureExist(const std::string& name, int pos) const;

  // Reading by feature key: a leaf reads its feature, an operator node applies its function to the
  // values of its inputs.
  cv::Mat operator()(const TSKey& key, int pos) const;
  MatF operator()(const TSKey& key, const Indexes& frames) const;
  MatF operator()(const TSKey& key) const;
  MatF operator()(const TSKey& key, const VecI& frames) const;
  MatF operator()(const TSKey& key, const VecI& frames,
                  const VecI::const_reverse_iterator& first) const;
  bool FeatureExist(const TSKey& key) const;
  bool FeatureExist(const TSKey& key, int pos) const;
  // The frames at which every raw feature of the key has a sample.
  Indexes IndxFeature(const TSKey& key) const;

  // Batch editing. Every SetFeature accepts frames over the series' length, or frames without data
  // (Indexes()) when there is one sample per timestamp; the name must be new.
  void SetFeature(const std::string& name, const VecMat& samples, const Indexes& frames);
  void SetFeature(const std::string& name, const MatF& samples, const Indexes& frames);
  void SetFeature(const std::string& name, const VecMat& samples, const VecI& frames);
  void SetFeature(const std::string& name, const MatF& samples, const VecI& frames);
  // The store is shared, not copied; its number of samples is not compared.
  void SetFeature(const std::string& name, std::shared_ptr<FeatureData> store,
                  const Indexes& frames);
  void SetFeature(const std::string& name, std::shared_ptr<FeatureData> store, const VecI& frames);
  // Accepts only a feature over the series' length.
  void SetFeature(const std::string& name, Feature feature);
  // On-disk stores, in the file dir / (<"Name sequence" context text> + name + ".arc"). A file name
  // that is absolute or climbs out of `dir` with ".." is refused, and nothing is written for a
  // refused feature.
  void SetFeature(const std::string& name, const VecMat& samples, const BoostPath& dir,
                  const Indexes& frames);
  void SetFeature(const std::string& name, const MatF& samples, const BoostPath& dir,
                  const Indexes& frames);
  void AppendToFeature(const std::string& name, int pos, const cv::Mat& sample);
  void RemoveFeatures(const std::string& name);
  // Names that are not features are ignored.
  void RemoveFeatures(const VecS& names);
  void KeepFeatures(const VecS& names);
  // Feature names, in name order, that contain `pattern`; all of them for an empty pattern.
  VecS ListFeatureKey(const std::string& pattern) const;

  Context contexts(const std::string& name) const;
  bool ContextExist(const std::string& name) const;
  void SetContext(const std::string& name, const Context& context);

  // Feature files (see the header comment). A failed Save leaves an earlier file whole.
  void Save(const BoostPath& file, const VecS& names) const;
  void Load(const BoostPath& file, const VecS& names);

  // A readable dump of the series on standard output.
  void DisplayTimeSeries() const;

  const VecI& timestamps() const { return timestamps_; }
  int NbTimestamps() const { return static_cast<int>(timestamps_.size()); }
  const std::map<std::string, Feature>& features() const { return features_; }
  const std::map<std::string, Context>& all_contexts() const { return contexts_; }

 protected:
  const Feature* FindFeature(const std::string& name) const;
  Feature* FindFeature(const std::string& name);
  Indexes AllFrames() const;

  VecI timestamps_;
  std::map<std::string, Feature> features_;
  std::map<std::string, Context> contexts_;

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);

  void CheckNewFeature(const std::string& name, const Indexes& frames, int samples) const;
  BoostPath FeatureFile(const std::string& name, const BoostPath& dir);
};

// The sequences of a dataset, in order.
class ListTimeSeries {
 public:
  std::vector<TimeSeries> list_time_series_;

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
};

}  // namespace tavlix
