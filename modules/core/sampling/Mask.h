// Which recorded sequences, and which frame positions within each, a trainable mapper learns from.
//
// A mask describes one ListTimeSeries, which it does not own: one flag per sequence and, per
// sequence, the active positions over the sequence's timestamps. A switched-off sequence has its
// flag false and an empty index list of length 0; a sequence whose every position is active holds
// the full form of Indexes.
//
// Masks are built from a "samples" configuration tree: restricted by features, datasets, value
// thresholds and frame rules, subsampled, then split into train and test masks:
//
//   {"select_samples": {"needed_feature": "landmarks,label",
//                       "sample_pos_neg": {"target_feat": "label", "nb_positive": 200,
//                                          "nb_negative": 400}},
//    "split_data": {"split_method": "cross_validation", "nb_fold": 5},
//    "select_test": {"needed_datasets": "studyA,studyB"}}
//
// Every random choice is reproducible: a selection seeds the C library generator with srand48(32),
// and each sampling step draws all its shuffles from one cv::RNG(32) of its own.
#pragma once

#include <iostream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/types.h"

namespace tavlix {

class TSKey;

class Mask {
 public:
  // Configuration vocabulary. Inline, so that other translation units may read them while the
  // library is being loaded.
  inline static const std::string KEY_SELECT_SAMPLES = "select_samples";
  inline static const std::string KEY_SPLIT_DATA = "split_data";
  inline static const std::string KEY_SELECT_TRAIN_SAMPLES = "select_train";
  inline static const std::string KEY_SELECT_TEST_SAMPLES = "select_test";
  inline static const std::string KEY_SPLIT_METHOD = "split_method";
  inline static const std::string SPLIT_CROSS_VALIDATION = "cross_validation";
  inline static const std::string KEY_NB_FOLD = "nb_fold";
  inline static const std::string SPLIT_SIMPLE = "simple_split";
  inline static const std::string KEY_PART_TRAIN = "part_train";
  inline static const std::string KEY_USE_TRAIN = "use_train";
  inline static const std::string SPLIT_NONE = "no_split";
  inline static const std::string KEY_NEEDED_FEATURE = "needed_feature";
  inline static const std::string KEY_FROM_DATASETS = "needed_datasets";
  inline static const std::string KEY_TH_FEATURE = "thresholded_feature";
  inline static const std::string KEY_TH_INF = "threshold_inf";
  inline static const std::string KEY_TH_SUP = "threshold_sup";
  inline static const std::string KEY_TH_NAME = "input";
  inline static const std::string KEY_INIT_FRAME = "init_frame";
  inline static const std::string KEY_FOLLOWING_FRAMES = "following_frames";
  inline static const std::string KEY_IN_BETWEEN_FRAMES = "between_frames";
  inline static const std::string KEY_RANDOM_SELECTION = "random_selection";
  inline static const std::string KEY_RANDOM_PERSEQUENCE = "random_persequence";
  inline static const std::string PARAM_PERSEQUENCE_NB_SAMPLES = "nb_samples_persequence";
  inline static const std::string KEY_POS_NEG = "sample_pos_neg";
  inline static const std::string PARAM_POSNEG_NB_POS = "nb_positive";
  inline static const std::string PARAM_POSNEG_NB_NEG = "nb_negative";
  inline static const std::string PARAM_POSNEG_MAIN_TARGET = "target_feat";
  inline static const std::string PARAM_POSNEG_STATS_SEGMENT = "display_stats_segment";
  inline static const std::string PARAM_POSNEG_EXPRESSIVE_LABELS = "expressive_labels";
  inline static const std::string PARAM_POSNEG_RATIO_EXPRESSIVE = "nb_expressive";
  inline static const std::string PARAM_POSNEG_RANDOM_SUBSET = "random_subset";
  inline static const std::string PARAM_POSITIVE_THRESHOLD = "positive_threshold";
  inline static const std::string PARAM_NEGATIVE_THRESHOLD = "negative_threshold";
  inline static const std::string KEY_UNIFORM_MULTICLASS_SELECTION = "sample_multiclass_uniformly";
  inline static const std::string PARAM_MAIN_CLASS_SCORE = "target_feat_multiclass";  // unused
  inline static const std::string PARAM_MAIN_CLASS_LABEL = "target_label_multiclass";
  inline static const std::string PARAM_NB_CLASSES = "nb_classes";
  inline static const std::string PARAM_NB_SAMPLE_PER_CLASS = "nb_sample_per_class";
  inline static const std::string PARAM_POSNEG_DATASETS_SPLIT = "datasets_split";
  inline static const std::string PARAM_POSNEG_FROM_DATASETS = "from_datasets";
  inline static const std::string PARAM_POSNEG_RATIO_FROM_DATASETS = "nb_from_datasets";
  inline static const std::string KEY_POS_NEG_PERC = "positive_negative_percentage";
  inline static const std::string PARAM_BALANCED_DATA = "balanced_sampling";

  static constexpr int DEFAULT_POSITIVE_THRESHOLD = 50;
  static constexpr int DEFAULT_NEGATIVE_THRESHOLD = 0;

  // Walks the active sequences in order and, within the current one, its active positions:
  //
  //   for (Mask::Itr it = mask.begin(); it != mask.end(); ++it) {
  //     TimeSeries& series = *it;
  //     for (int pos = it.NextElement(); pos != -1; pos = it.NextElement()) { ... }
  //   }
  class Itr {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = TimeSeries;
    using difference_type = std::ptrdiff_t;
    using pointer = TimeSeries*;
    using reference = TimeSeries&;

    // At the first active sequence at or after `sequence`.
    Itr(const Mask* mask, int sequence);

    bool operator==(const Itr& other) const;
    bool operator!=(const Itr& other) const { return !(*this == other); }
    // To the next active sequence, its cursor at the first active position.
    Itr& operator++();
    TimeSeries& operator*() const;
    TimeSeries* operator->() const { return &**this; }

    // The next active position of the current sequence, -1 once they are exhausted.
    int NextElement();
    // A copy of the current sequence's active positions.
    Indexes ReturnActiveElements() const;
    // The current sequence's place in the list.
    int sequence() const { return sequence_; }

   private:
    void SkipInactive();

    const Mask* mask_;
    int sequence_;
    int cursor_ = 0;
  };

  // Every sequence and every position of `list` active. The list must outlive the mask.
  explicit Mask(ListTimeSeries* list);
  // The union of `masks` (the first, then + each further one); there must be one at least.
  explicit Mask(const std::vector<Mask>& masks);

  // Makes every sequence and every position active again.
  void AllActive();

  // A position is active when it is active in either mask. Raises RuntimeError "Addition of two
  // masks pointing to different data" for masks over different lists.
  Mask operator+(const Mask& other) const;
  // Equal flags, equal index sets (stored forms compared) and the same list.
  bool operator==(const Mask& other) const;
  bool operator!=(const Mask& other) const { return !(*this == other); }

  Itr begin() const { return Itr(this, 0); }
  Itr end() const { return Itr(this, NbSequences()); }

  // A copy of that sequence's positions (an empty list of length 0 when it is switched off).
  Indexes ReturnActiveElements(int sequence) const;
  int ReturnNbActiveTS() const;
  // Active positions, summed over the active sequences.
  int ReturnNbActiveElements() const;
  // Per sequence: "Active sequence: " or "Non-active sequence: " and its "Name sequence" text;
  // for an active one "All elements", or every active position p as "p(timestamp) "; an empty line.
  void DisplayOnScreen(std::ostream& out = std::cout) const;

  // [positives, negatives] over the active positions: the first value of `key` counts as positive
  // when at least `positive`, as negative when within 0 .. `negative`.
  VecI CountNbPosNegSamp(const TSKey& key, int positive, int negative) const;

  // ---- splits (sequences counted from 1, active ones only) -------------------------------------

  // A sequence whose count modulo nb_fold is below part_train is a training sequence, and enters
  // the test mask too when use_train is true; every other active sequence is a test sequence.
  void SimpleSplit(int part_train, int nb_fold, bool use_train, Mask& train, Mask& test) const;
  // Replaces the lists by nb_fold folds: fold i tests the sequences whose count modulo nb_fold is
  // i and trains on the others. One fold is this mask twice.
  void CrossValidation(int nb_fold, std::vector<Mask>& train, std::vector<Mask>& test) const;
  // Selects ("select_samples"), splits as "split_data" says, then selects within every train mask
  // ("select_train") and test mask ("select_test"). The simple and no-split methods append to the
  // lists as given; cross-validation replaces them.
  void TrainTestMask(std::vector<Mask>& train, std::vector<Mask>& test, const PTree& samples) const;

  // ---- frame rules: a sequence left without positions is switched off --------------------------

  // Keeps the first active position at which every named feature has a sample.
  Mask InitFrames(const VecS& names) const;
  // Keeps the active positions from the first one at which every named feature has a sample.
  Mask FollowingFrames(const VecS& names) const;
  // For every pair of consecutive marks (positions where the feature has a sample) that are both
  // active, keeps every position from the one to the other.
  Mask BetweenFrames(const std::string& name) const;

  // ---- sample selection ------------------------------------------------------------------------

  // Applies a "select_samples", "select_train" or "select_test" tree (see SampleSelection.h).
  Mask SelectActiveSamples(const PTree& tree) const;
  Mask RandomSelection(const PTree& tree) const;
  Mask RandomPerPersonSelection(const PTree& tree) const;
  Mask UniformMulticlassSelection(const PTree& tree) const;
  Mask PosNegSampling(const PTree& tree) const;
  Mask PercPosNegSampling(const PTree& tree) const;

  // ---- configuration builders ------------------------------------------------------------------

  static PTree CrossValidationPT(int nb_fold, const PTree& select, const PTree& select_train,
                                 const PTree& select_test);
  static PTree SimpleSplitPT(int part_train, int nb_fold, bool use_train, const PTree& select,
                             const PTree& select_train, const PTree& select_test);
  static PTree NoSplitPT(const PTree& select, const PTree& select_train, const PTree& select_test);
  static PTree PosNegSamplingPT(int nb_positive, int nb_negative, const std::string& target);
  static PTree SelectSamplesPT(const PTree& select);

  // ---- direct access ---------------------------------------------------------------------------

  int NbSequences() const { return static_cast<int>(active_ts_.size()); }
  bool IsActive(int sequence) const;
  const std::vector<bool>& active_sequences() const { return active_ts_; }
  const std::vector<Indexes>& active_elements() const { return active_elements_; }
  ListTimeSeries* list() const { return list_; }
  TimeSeries& series(int sequence) const;

  // Sets one sequence's positions: switched off when `positions` is empty, the full form when it
  // holds every position of the sequence.
  void SetActiveElements(int sequence, const VecI& positions);
  void SwitchOff(int sequence);

 private:
  void CheckSequence(int sequence) const;

  std::vector<bool> active_ts_;
  std::vector<Indexes> active_elements_;
  ListTimeSeries* list_;
};

}  // namespace tavlix
