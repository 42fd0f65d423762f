/*
 * Keeps, for each time series of a list, whether it is active and which of its positions are, and
 * derives new masks for training and testing from that. The two vectors active_ts_ and
 * active_elements_ run parallel to the list, which is held by pointer and must outlive the mask.
 * Itr visits the active sequences only, and the splits and frame rules edit copies through
 * SwitchOff and SetActiveElements, leaving the source mask as it was. TrainTestMask drives the
 * whole chain from a configuration tree: selection, split, then separate selections on the train
 * and test masks. The PT functions write such trees.
 */
#include "core/sampling/Mask.h"

#include <algorithm>

#include "core/keys/TSKey.h"
#include "core/sampling/SampleSelection.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"

namespace tavlix {

namespace {

// The positions at which every named feature has a sample, in increasing order; empty when the
// series lacks one of them.
VecI PositionsWithAll(const TimeSeries& series, const VecS& names) {
  // Both frame rules call this once per active sequence, so an empty list of names is only
  // reported when some sequence is active.
  if (names.empty()) TAVLIX_THROW(RuntimeError, "A frame rule needs at least one feature name");
  VecI candidates;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (series.features().count(names[i]) == 0) return {};
    const VecI positions = series.IndxFeature(names[i]).ReturnIndexes();
    if (i == 0) {
      candidates = positions;
    } else {
      // candidates is narrowed in place, so after each round it holds the positions common to the
      // names read so far, and the loop can stop as soon as it is empty.
      Intersection(candidates, positions, 0);
    }
    if (candidates.empty()) return {};
  }
  return candidates;
}

// The splits take a count modulo nb_fold, so zero has to be refused before they start.
void CheckNbFold(int nb_fold) {
  if (nb_fold < 1)
    TAVLIX_THROW(ConfigurationError, "Number of folds must be at least 1: ", nb_fold);
}

}  // namespace

// ---- iterator ----------------------------------------------------------------------------------

Mask::Itr::Itr(const Mask* mask, int sequence) : mask_(mask), sequence_(sequence) {
  // Skipping already here makes begin() land on the first active sequence, or on the end when
  // there is none.
  SkipInactive();
}

void Mask::Itr::SkipInactive() {
  const int nb = mask_->NbSequences();
  while (sequence_ < nb && !mask_->active_ts_[sequence_]) ++sequence_;
  // Incrementing an iterator that is already at the end would step past it; clamping keeps it
  // equal to end().
  if (sequence_ > nb) sequence_ = nb;
}

bool Mask::Itr::operator==(const Itr& other) const {
  // The cursor is not compared, so an iterator that has handed out some elements still equals a
  // fresh one on the same sequence.
  return mask_ == other.mask_ && sequence_ == other.sequence_;
}

Mask::Itr& Mask::Itr::operator++() {
  ++sequence_;
  // The cursor counts within one sequence, so it starts again with the next one.
  cursor_ = 0;
  SkipInactive();
  return *this;
}

// At the end the sequence number is out of range, and series() raises an error for it.
TimeSeries& Mask::Itr::operator*() const { return mask_->series(sequence_); }

// Hands out the active positions of the current sequence one per call, then -1 for every further
// call. With positions 3 and 8 the calls give 3, 8, -1, -1.
int Mask::Itr::NextElement() {
  if (sequence_ >= mask_->NbSequences()) return -1;
  const Indexes& elements = mask_->active_elements_[sequence_];
  if (cursor_ >= elements.size()) return -1;
  return elements[cursor_++];
}

Indexes Mask::Itr::ReturnActiveElements() const { return mask_->ReturnActiveElements(sequence_); }

// ---- construction and set operations -----------------------------------------------------------

Mask::Mask(ListTimeSeries* list) : list_(list) {
  if (list_ == nullptr) TAVLIX_THROW(RuntimeError, "A mask needs a list of time series");
  AllActive();
}

Mask::Mask(const std::vector<Mask>& masks) : list_(nullptr) {
  if (masks.empty()) TAVLIX_THROW(RuntimeError, "Union of an empty list of masks");
  *this = masks.front();
  // The union is folded from the left, and operator+ refuses a mask on another list.
  for (std::size_t i = 1; i < masks.size(); ++i) *this = *this + masks[i];
}

void Mask::AllActive() {
  const auto& sequences = list_->list_time_series_;
  active_ts_.assign(sequences.size(), true);
  active_elements_.clear();
  active_elements_.reserve(sequences.size());
  for (const TimeSeries& series : sequences) {
    const int nb = series.NbTimestamps();
    // An empty position list with a length stands for all positions, so a series without
    // timestamps needs the explicit NoPositions().
    active_elements_.push_back(nb > 0 ? Indexes({}, nb) : NoPositions());
  }
}

Mask Mask::operator+(const Mask& other) const {
  // Sequences are matched by number, which has a meaning only when both masks point to the same
  // list object and cover equally many sequences.
  if (list_ != other.list_ || NbSequences() != other.NbSequences()) {
    TAVLIX_THROW(RuntimeError, "Addition of two masks pointing to different data");
  }
  Mask sum(*this);
  for (int i = 0; i < NbSequences(); ++i) {
    if (!other.active_ts_[i]) continue;
    if (!active_ts_[i]) {
      sum.active_ts_[i] = true;
      // The positions of a sequence that is active only in the other mask are taken over
      // unchanged.
      sum.active_elements_[i] = other.active_elements_[i];
    } else if (!active_elements_[i].NoData() && !other.active_elements_[i].NoData()) {
      sum.active_elements_[i].UnionActiveElements(other.active_elements_[i]);
    }
  }
  return sum;
}

bool Mask::operator==(const Mask& other) const {
  // The positions of inactive sequences are compared too; SwitchOff empties them, so two masks
  // that switched off the same sequence agree on it.
  return list_ == other.list_ && active_ts_ == other.active_ts_ &&
         active_elements_ == other.active_elements_;
}

// ---- queries -----------------------------------------------------------------------------------

void Mask::CheckSequence(int sequence) const {
  if (sequence < 0 || sequence >= NbSequences()) {
    TAVLIX_THROW(RuntimeError, "Sequence ", sequence,
                 " out of range, number of sequences: ", NbSequences());
  }
}

bool Mask::IsActive(int sequence) const {
  CheckSequence(sequence);
  return active_ts_[sequence];
}

TimeSeries& Mask::series(int sequence) const {
  CheckSequence(sequence);
  // The list may have become shorter since the mask was made, so its present length is tested as
  // well before indexing.
  if (sequence >= static_cast<int>(list_->list_time_series_.size())) {
    TAVLIX_THROW(RuntimeError, "Sequence ", sequence, " is no longer in the masked list");
  }
  return list_->list_time_series_[sequence];
}

Indexes Mask::ReturnActiveElements(int sequence) const {
  CheckSequence(sequence);
  return active_elements_[sequence];
}

int Mask::ReturnNbActiveTS() const {
  return static_cast<int>(std::count(active_ts_.begin(), active_ts_.end(), true));
}

int Mask::ReturnNbActiveElements() const {
  int total = 0;
  for (int i = 0; i < NbSequences(); ++i) {
    // The activity flag alone decides whether a sequence counts, whatever its position set holds.
    if (active_ts_[i]) total += active_elements_[i].size();
  }
  return total;
}

void Mask::DisplayOnScreen(std::ostream& out) const {
  for (int i = 0; i < NbSequences(); ++i) {
    const TimeSeries& sequence = series(i);
    out << (active_ts_[i] ? "Active sequence: " : "Non-active sequence: ")
        << (sequence.ContextExist(TimeSeries::KEY_NAME_SEQUENCE)
                ? sequence.contexts(TimeSeries::KEY_NAME_SEQUENCE).data_string_
                : std::string())
        << "\n";
    if (active_ts_[i]) {
      const Indexes& elements = active_elements_[i];
      if (elements.Full()) {
        out << "All elements";
      } else {
        // Each position is followed by its timestamp, so position 3 at time 120 prints as 3(120).
        for (int pos : elements) out << pos << "(" << sequence.timestamps()[pos] << ") ";
      }
      out << "\n";
    }
    out << "\n";
  }
}

VecI Mask::CountNbPosNegSamp(const TSKey& key, int positive, int negative) const {
  VecI counts{0, 0};
  for (Itr it = begin(); it != end(); ++it) {
    // counts[0] holds the positives and counts[1] the negatives; a value that ClassifySample puts
    // in neither class is not counted.
    for (float value : TargetValues(*it, key, active_elements_[it.sequence()])) {
      const int kind = ClassifySample(value, positive, negative);
      if (kind == SAMPLE_POSITIVE) ++counts[0];
      if (kind == SAMPLE_NEGATIVE) ++counts[1];
    }
  }
  return counts;
}

// ---- editing -----------------------------------------------------------------------------------

void Mask::SwitchOff(int sequence) {
  CheckSequence(sequence);
  active_ts_[sequence] = false;
  // Emptying the positions along with the flag keeps ReturnActiveElements from returning stale
  // ones.
  active_elements_[sequence] = NoPositions();
}

void Mask::SetActiveElements(int sequence, const VecI& positions) {
  CheckSequence(sequence);
  // An empty list must not reach Indexes below, since AllActive uses that very form for a whole
  // series.
  if (positions.empty()) {
    SwitchOff(sequence);
    return;
  }
  active_elements_[sequence] = Indexes(positions, series(sequence).NbTimestamps());
  active_ts_[sequence] = true;
}

// ---- splits ------------------------------------------------------------------------------------

void Mask::SimpleSplit(int part_train, int nb_fold, bool use_train, Mask& train, Mask& test) const {
  CheckNbFold(nb_fold);
  Mask new_train(*this);
  Mask new_test(*this);
  int count = 0;
  for (int i = 0; i < NbSequences(); ++i) {
    if (!active_ts_[i]) continue;
    ++count;
    // The count runs over active sequences only and starts at 1. With nb_fold 3 and part_train 2,
    // sequences 1, 3, 4 and 6 of six go to train, as their remainders are 1, 0, 1 and 0, and 2 and
    // 5 go to test. With use_train the test mask keeps the training sequences too.
    if (count % nb_fold < part_train) {
      if (!use_train) new_test.SwitchOff(i);
    } else {
      new_train.SwitchOff(i);
    }
  }
  // Written only at the end, so train or test may be the very mask being split.
  train = new_train;
  test = new_test;
}

void Mask::CrossValidation(int nb_fold, std::vector<Mask>& train, std::vector<Mask>& test) const {
  CheckNbFold(nb_fold);
  train.clear();
  test.clear();
  // Every count modulo 1 is 0, so the loop below would leave the only train mask empty; instead
  // both masks get the full data.
  if (nb_fold == 1) {
    train.push_back(*this);
    test.push_back(*this);
    return;
  }
  for (int fold = 0; fold < nb_fold; ++fold) {
    Mask fold_train(*this);
    Mask fold_test(*this);
    int count = 0;
    for (int i = 0; i < NbSequences(); ++i) {
      if (!active_ts_[i]) continue;
      ++count;
      // Each active sequence is tested in exactly one fold. With 3 folds and 5 active sequences,
      // fold 0 tests the third, fold 1 the first and fourth, fold 2 the second and fifth. With
      // more folds than active sequences some test masks are empty.
      if (count % nb_fold == fold) {
        fold_train.SwitchOff(i);
      } else {
        fold_test.SwitchOff(i);
      }
    }
    train.push_back(fold_train);
    test.push_back(fold_test);
  }
}

void Mask::TrainTestMask(std::vector<Mask>& train, std::vector<Mask>& test,
                         const PTree& samples) const {
  Mask selected(*this);
  // This selection runs before the split, so a sequence it switches off is not counted when the
  // folds are dealt out.
  if (const auto select = samples.get_child_optional(KEY_SELECT_SAMPLES)) {
    selected = SelectActiveSamples(*select);
  }

  // The split node is required: get_child throws when it is absent, unlike the optional
  // selections.
  const PTree& split = samples.get_child(KEY_SPLIT_DATA);
  const auto method = split.get<std::string>(KEY_SPLIT_METHOD);
  if (method == SPLIT_CROSS_VALIDATION) {
    selected.CrossValidation(split.get<int>(KEY_NB_FOLD), train, test);
  } else if (method == SPLIT_SIMPLE) {
    // Read in this order, so that the first missing key is the one reported.
    const int part_train = split.get<int>(KEY_PART_TRAIN);
    const int nb_fold = split.get<int>(KEY_NB_FOLD);
    const bool use_train = split.get<bool>(KEY_USE_TRAIN);
    Mask simple_train(selected);
    Mask simple_test(selected);
    selected.SimpleSplit(part_train, nb_fold, use_train, simple_train, simple_test);
    train.push_back(simple_train);
    test.push_back(simple_test);
  } else if (method == SPLIT_NONE) {
    train.push_back(selected);
    test.push_back(selected);
  } else {
    TAVLIX_THROW(RuntimeError, "Wrong split method selected");
  }

  // Applied to each mask after the split, so a selection here changes the frames used for training
  // without moving sequences between train and test.
  if (const auto select = samples.get_child_optional(KEY_SELECT_TRAIN_SAMPLES)) {
    for (Mask& mask : train) mask = mask.SelectActiveSamples(*select);
  }
  if (const auto select = samples.get_child_optional(KEY_SELECT_TEST_SAMPLES)) {
    for (Mask& mask : test) mask = mask.SelectActiveSamples(*select);
  }
}

// ---- frame rules -------------------------------------------------------------------------------

Mask Mask::InitFrames(const VecS& names) const {
  // The loop reads this mask and edits the copy, so switching a sequence off does not disturb the
  // iteration.
  Mask result(*this);
  for (Itr it = begin(); it != end(); ++it) {
    VecI candidates = PositionsWithAll(*it, names);
    Intersection(candidates, active_elements_[it.sequence()].ReturnIndexes(), 0);
    // The positions are in increasing order, so the first is the earliest: with common positions
    // 4, 7 and 9 and active ones 7 and 9, only 7 is kept. A sequence without any is switched off
    // by SetActiveElements.
    if (candidates.size() > 1) candidates.resize(1);
    result.SetActiveElements(it.sequence(), candidates);
  }
  return result;
}

Mask Mask::FollowingFrames(const VecS& names) const {
  Mask result(*this);
  for (Itr it = begin(); it != end(); ++it) {
    const VecI candidates = PositionsWithAll(*it, names);
    VecI kept;
    if (!candidates.empty()) {
      for (int pos : active_elements_[it.sequence()]) {
        // The first common position sets the start even when it is not active itself: with common
        // positions 5 and 8 and active ones 2, 6 and 7, the result is 6 and 7.
        if (pos >= candidates.front()) kept.push_back(pos);
      }
    }
    result.SetActiveElements(it.sequence(), kept);
  }
  return result;
}

Mask Mask::BetweenFrames(const std::string& name) const {
  Mask result(*this);
  for (Itr it = begin(); it != end(); ++it) {
    const Indexes& active = active_elements_[it.sequence()];
    VecI marks;
    if (it->features().count(name) > 0) marks = it->IndxFeature(name).ReturnIndexes();
    VecI kept;
    int rank = 0;
    for (std::size_t j = 0; j + 1 < marks.size(); ++j) {
      // A pair counts only when both of its marks are active. With marks 2, 5, 9 and 12 and 5
      // inactive, only the pair 9 and 12 remains.
      if (!active.FindIndex(marks[j], rank) || !active.FindIndex(marks[j + 1], rank)) continue;
      // Consecutive pairs share their inner marks; each position is kept once.
      const int from = kept.empty() ? marks[j] : std::max(marks[j], kept.back() + 1);
      // Every position from mark to mark is taken, whether or not it was active before. Marks 2, 5
      // and 9 give 2 to 5, then 6 to 9.
      for (int pos = from; pos <= marks[j + 1]; ++pos) kept.push_back(pos);
    }
    result.SetActiveElements(it.sequence(), kept);
  }
  return result;
}

// ---- configuration builders --------------------------------------------------------------------

namespace {

// Empty selections are left out, because TrainTestMask takes the mere presence of such a node as a
// request to select.
PTree SplitTree(const PTree& select, const PTree& split, const PTree& select_train,
                const PTree& select_test) {
  PTree tree;
  if (!IsEmptyTree(select)) tree.add_child(Mask::KEY_SELECT_SAMPLES, select);
  tree.add_child(Mask::KEY_SPLIT_DATA, split);
  if (!IsEmptyTree(select_train)) tree.add_child(Mask::KEY_SELECT_TRAIN_SAMPLES, select_train);
  if (!IsEmptyTree(select_test)) tree.add_child(Mask::KEY_SELECT_TEST_SAMPLES, select_test);
  return tree;
}

}  // namespace

PTree Mask::CrossValidationPT(int nb_fold, const PTree& select, const PTree& select_train,
                              const PTree& select_test) {
  PTree split;
  split.put(KEY_SPLIT_METHOD, SPLIT_CROSS_VALIDATION);
  // The number is written unchecked; CheckNbFold refuses a bad one when the split is run.
  split.put(KEY_NB_FOLD, nb_fold);
  return SplitTree(select, split, select_train, select_test);
}

PTree Mask::SimpleSplitPT(int part_train, int nb_fold, bool use_train, const PTree& select,
                          const PTree& select_train, const PTree& select_test) {
  PTree split;
  split.put(KEY_SPLIT_METHOD, SPLIT_SIMPLE);
  split.put(KEY_PART_TRAIN, part_train);
  split.put(KEY_USE_TRAIN, use_train);
  split.put(KEY_NB_FOLD, nb_fold);
  return SplitTree(select, split, select_train, select_test);
}

PTree Mask::NoSplitPT(const PTree& select, const PTree& select_train, const PTree& select_test) {
  PTree split;
  split.put(KEY_SPLIT_METHOD, SPLIT_NONE);
  return SplitTree(select, split, select_train, select_test);
}

// The method name goes under the same key as in a split, but TrainTestMask has no branch for
// KEY_POS_NEG, so this tree describes a selection and does not belong under KEY_SPLIT_DATA.
PTree Mask::PosNegSamplingPT(int nb_positive, int nb_negative, const std::string& target) {
  PTree tree;
  tree.put(KEY_SPLIT_METHOD, KEY_POS_NEG);
  tree.put(PARAM_POSNEG_NB_POS, nb_positive);
  tree.put(PARAM_POSNEG_NB_NEG, nb_negative);
  tree.put(PARAM_POSNEG_MAIN_TARGET, target);
  return tree;
}

PTree Mask::SelectSamplesPT(const PTree& select) {
  PTree tree;
  // The tree has no split node, so TrainTestMask cannot run on it until one is added.
  tree.add_child(KEY_SELECT_SAMPLES, select);
  return tree;
}

}  // namespace tavlix
