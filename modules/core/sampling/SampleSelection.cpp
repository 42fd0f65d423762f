#include "core/sampling/SampleSelection.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <utility>

#include <boost/lexical_cast.hpp>

#include "core/keys/TSKey.h"
#include "core/sampling/Mask.h"
#include "core/sampling/RandShuffle.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"

namespace tavlix {

// ---- shared helpers ----------------------------------------------------------------------------

int ClassifySample(float value, int positive_threshold, int negative_threshold) {
  if (value >= static_cast<float>(positive_threshold)) return SAMPLE_POSITIVE;
  if (value >= 0.0f && value <= static_cast<float>(negative_threshold)) return SAMPLE_NEGATIVE;
  return SAMPLE_NEITHER;
}

VecF TargetValues(const TimeSeries& series, const TSKey& key, const Indexes& positions) {
  if (positions.size() == 0) return {};
  const MatF values = series(key, positions);
  if (values.rows != positions.size() || values.cols == 0) {
    TAVLIX_THROW(RuntimeError, "Target values missing: ", values.rows, " rows of ", values.cols,
                 " values for ", positions.size(), " samples");
  }
  VecF first(values.rows);
  for (int row = 0; row < values.rows; ++row) first[row] = values(row, 0);
  return first;
}

Indexes NoPositions() {
  Indexes none({0}, 1);
  none.erase(0);  // leaves the empty list of length 0
  return none;
}

bool IsEmptyTree(const PTree& tree) { return tree.empty() && tree.data().empty(); }

namespace {

// The items of a comma-separated list, empty items skipped.
VecS ListFromText(const std::string& text) { return StringToVec<std::string>(text, ','); }

VecS ListAt(const PTree& tree, const std::string& key) {
  return ListFromText(tree.get<std::string>(key, ""));
}

std::string StudyName(const TimeSeries& series) {
  if (!series.ContextExist(TimeSeries::KEY_NAME_STUDY)) return {};
  return series.contexts(TimeSeries::KEY_NAME_STUDY).data_string_;
}

bool Contains(const VecS& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The largest element of a value matrix, whatever its type; -infinity when empty.
float LargestValue(const cv::Mat& value) {
  if (value.empty()) return -std::numeric_limits<float>::infinity();
  cv::Mat converted;
  value.convertTo(converted, CV_32F);
  double largest = 0;
  cv::minMaxLoc(converted.reshape(1, 1), nullptr, &largest);
  return static_cast<float>(largest);
}

void CheckWantedCount(int count, const std::string& key) {
  if (count < 0) TAVLIX_THROW(RuntimeError, "Wanted number of samples is negative: ", key);
}

// Numbers of samples to keep of each kind when p positives and n negatives are available. A wanted
// count of 0 keeps none of its kind and plays no part in the shortage ratio.
std::pair<int, int> KeptCounts(int p, int n, int wanted_p, int wanted_n) {
  if (p >= wanted_p && n >= wanted_n) return {wanted_p, wanted_n};
  float ratio = std::numeric_limits<float>::max();
  if (wanted_p > 0) ratio = std::min(ratio, static_cast<float>(p) / wanted_p);
  if (wanted_n > 0) ratio = std::min(ratio, static_cast<float>(n) / wanted_n);
  return {static_cast<int>(ratio * wanted_p), static_cast<int>(ratio * wanted_n)};
}

// The first `count` entries of a shuffled numbering, in increasing order.
VecI FirstSorted(VecI shuffled, int count) {
  shuffled.resize(std::min<std::size_t>(shuffled.size(), count));
  std::sort(shuffled.begin(), shuffled.end());
  return shuffled;
}

// The first `count` of the positions shuffled by `rng`, in increasing order.
VecI DrawPositions(VecI positions, int count, cv::RNG& rng) {
  RandShuffle(positions, rng);
  return FirstSorted(positions, count);
}

// Keeps min(wanted, active) of a sequence's active positions, drawn with the generator that the
// sequences share: none switches it off, a sequence of `length` kept whole draws nothing, and any
// other draws, even when it keeps every active position.
void KeepDrawn(Mask& result, int sequence, const Indexes& active, int length, int wanted,
               cv::RNG& rng) {
  const int count = std::min(wanted, active.size());
  if (count <= 0) {
    result.SwitchOff(sequence);
  } else if (count != length) {
    result.SetActiveElements(sequence, DrawPositions(active.ReturnIndexes(), count, rng));
  }
}

// The gaps between consecutive times, with the first and the last cut down to `mean` (the
// interior gaps' mean, rounded or not) when larger, in whole milliseconds; the span shrinks by what
// was cut.
void EdgeCutGaps(const VecI& times, float mean, VecI& gaps, int& span) {
  gaps.clear();
  for (std::size_t i = 0; i + 1 < times.size(); ++i) gaps.push_back(times[i + 1] - times[i]);
  span = times.back() - times.front();
  const int cut_to = static_cast<int>(mean);
  for (int* edge : {&gaps.front(), &gaps.back()}) {
    if (static_cast<float>(*edge) > mean) {
      span -= *edge - cut_to;
      *edge = cut_to;
    }
  }
}

// The total and the number of the interior gaps (all but the first and the last) of a segment of
// two positions or more.
std::pair<int, int> InteriorGaps(const VecI& times) {
  return {times[times.size() - 2] - times[1], static_cast<int>(times.size()) - 3};
}

void CheckSegmentTimes(const VecI& positions, const VecI& times) {
  if (times.size() != positions.size() + 2) {
    TAVLIX_THROW(RuntimeError, "A segment of ", static_cast<int>(positions.size()),
                 " positions needs ", static_cast<int>(positions.size() + 2),
                 " times, given: ", static_cast<int>(times.size()));
  }
}

}  // namespace

// ---- segments ----------------------------------------------------------------------------------

bool SamplesRank::operator<(const SamplesRank& other) const {
  if ((order == 1) != (other.order == 1)) return order == 1;
  const float key = 2000.0f / static_cast<float>(interval) + static_cast<float>(order);
  const float other_key =
      2000.0f / static_cast<float>(other.interval) + static_cast<float>(other.order);
  if (key != other_key) return key < other_key;
  return segment < other.segment;
}

VecI SplitSegment(const VecI& positions, const VecI& times, int k) {
  CheckSegmentTimes(positions, times);
  if (k <= 0) return {};
  if (positions.size() <= 1) return positions;

  const auto [interior, nb_interior] = InteriorGaps(times);
  const long mean = std::lround(static_cast<double>(interior) / nb_interior);
  VecI gaps;
  int span = 0;
  EdgeCutGaps(times, static_cast<float>(mean), gaps, span);

  // The position whose time from the start is nearest half the span; the first one on a tie.
  std::size_t centre = 0;
  long best = std::numeric_limits<long>::max();
  long elapsed = 0;
  for (std::size_t j = 0; j < positions.size(); ++j) {
    elapsed += gaps[j];
    const long distance = std::labs(static_cast<long>(span) - 2 * (span - elapsed));
    if (distance < best) {
      best = distance;
      centre = j;
    }
  }
  if (k == 1) return {positions[centre]};

  VecI others;
  for (std::size_t j = 0; j < positions.size(); ++j) {
    if (j != centre) others.push_back(positions[j]);
  }
  for (std::size_t i = 1; i < others.size(); ++i) {
    std::swap(others[i], others[lrand48() % static_cast<long>(i + 1)]);
  }
  others.resize(std::min<std::size_t>(others.size(), k - 1));
  others.push_back(positions[centre]);
  std::sort(others.begin(), others.end());
  return others;
}

void AddRankSegment(const VecI& positions, const VecI& times, int segment,
                    std::set<SamplesRank>& ranks, int max_ranks) {
  CheckSegmentTimes(positions, times);
  if (positions.empty()) return;
  if (positions.size() == 1) {
    ranks.insert({1, 1, segment});
    return;
  }
  // As in SplitSegment, but with the mean in float: an edge gap is cut to its whole part.
  const auto [interior, nb_interior] = InteriorGaps(times);
  VecI gaps;
  int span = 0;
  EdgeCutGaps(times, static_cast<float>(interior) / static_cast<float>(nb_interior), gaps, span);
  std::sort(gaps.begin(), gaps.end());

  const int last_order = std::min(static_cast<int>(gaps.size()) - 1, max_ranks);
  for (int order = 1; order <= last_order; ++order) {
    // Gaps wider than the even spacing take no sample: drop them, from the widest, and space the
    // remaining samples over what is left. One sample at least stays.
    int count = order + 1;
    int rest = span;
    float interval = static_cast<float>(span) / static_cast<float>(count);
    for (int widest = static_cast<int>(gaps.size()) - 1;
         count > 1 && widest >= 0 && static_cast<float>(gaps[widest]) > interval; --widest) {
      rest -= gaps[widest];
      --count;
      const int spacing = rest / count;  // whole milliseconds, as ranked
      interval = static_cast<float>(spacing);
    }
    if (interval < 1.0f) interval = 1.0f;
    ranks.insert({static_cast<int>(interval), order, segment});
  }
}

// ---- Mask: selection ---------------------------------------------------------------------------

namespace {

struct ThresholdRule {
  TSKey key;
  std::optional<float> lower;
  std::optional<float> upper;

  bool Accepts(const float* row, int width) const {
    for (int i = 0; i < width; ++i) {
      if ((lower && row[i] < *lower) || (upper && row[i] > *upper)) return false;
    }
    return true;
  }
};

std::optional<float> Bound(const PTree& rule, const std::string& key) {
  const auto text = rule.get<std::string>(key);
  if (text.empty()) return std::nullopt;
  return boost::lexical_cast<float>(text);
}

// Keeps the positions at which every feature of `names` has a sample; none when a feature is
// missing from the series.
void KeepPositionsWithFeatures(const TimeSeries& series, const VecS& names, VecI& positions) {
  for (const std::string& name : names) {
    if (series.features().count(name) == 0) {
      positions.clear();
      return;
    }
    Intersection(positions, series.IndxFeature(name).ReturnIndexes(), 0);
    if (positions.empty()) return;
  }
}

// Keeps the positions whose values pass every rule, rule after rule.
void KeepPositionsWithinThresholds(const TimeSeries& series,
                                   const std::vector<ThresholdRule>& rules, VecI& positions) {
  for (const ThresholdRule& rule : rules) {
    if (positions.empty()) return;
    const MatF values = series(rule.key, Indexes(positions, series.NbTimestamps()));
    if (values.rows != static_cast<int>(positions.size())) {
      TAVLIX_THROW(RuntimeError, "Thresholded values missing: ", values.rows, " rows for ",
                   static_cast<int>(positions.size()), " samples");
    }
    VecI kept;
    for (std::size_t i = 0; i < positions.size(); ++i) {
      if (rule.Accepts(values[static_cast<int>(i)], values.cols)) kept.push_back(positions[i]);
    }
    positions = kept;
  }
}

// The frame rules of the selection tree, in their fixed order: first frames, frames between two
// events, frames that follow.
Mask ApplyFrameRules(Mask mask, const PTree& tree) {
  if (const auto names = tree.get_optional<std::string>(Mask::KEY_INIT_FRAME)) {
    mask = mask.InitFrames(ListFromText(*names));
  }
  if (const auto name = tree.get_optional<std::string>(Mask::KEY_IN_BETWEEN_FRAMES)) {
    mask = mask.BetweenFrames(*name);
  }
  if (const auto names = tree.get_optional<std::string>(Mask::KEY_FOLLOWING_FRAMES)) {
    mask = mask.FollowingFrames(ListFromText(*names));
  }
  return mask;
}

// The subsamplings of the selection tree, in their fixed order.
Mask Subsample(Mask mask, const PTree& tree) {
  if (const auto sub = tree.get_child_optional(Mask::KEY_POS_NEG)) mask = mask.PosNegSampling(*sub);
  if (const auto sub = tree.get_child_optional(Mask::KEY_UNIFORM_MULTICLASS_SELECTION)) {
    mask = mask.UniformMulticlassSelection(*sub);
  }
  if (const auto sub = tree.get_child_optional(Mask::KEY_RANDOM_SELECTION)) {
    mask = mask.RandomSelection(*sub);
  }
  if (const auto sub = tree.get_child_optional(Mask::KEY_POS_NEG_PERC)) {
    mask = mask.PercPosNegSampling(*sub);
  }
  if (const auto sub = tree.get_child_optional(Mask::KEY_RANDOM_PERSEQUENCE)) {
    mask = mask.RandomPerPersonSelection(*sub);
  }
  return mask;
}

}  // namespace

Mask Mask::SelectActiveSamples(const PTree& tree) const {
  srand48(32);
  Mask result(*this);
  if (IsEmptyTree(tree)) return result;

  if (tree.count(KEY_NEEDED_FEATURE) > 1) {
    TAVLIX_THROW(RuntimeError,
                 " usage of this function has changed, please store a VecS in the PTree instead of "
                 "a several names under the same key");
  }
  const auto datasets = tree.get_optional<std::string>(KEY_FROM_DATASETS);
  const VecS needed_datasets = datasets ? ListFromText(*datasets) : VecS();
  const VecS needed_features = ListAt(tree, KEY_NEEDED_FEATURE);
  std::vector<ThresholdRule> rules;
  for (const PTree& rule : AllChilds(tree, KEY_TH_FEATURE)) {
    rules.push_back(
        {TSKey(rule.get_child(KEY_TH_NAME)), Bound(rule, KEY_TH_INF), Bound(rule, KEY_TH_SUP)});
  }

  for (Itr it = begin(); it != end(); ++it) {
    const TimeSeries& series = *it;
    const int sequence = it.sequence();
    if (datasets && !Contains(needed_datasets, StudyName(series))) {
      result.SwitchOff(sequence);
      continue;
    }
    VecI positions = active_elements_[sequence].ReturnIndexes();
    KeepPositionsWithFeatures(series, needed_features, positions);
    KeepPositionsWithinThresholds(series, rules, positions);
    result.SetActiveElements(sequence, positions);
  }
  return Subsample(ApplyFrameRules(std::move(result), tree), tree);
}

Mask Mask::RandomSelection(const PTree& tree) const {
  const int th_positive = tree.get<int>(PARAM_POSITIVE_THRESHOLD, DEFAULT_POSITIVE_THRESHOLD);
  const int th_negative = tree.get<int>(PARAM_NEGATIVE_THRESHOLD, DEFAULT_NEGATIVE_THRESHOLD);
  if (th_positive <= th_negative) {
    TAVLIX_THROW(RuntimeError, "TH_POSITIVE should be greater than TH_NEGATIVE!");
  }
  const TSKey target(tree.get_child(PARAM_POSNEG_MAIN_TARGET));
  const int wanted_negatives = tree.get<int>(PARAM_POSNEG_NB_NEG);
  const int wanted_positives = tree.get<int>(PARAM_POSNEG_NB_POS);
  CheckWantedCount(wanted_negatives, PARAM_POSNEG_NB_NEG);
  CheckWantedCount(wanted_positives, PARAM_POSNEG_NB_POS);

  // The kind of every active position, sequence by sequence, in mask order.
  std::vector<std::pair<int, VecI>> kinds;
  int positives = 0;
  int negatives = 0;
  for (Itr it = begin(); it != end(); ++it) {
    VecI sequence_kinds;
    for (float value : TargetValues(*it, target, active_elements_[it.sequence()])) {
      const int kind = ClassifySample(value, th_positive, th_negative);
      positives += kind == SAMPLE_POSITIVE;
      negatives += kind == SAMPLE_NEGATIVE;
      sequence_kinds.push_back(kind);
    }
    kinds.emplace_back(it.sequence(), sequence_kinds);
  }

  cv::RNG rng(32);
  const VecI positive_order = ShuffledIdentity(positives, rng);
  const VecI negative_order = ShuffledIdentity(negatives, rng);
  const auto [kept_positives, kept_negatives] =
      KeptCounts(positives, negatives, wanted_positives, wanted_negatives);
  const VecI kept[2] = {FirstSorted(negative_order, kept_negatives),
                        FirstSorted(positive_order, kept_positives)};

  Mask result(*this);
  int number[2] = {0, 0};  // [negatives, positives] seen so far
  std::size_t next[2] = {0, 0};
  for (const auto& [sequence, sequence_kinds] : kinds) {
    const VecI active = active_elements_[sequence].ReturnIndexes();
    VecI positions;
    for (std::size_t i = 0; i < active.size(); ++i) {
      const int kind = sequence_kinds[i];
      if (kind == SAMPLE_NEITHER) continue;
      if (next[kind] < kept[kind].size() && kept[kind][next[kind]] == number[kind]) {
        positions.push_back(active[i]);
        ++next[kind];
      }
      ++number[kind];
    }
    result.SetActiveElements(sequence, positions);
  }
  return result;
}

Mask Mask::RandomPerPersonSelection(const PTree& tree) const {
  const int wanted = tree.get<int>(PARAM_PERSEQUENCE_NB_SAMPLES);
  cv::RNG rng(32);
  Mask result(*this);
  for (Itr it = begin(); it != end(); ++it) {
    KeepDrawn(result, it.sequence(), active_elements_[it.sequence()], it->NbTimestamps(), wanted,
              rng);
  }
  return result;
}

Mask Mask::UniformMulticlassSelection(const PTree& tree) const {
  const int nb_classes = tree.get<int>(PARAM_NB_CLASSES);
  const int wanted = tree.get<int>(PARAM_NB_SAMPLE_PER_CLASS);
  const TSKey label_key(tree.get_child(PARAM_MAIN_CLASS_LABEL));

  std::map<int, VecI> sequences_of_label;
  std::map<int, int> positions_of_label;
  std::map<int, int> length_of_sequence;
  VecI unlabelled;
  for (Itr it = begin(); it != end(); ++it) {
    const Indexes& active = active_elements_[it.sequence()];
    if (active.size() == 0) continue;
    length_of_sequence[it.sequence()] = it->NbTimestamps();
    const VecF first = TargetValues(*it, label_key, Indexes({active[0]}, it->NbTimestamps()));
    const int label = static_cast<int>(first[0]);
    if (label < 0) {
      unlabelled.push_back(it.sequence());
      continue;
    }
    sequences_of_label[label].push_back(it.sequence());
    positions_of_label[label] += active.size();
  }

  const int found = static_cast<int>(sequences_of_label.size());
  if (found == 0) {
    TAVLIX_THROW(RuntimeError,
                 "no data were selected in the given mask! (all labels defined by User should be "
                 "greater or equal to zero)");
  }
  if (found > nb_classes) {
    TAVLIX_THROW(RuntimeError,
                 "number of categories in the specified dataset is greater than the NB_CLASSES...");
  }
  if (found < nb_classes) {
    TAVLIX_THROW(RuntimeError, "The dataset does not provide samples for all classes. Expecting ",
                 nb_classes, " and found ", found, ".");
  }

  cv::RNG rng(32);
  Mask result(*this);
  for (const auto& [label, sequences] : sequences_of_label) {
    const int per_sequence =
        std::min(wanted, positions_of_label[label]) / static_cast<int>(sequences.size());
    if (per_sequence <= 0) continue;
    for (int sequence : sequences) {
      KeepDrawn(result, sequence, active_elements_[sequence], length_of_sequence[sequence],
                per_sequence, rng);
    }
  }
  for (int sequence : unlabelled) result.SwitchOff(sequence);
  return result;
}

Mask Mask::PercPosNegSampling(const PTree& tree) const {
  if (!tree.get<bool>(PARAM_BALANCED_DATA)) {
    TAVLIX_THROW(NotImplementedError,
                 "I was lazy: Percentage based postive/negative sampling only supports balanced "
                 "datasets.");
  }
  const int th_positive = tree.get<int>(PARAM_POSITIVE_THRESHOLD, DEFAULT_POSITIVE_THRESHOLD);
  const int th_negative = tree.get<int>(PARAM_NEGATIVE_THRESHOLD, DEFAULT_NEGATIVE_THRESHOLD);
  const PTree& target = tree.get_child(PARAM_POSNEG_MAIN_TARGET);
  const VecI counts = CountNbPosNegSamp(TSKey(target), th_positive, th_negative);
  const int balanced = std::min(counts[0], counts[1]);
  if (balanced == 0)
    TAVLIX_THROW(RuntimeError, "Unable to balance, mask contains a single class only");

  // The target travels as its subtree, so that an operator key reaches the sampling whole.
  PTree sampling;
  sampling.put(PARAM_POSNEG_NB_POS, balanced);
  sampling.add_child(PARAM_POSNEG_MAIN_TARGET, target);
  sampling.put(PARAM_POSNEG_NB_NEG, balanced);
  sampling.put(PARAM_POSITIVE_THRESHOLD, th_positive);
  sampling.put(PARAM_NEGATIVE_THRESHOLD, th_negative);
  return PosNegSampling(sampling);
}

// ---- Mask: positive and negative segments ------------------------------------------------------

namespace {

struct Segment {
  int sequence;
  int type;
  VecI positions;
  VecI times;   // see SplitSegment
  int samples;  // given by the allocation
};

// What the sampling tree asks for: thresholds, the wanted samples of every segment type and the
// rank set each type is ranked in.
struct SegmentPlan {
  int th_positive;
  int th_negative;
  VecS expressive_labels;
  std::vector<VecS> quota_datasets;  // of types SEGMENT_FIRST_QUOTA, SEGMENT_FIRST_QUOTA + 1, ...
  std::map<int, int> wanted;
  std::map<int, int> rank_set;

  // The type of a positive sample of a sequence of this study.
  int PositiveType(const std::string& study) const {
    for (std::size_t q = 0; q < quota_datasets.size(); ++q) {
      if (Contains(quota_datasets[q], study)) return SEGMENT_FIRST_QUOTA + static_cast<int>(q);
    }
    return SEGMENT_POSITIVE;
  }
};

SegmentPlan ReadSegmentPlan(const PTree& tree) {
  SegmentPlan plan;
  plan.th_positive =
      tree.get<int>(Mask::PARAM_POSITIVE_THRESHOLD, Mask::DEFAULT_POSITIVE_THRESHOLD);
  plan.th_negative =
      tree.get<int>(Mask::PARAM_NEGATIVE_THRESHOLD, Mask::DEFAULT_NEGATIVE_THRESHOLD);
  const int negatives = tree.get<int>(Mask::PARAM_POSNEG_NB_NEG);
  const int positives = tree.get<int>(Mask::PARAM_POSNEG_NB_POS);
  CheckWantedCount(negatives, Mask::PARAM_POSNEG_NB_NEG);
  CheckWantedCount(positives, Mask::PARAM_POSNEG_NB_POS);
  plan.wanted = {{SEGMENT_NEGATIVE, negatives}, {SEGMENT_POSITIVE, positives}};
  plan.rank_set = {{SEGMENT_NEGATIVE, SEGMENT_NEGATIVE},
                   {SEGMENT_POSITIVE, SEGMENT_POSITIVE},
                   {SEGMENT_EXPRESSIVE, SEGMENT_NEGATIVE}};

  // Expressive negatives take their share of the wanted negatives and a rank set of their own.
  plan.expressive_labels = ListAt(tree, Mask::PARAM_POSNEG_EXPRESSIVE_LABELS);
  if (!plan.expressive_labels.empty()) {
    const auto share = tree.get<float>(Mask::PARAM_POSNEG_RATIO_EXPRESSIVE, 0.0f);
    const int expressive = static_cast<int>(share * static_cast<float>(negatives));
    if (expressive > negatives) {
      TAVLIX_THROW(RuntimeError,
                   "number of expressive negative samples exceeds the number of negative samples");
    }
    if (expressive >= 1) {
      plan.rank_set[SEGMENT_EXPRESSIVE] = SEGMENT_EXPRESSIVE;
      plan.wanted[SEGMENT_EXPRESSIVE] = expressive;
      plan.wanted[SEGMENT_NEGATIVE] -= expressive;
    }
  }

  // Each dataset quota takes its share of the wanted positives.
  for (const PTree& record : AllChilds(tree, Mask::PARAM_POSNEG_DATASETS_SPLIT)) {
    const int type = SEGMENT_FIRST_QUOTA + static_cast<int>(plan.quota_datasets.size());
    const auto share = record.get<float>(Mask::PARAM_POSNEG_RATIO_FROM_DATASETS);
    const int quota = static_cast<int>(share * static_cast<float>(positives));
    CheckWantedCount(quota, Mask::PARAM_POSNEG_RATIO_FROM_DATASETS);
    plan.quota_datasets.push_back(ListAt(record, Mask::PARAM_POSNEG_FROM_DATASETS));
    plan.wanted[type] = quota;
    plan.rank_set[type] = type;
    plan.wanted[SEGMENT_POSITIVE] -= quota;
  }
  if (plan.wanted[SEGMENT_POSITIVE] < 0) {
    TAVLIX_THROW(RuntimeError,
                 "Number of positive samples too small to respect the number of positive samples "
                 "per dataset");
  }
  return plan;
}

// Whether an expressive label feature reaches the positive threshold at `pos`.
bool IsExpressive(const TimeSeries& series, const VecS& labels, int pos, int th_positive) {
  float largest = -std::numeric_limits<float>::infinity();
  for (const std::string& name : labels) {
    if (series.FeatureExist(name, pos))
      largest = std::max(largest, LargestValue(series(name, pos)));
  }
  return largest >= static_cast<float>(th_positive);
}

// The segments of one sequence, in order: maximal runs of classified positions of one type (a
// position that is neither positive nor negative is skipped and does not end a run).
std::vector<Segment> SequenceSegments(const TimeSeries& series, int sequence, const VecI& active,
                                      const VecF& values, const SegmentPlan& plan) {
  VecS labels;  // the expressive label features this sequence has
  for (const std::string& name : plan.expressive_labels) {
    if (series.features().count(name) > 0) labels.push_back(name);
  }
  const int positive_type = plan.PositiveType(StudyName(series));
  std::vector<Segment> segments;
  for (std::size_t i = 0; i < active.size(); ++i) {
    const int kind = ClassifySample(values[i], plan.th_positive, plan.th_negative);
    if (kind == SAMPLE_NEITHER) continue;
    int type = positive_type;
    if (kind == SAMPLE_NEGATIVE) {
      const bool expressive =
          !labels.empty() && IsExpressive(series, labels, active[i], plan.th_positive);
      type = expressive ? SEGMENT_EXPRESSIVE : SEGMENT_NEGATIVE;
    }
    if (segments.empty() || segments.back().type != type) {
      segments.push_back({sequence, type, {}, {}, 0});
    }
    segments.back().positions.push_back(active[i]);
  }

  // Bounded by the neighbouring segments' edges, or the sequence's first and last active frames.
  const VecI& timestamps = series.timestamps();
  for (std::size_t s = 0; s < segments.size(); ++s) {
    Segment& segment = segments[s];
    segment.times.push_back(timestamps[s == 0 ? active.front() : segments[s - 1].positions.back()]);
    for (int pos : segment.positions) segment.times.push_back(timestamps[pos]);
    segment.times.push_back(
        timestamps[s + 1 == segments.size() ? active.back() : segments[s + 1].positions.front()]);
  }
  return segments;
}

void DisplaySegmentStats(const std::vector<Segment>& segments, const SegmentPlan& plan) {
  std::map<int, int> count_of_type;
  for (const auto& [type, set] : plan.rank_set) count_of_type[type] = 0;
  for (const Segment& segment : segments) ++count_of_type[segment.type];
  for (const auto& [type, count] : count_of_type) {
    std::cout << count << " segments of type " << type << std::endl;
  }
}

// Each of the best-ranked entries of a type, up to its wanted count, gives one sample to its
// segment.
void AllocateSamples(const SegmentPlan& plan, std::map<int, std::set<SamplesRank>>& ranks,
                     std::vector<Segment>& segments) {
  for (const auto& [type, count] : plan.wanted) {
    const std::set<SamplesRank>& set = ranks[type];
    auto entry = set.begin();
    for (int taken = 0; entry != set.end() && taken < count; ++entry, ++taken) {
      ++segments[entry->segment].samples;
    }
  }
}

// The segments drawn for a random subset: the pool holds each segment once per sample it got.
std::set<int> DrawSegments(const std::vector<Segment>& segments, int subset) {
  if (static_cast<int>(segments.size()) < subset) {
    TAVLIX_THROW(NotImplementedError, "I was lazy: Only 1 sample per segment implemented");
  }
  VecI pool;
  for (std::size_t number = 0; number < segments.size(); ++number) {
    const int samples = std::max(segments[number].samples, 0);
    pool.insert(pool.end(), static_cast<std::size_t>(samples), static_cast<int>(number));
  }
  cv::RNG rng(32);
  RandShuffle(pool, rng);
  std::set<int> drawn;
  for (std::size_t i = 0; i < pool.size() && static_cast<int>(drawn.size()) < subset; ++i) {
    drawn.insert(pool[i]);
  }
  return drawn;
}

}  // namespace

Mask Mask::PosNegSampling(const PTree& tree) const {
  const bool display_stats = tree.get<bool>(PARAM_POSNEG_STATS_SEGMENT, false);
  const int random_subset = tree.get<int>(PARAM_POSNEG_RANDOM_SUBSET, 0);
  const TSKey target(tree.get_child(PARAM_POSNEG_MAIN_TARGET));
  const SegmentPlan plan = ReadSegmentPlan(tree);

  // Segments, numbered in order over all sequences, each ranked in the set of its type.
  std::vector<Segment> segments;
  std::map<int, std::set<SamplesRank>> ranks;
  for (Itr it = begin(); it != end(); ++it) {
    const Indexes& active = active_elements_[it.sequence()];
    if (active.size() == 0) continue;
    for (Segment& segment : SequenceSegments(*it, it.sequence(), active.ReturnIndexes(),
                                             TargetValues(*it, target, active), plan)) {
      AddRankSegment(segment.positions, segment.times, static_cast<int>(segments.size()),
                     ranks[plan.rank_set.at(segment.type)], MAX_RANKS_PER_SEGMENT);
      segments.push_back(std::move(segment));
    }
  }
  if (display_stats) DisplaySegmentStats(segments, plan);
  AllocateSamples(plan, ranks, segments);

  std::map<int, VecI> kept;  // by sequence
  const auto keep = [&kept](const Segment& segment, int samples) {
    const VecI chosen = SplitSegment(segment.positions, segment.times, samples);
    kept[segment.sequence].insert(kept[segment.sequence].end(), chosen.begin(), chosen.end());
  };
  if (random_subset <= 0) {
    for (const Segment& segment : segments) {
      if (segment.samples > 0) keep(segment, segment.samples);
    }
  } else {
    for (int number : DrawSegments(segments, random_subset)) keep(segments[number], 1);
  }

  Mask result(*this);
  for (Itr it = begin(); it != end(); ++it) {
    VecI positions = kept[it.sequence()];
    std::sort(positions.begin(), positions.end());
    result.SetActiveElements(it.sequence(), positions);
  }
  return result;
}

}  // namespace tavlix
