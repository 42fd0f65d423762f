/*
 * Checks the selections that thin a mask to a chosen set of samples, from a plain shuffle up to
 * SelectActiveSamples, which chains several rules. The tests lay out scores or labels with known
 * positions, pass the settings as a property tree, and compare the frames that remain active.
 * Exact positions in the random cases depend on the generator's seed and on the order of draws, so
 * an extra or missing draw moves later results. PosNegSampling rests on the two helpers tested
 * before it: SplitSegment picks positions inside a segment, and AddRankSegment orders the samples
 * of competing segments.
 */
#include "core/sampling/SampleSelection.h"

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "core/keys/TSKey.h"
#include "core/sampling/Mask.h"
#include "core/sampling/RandShuffle.h"
#include "core/sampling/sampling_fixture.h"
#include "support/expect_error.h"

namespace tavlix {
namespace {

using testing::Active;
using testing::ActiveSequences;
using testing::AddScalar;
using testing::Json;
using testing::MakeSequence;
using testing::Range;

// Timestamps of `positions` at 40 ms, with the segment's own first and last time as its bounds.
VecI EvenTimes(const VecI& positions) {
  // The result has two more entries than `positions`: the bounds sit at both ends, so times[i + 1]
  // belongs to positions[i]. Positions {10, 11} give {400, 400, 440, 440}. `positions` must not be
  // empty, as front() and back() are read.
  VecI times{positions.front() * testing::kFramePeriod};
  for (int pos : positions) times.push_back(pos * testing::kFramePeriod);
  times.push_back(positions.back() * testing::kFramePeriod);
  return times;
}

// [positives, negatives] of the score at the active positions.
VecI Kinds(const Mask& mask) { return mask.CountNbPosNegSamp(TSKey("score"), 50, 0); }

TEST(RandShuffle, DrawsAsTheOriginalShuffle) {
  // The generator's state carries over from one shuffle to the next, so the order of seven below
  // holds just after the ten have been drawn. Later tests quote both orders in their expected
  // frames.
  cv::RNG rng(32);
  VecI ten = Range(0, 9);
  RandShuffle(ten, rng);
  EXPECT_EQ(ten, (VecI{0, 1, 3, 2, 6, 5, 7, 4, 8, 9}));
  EXPECT_EQ(ShuffledIdentity(7, rng), (VecI{0, 4, 3, 2, 5, 1, 6}));
  VecI none;
  RandShuffle(none, rng);
  EXPECT_TRUE(none.empty());
}

// Two sequences of 60 frames: 10 positives (80), 100 negatives (0) and 10 others (30), mixed.
class RandomSelectionTest : public ::testing::Test {
 protected:
  RandomSelectionTest() {
    for (int s = 0; s < 2; ++s) {
      // In each sequence frames 3, 15, 27, 39 and 51 are positive, and frames 7, 19, 31, 43 and 55
      // score 30, between the thresholds, so that they belong to neither kind.
      VecF scores(60, 0.0f);
      for (int i = 0; i < 5; ++i) scores[i * 12 + 3] = 80.0f;
      for (int i = 0; i < 5; ++i) scores[i * 12 + 7] = 30.0f;
      list_.list_time_series_.push_back(MakeSequence(60));
      AddScalar(list_.list_time_series_.back(), "score", scores);
    }
  }

  // No thresholds are set, so these tests also rely on defaults that put 80 with the positives, 0
  // with the negatives and 30 with neither.
  Mask Select(int positives, int negatives) const {
    PTree tree;
    tree.put("target_feat", "score");
    tree.put("nb_positive", positives);
    tree.put("nb_negative", negatives);
    return Mask(&list_).RandomSelection(tree);
  }

  // Mutable so that the const helper can build a mask from a non-const pointer to the list.
  mutable ListTimeSeries list_;
};

TEST_F(RandomSelectionTest, KeepsTheWantedCountsOrScalesThemDown) {
  struct Case {
    int wanted_positives, wanted_negatives, positives, negatives;
  };
  // One ratio, capped at 1, scales both kinds, which keeps the wanted proportion. For {4, 400} it
  // is min(10 / 4, 100 / 400) = 0.25, giving 1 and 100. A kind with nothing wanted does not limit
  // the other.
  const Case cases[] = {
      {20, 20, 10, 10},  // r = min(10 / 20, 100 / 20) = 0.5
      {5, 30, 5, 30},   {10, 100, 10, 100}, {0, 20, 0, 20},
      {20, 0, 10, 0},   {0, 0, 0, 0},       {4, 400, 1, 100},
  };
  for (const Case& c : cases) {
    const Mask kept = Select(c.wanted_positives, c.wanted_negatives);
    EXPECT_EQ(Kinds(kept), (VecI{c.positives, c.negatives}))
        << c.wanted_positives << " " << c.wanted_negatives;
    // The total must match as well, or kept frames of neither kind would go unnoticed.
    EXPECT_EQ(kept.ReturnNbActiveElements(), c.positives + c.negatives);
  }
}

TEST_F(RandomSelectionTest, DrawsPositivesThenNegativesFromOneGenerator) {
  // The 10 positives are shuffled first: 0 1 3 2 6 5 7 4 8 9; the first five are kept.
  const Mask kept = Select(5, 0);
  // Positives are numbered through the sequences, 0 to 4 in the first and 5 to 9 in the second.
  // The kept numbers 0, 1, 3, 2 are frames 3, 15, 39 and 27 here, and they read back in ascending
  // order.
  EXPECT_EQ(Active(kept, 0), (VecI{3, 15, 27, 39}));
  EXPECT_EQ(Active(kept, 1), VecI{15});  // positive number 6
  // Each call starts its generator afresh, so equal settings give equal masks.
  EXPECT_EQ(Select(5, 7), Select(5, 7));
}

TEST_F(RandomSelectionTest, RefusesBadThresholds) {
  // Equal thresholds are refused too, not just reversed ones.
  PTree tree = Json(R"({"target_feat": "score", "nb_positive": 1, "nb_negative": 1,
                        "positive_threshold": 10, "negative_threshold": 10})");
  EXPECT_ERROR(Mask(&list_).RandomSelection(tree), RuntimeError,
               "TH_POSITIVE should be greater than TH_NEGATIVE!");
  tree.erase("nb_positive");
  // The thresholds are made valid first, so that the missing count is what raises the error.
  tree.put("positive_threshold", 20);
  EXPECT_THROW(Mask(&list_).RandomSelection(tree), boost::property_tree::ptree_bad_path);
}

TEST(RandomPerPersonSelection, KeepsAtMostTheWantedCountPerSequence) {
  ListTimeSeries list;
  for (int frames : {20, 5, 3, 4, 7}) list.list_time_series_.push_back(MakeSequence(frames));
  Mask mask(&list);
  mask.SetActiveElements(0, Range(10, 19));
  mask.SetActiveElements(1, {0, 2, 4});
  mask.SwitchOff(3);

  const Mask kept = mask.RandomPerPersonSelection(Json(R"({"nb_samples_persequence": 4})"));
  // The shuffled numbers index the list of active frames and not the sequence, so number 0 stands
  // for frame 10.
  EXPECT_EQ(Active(kept, 0), (VecI{10, 11, 12, 13}));  // shuffled 0 1 3 2 ...: the first four
  EXPECT_EQ(Active(kept, 1), (VecI{0, 2, 4}));
  EXPECT_TRUE(kept.ReturnActiveElements(2).Full());
  EXPECT_FALSE(kept.IsActive(3));
  // One generator for all: sequence 1 draws although it keeps all its active frames (they are not
  // its whole length), sequence 2 (whole) draws nothing. Had sequence 1 not drawn, sequence 4
  // would take the first four of 0 4 3 2 5 1 6.
  EXPECT_EQ(Active(kept, 4), (VecI{0, 1, 2, 4}));

  // A wanted count of zero switches the sequences off rather than leaving them as they are.
  const Mask none = mask.RandomPerPersonSelection(Json(R"({"nb_samples_persequence": 0})"));
  EXPECT_EQ(none.ReturnNbActiveTS(), 0);
}

// Label 0: two sequences of 25 frames; label 1: three of 10; one unlabelled (-1) sequence.
class UniformMulticlassTest : public ::testing::Test {
 protected:
  UniformMulticlassTest() {
    // Label 0 has 50 frames in sequences 0 and 2, label 1 has 30 in sequences 1, 4 and 5. The
    // label -1 marks sequence 3 as belonging to no class.
    const std::pair<int, float> sequences[] = {{25, 0},  {10, 1}, {25, 0},
                                               {10, -1}, {10, 1}, {10, 1}};
    for (auto [frames, label] : sequences) {
      list_.list_time_series_.push_back(MakeSequence(frames));
      AddScalar(list_.list_time_series_.back(), "label", VecF(frames, label));
    }
  }

  Mask Select(int nb_classes, int per_class) {
    PTree tree;
    tree.put("nb_classes", nb_classes);
    tree.put("nb_sample_per_class", per_class);
    tree.put("target_label_multiclass", "label");
    return Mask(&list_).UniformMulticlassSelection(tree);
  }

  ListTimeSeries list_;
};

TEST_F(UniformMulticlassTest, SharesEachClassQuotaAmongItsSequences) {
  const Mask kept = Select(2, 40);
  EXPECT_EQ(kept.ReturnActiveElements(0).size(), 20);  // min(40, 50) / 2
  EXPECT_EQ(kept.ReturnActiveElements(2).size(), 20);
  // The quota for label 1 is min(40, 30) / 3 = 10 frames, the full length of each of its
  // sequences.
  for (int sequence : {1, 4, 5}) EXPECT_TRUE(kept.ReturnActiveElements(sequence).Full());
  EXPECT_FALSE(kept.IsActive(3));
  EXPECT_EQ(kept, Select(2, 40));

  const Mask small = Select(2, 2);  // 2 / 3 = 0 per label-1 sequence: left as they are
  // The quota for label 0 is min(2, 50) / 2 = 1. A share that rounds down to 0, as for label 1,
  // does not switch the sequence off.
  EXPECT_EQ(small.ReturnActiveElements(0).size(), 1);
  EXPECT_TRUE(small.ReturnActiveElements(1).Full());
}

// Sequence 0 keeps its 10 active frames, fewer than its share of 17, yet draws from the shared
// generator, as RandomPerPersonSelection does: sequence 2 then takes what that selection takes.
TEST_F(UniformMulticlassTest, DrawsTheSharedGeneratorAsTheSelectionPerSequence) {
  Mask mask(&list_);
  mask.SetActiveElements(0, Range(0, 9));
  PTree tree;
  tree.put("nb_classes", 2);
  tree.put("nb_sample_per_class", 40);
  tree.put("target_label_multiclass", "label");
  const Mask uniform = mask.UniformMulticlassSelection(tree);  // min(40, 35) / 2 = 17
  // This leaves sequences 0 and 2 as the ones that can draw, in the same order as in the uniform
  // selection. That result is already computed, so changing the mask here does not touch it.
  for (int sequence : {1, 3, 4, 5}) mask.SwitchOff(sequence);
  const Mask per_sequence =
      mask.RandomPerPersonSelection(Json(R"({"nb_samples_persequence": 17})"));
  EXPECT_EQ(Active(uniform, 0), Range(0, 9));
  EXPECT_EQ(Active(uniform, 2).size(), 17u);
  EXPECT_EQ(Active(uniform, 2), Active(per_sequence, 2));
}

TEST_F(UniformMulticlassTest, RefusesAWrongNumberOfClasses) {
  // The number of distinct labels found has to equal nb_classes exactly: two labels fail against 3
  // and also against 1, with different messages.
  EXPECT_ERROR(Select(3, 10), RuntimeError,
               "The dataset does not provide samples for all classes. Expecting 3 and found 2.");
  EXPECT_ERROR(Select(1, 10), RuntimeError,
               "number of categories in the specified dataset is greater than the NB_CLASSES...");
  Mask unlabelled(&list_);
  // Just the sequence labelled -1 remains, so no class is found at all, and this is reported
  // before any comparison with nb_classes.
  for (int sequence : {0, 1, 2, 4, 5}) unlabelled.SwitchOff(sequence);
  EXPECT_ERROR(
      unlabelled.UniformMulticlassSelection(Json(
          R"({"nb_classes": 1, "nb_sample_per_class": 5, "target_label_multiclass": "label"})")),
      RuntimeError,
      "no data were selected in the given mask! (all labels defined by User should be "
      "greater or equal to zero)");
}

TEST(SplitSegment, PicksTheMiddleInTimeThenRandomOthers) {
  struct Case {
    VecI positions, times;
    int k;
    VecI expected;
  };
  // The middle is measured in time and not by index. In the third case the uncut bounds would put
  // it at 500 ms, nearest to position 2; after the cut it is 40 ms. In the fourth it is 100 ms,
  // and the frame at 20 ms is nearer than the one at 200 ms. Asking for more positions than exist
  // returns those there are.
  const Case cases[] = {
      {Range(10, 14), EvenTimes(Range(10, 14)), 1, {12}},
      {Range(10, 13), EvenTimes(Range(10, 13)), 1, {11}},  // a tie: the first wins
      // The wide edge gaps are cut down to the interior mean (40): position 1, not 2.
      {{0, 1, 2}, {-1000, 0, 40, 80, 2000}, 1, {1}},
      {{0, 1, 2, 3}, {0, 0, 10, 20, 200, 200}, 1, {2}},
      {{7}, {0, 280, 400}, 3, {7}},
      {Range(0, 4), EvenTimes(Range(0, 4)), 5, Range(0, 4)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SplitSegment(c.positions, c.times, c.k), c.expected) << c.positions.front();
  }

  // The further picks come from the global 48-bit generator, so it has to be seeded again before
  // each call for the two results to match.
  srand48(32);
  const VecI three = SplitSegment(Range(0, 9), EvenTimes(Range(0, 9)), 3);
  ASSERT_EQ(three.size(), 3u);
  EXPECT_TRUE(std::is_sorted(three.begin(), three.end()));
  // The middle pick is part of the result for larger k too. The times run from 0 to 360 ms with
  // their middle at 180, a tie between frames 4 and 5 that goes to 4.
  EXPECT_NE(std::find(three.begin(), three.end(), 4), three.end());
  srand48(32);
  EXPECT_EQ(SplitSegment(Range(0, 9), EvenTimes(Range(0, 9)), 3), three);

  // The two bounds are compulsory, so the number of times must be the number of positions plus 2.
  EXPECT_ERROR(SplitSegment({1, 2}, {0, 40, 80}, 1), RuntimeError,
               "A segment of 2 positions needs 4 times, given: 3");
}

TEST(AddRankSegment, RanksFirstSamplesFirstAndLongSegmentsBeforeShortOnes) {
  std::set<SamplesRank> ranks;
  AddRankSegment(Range(0, 4), EvenTimes(Range(0, 4)), 0, ranks, 20);
  AddRankSegment(Range(0, 49), EvenTimes(Range(0, 49)), 1, ranks, 20);
  AddRankSegment({3}, {0, 120, 200}, 2, ranks, 20);
  // A segment adds one entry per position up to the limit given last, 20 here, so the 50 positions
  // yield 20 entries. The segment number is part of the key, which keeps entries of different
  // segments apart in the set.
  EXPECT_EQ(ranks.size(), 5u + 20u + 1u);

  auto entry = ranks.begin();
  EXPECT_EQ(entry->segment, 1);  // the long one
  EXPECT_EQ(entry->order, 1);
  EXPECT_EQ(entry->interval, 980);  // its span 1960 over two
  ++entry;
  EXPECT_EQ(entry->segment, 0);
  // Half of its span of 160 ms.
  EXPECT_EQ(entry->interval, 80);
  ++entry;
  EXPECT_EQ(entry->segment, 2);
  // A segment of one position gets the interval 1 and not half of its 200 ms, so it comes last
  // among the first samples.
  EXPECT_EQ(entry->interval, 1);
  // Every segment is served once before any gets a second sample, however long the others are.
  for (++entry; entry != ranks.end(); ++entry) EXPECT_GT(entry->order, 1);

  // Interior mean 10.5: the wide edge gaps are cut to 10 ms each, leaving a span of 41 ms, so that
  // one more sample covers 20 ms, two more 13 ms, and three more 10 ms once the 11 ms gap is out.
  std::set<SamplesRank> cut;
  AddRankSegment({0, 1, 2}, {0, 100, 110, 121, 300}, 4, cut, 20);
  VecI intervals;
  for (const SamplesRank& rank : cut) intervals.push_back(rank.interval);
  EXPECT_EQ(intervals, (VecI{20, 13, 10}));

  // The fields are interval, order and segment. A lower order comes first whatever the interval;
  // at equal order the longer interval comes first, and at equal interval the lower segment
  // number.
  EXPECT_TRUE((SamplesRank{1, 1, 9}) < (SamplesRank{1000, 2, 0}));
  EXPECT_TRUE((SamplesRank{500, 2, 9}) < (SamplesRank{100, 2, 0}));
  EXPECT_TRUE((SamplesRank{100, 2, 0}) < (SamplesRank{100, 2, 1}));
}

// One sequence of 30 frames: negatives at 0-9, positives at 10-14 and 17-19 with two frames of
// neither between them (one segment), negatives at 20-29.
class PosNegSamplingTest : public ::testing::Test {
 protected:
  PosNegSamplingTest() {
    VecF scores(30, 0.0f);
    for (int i = 10; i < 20; ++i) scores[i] = 80.0f;
    scores[15] = scores[16] = 30.0f;
    // The third argument is the name that dataset settings are matched against.
    list_.list_time_series_.push_back(MakeSequence(30, "seq", "alpha"));
    AddScalar(list_.list_time_series_[0], "score", scores);
  }

  Mask Sample(const std::string& json) const { return Mask(&list_).PosNegSampling(Json(json)); }

  mutable ListTimeSeries list_;
};

TEST_F(PosNegSamplingTest, GivesEverySegmentItsRankedSamples) {
  // Frame 5 is the middle of segment 0-9 when the segment reaches to frame 10 at 400 ms; with its
  // own last frame as the bound, a tie would have given 4. The positives run from 400 to 760 ms
  // around the gap, and frame 14 at 560 ms lies closest to their middle.
  EXPECT_EQ(Active(Sample(R"({"target_feat": "score", "nb_positive": 1, "nb_negative": 2})"), 0),
            (VecI{5, 14, 24}));

  // A third negative goes to the first segment: equal ranks fall to the lower segment number.
  srand48(32);
  const Mask four = Sample(R"({"target_feat": "score", "nb_positive": 1, "nb_negative": 3})");
  const VecI kept = Active(four, 0);
  ASSERT_EQ(kept.size(), 4u);
  // The positions come back sorted, so the first two being below 10 shows that segment 0-9
  // received the extra sample. Its random companion may lie on either side of frame 5, hence the
  // check of both places.
  EXPECT_LT(kept[1], 10);
  EXPECT_TRUE(kept[0] == 5 || kept[1] == 5);
  EXPECT_EQ(kept[2], 14);
  EXPECT_EQ(kept[3], 24);

  EXPECT_EQ(
      Sample(R"({"target_feat": "score", "nb_positive": 0, "nb_negative": 0})").ReturnNbActiveTS(),
      0);
}

TEST_F(PosNegSamplingTest, RanksExpressiveNegativesApart) {
  // Marking frames 0-4 splits the first negative segment in two, 0-4 and 5-9. The label "none" is
  // not in the sequence, and that is accepted.
  AddScalar(list_.list_time_series_[0], "AU", VecF(5, 80.0f), Range(0, 4));
  const std::string base =
      R"("target_feat": "score", "nb_positive": 1, "nb_negative": 2, "expressive_labels": "AU,none")";
  // nb_expressive is a fraction of nb_negative: 0.5 of 2 reserves one sample for the expressive
  // segment, which gives frame 2. The other negative goes to the longest remaining segment, 20-29.
  EXPECT_EQ(Active(Sample("{" + base + R"(, "nb_expressive": 0.5})"), 0), (VecI{2, 14, 24}));
  // Without expressive sampling the expressive segment 0-4 is ranked with the negatives, and the
  // two longer negative segments win.
  EXPECT_EQ(Active(Sample("{" + base + "}"), 0), (VecI{7, 14, 24}));
  // Here 2 times 2 asks for four expressive samples out of two negatives.
  EXPECT_ERROR(Sample("{" + base + R"(, "nb_expressive": 2})"), RuntimeError,
               "number of expressive negative samples exceeds the number of negative samples");
}

TEST(PosNegSampling, DatasetQuotasReservePositivesForTheirDatasets) {
  // "beta" has two long positive segments, "alpha" one short one.
  ListTimeSeries list;
  VecF beta(40, 0.0f);
  for (int i = 5; i < 15; ++i) beta[i] = 90.0f;
  for (int i = 25; i < 35; ++i) beta[i] = 90.0f;
  VecF alpha(10, 0.0f);
  alpha[4] = alpha[5] = 90.0f;
  list.list_time_series_.push_back(MakeSequence(40, "b", "beta"));
  AddScalar(list.list_time_series_[0], "score", beta);
  list.list_time_series_.push_back(MakeSequence(10, "a", "alpha"));
  AddScalar(list.list_time_series_[1], "score", alpha);
  const Mask mask(&list);
  const std::string base = R"("target_feat": "score", "nb_positive": 2, "nb_negative": 0)";

  // Without quotas both positives go to "beta": its two segments of ten frames outrank the segment
  // of two frames in "alpha" at the first round.
  const Mask plain = mask.PosNegSampling(Json("{" + base + "}"));
  EXPECT_EQ(Kinds(plain), (VecI{2, 0}));
  EXPECT_FALSE(plain.IsActive(1));

  ::testing::internal::CaptureStdout();
  // Half of the two positives, one sample, is reserved for the listed datasets. "gamma" matches no
  // sequence and is passed over, so the sample falls to "alpha".
  const Mask quota = mask.PosNegSampling(Json("{" + base + R"(, "display_stats_segment": true,
      "datasets_split": {"from_datasets": "gamma,alpha", "nb_from_datasets": 0.5}})"));
  // The five of type 0 are the negative stretches, three in "beta" and two in "alpha". The
  // positive segment of the listed dataset is counted apart as type 3, leaving the two of "beta"
  // as type 1.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "5 segments of type 0\n2 segments of type 1\n0 segments of type 2\n"
            "1 segments of type 3\n");
  EXPECT_EQ(Kinds(quota), (VecI{2, 0}));
  EXPECT_EQ(Active(quota, 1).size(), 1u);
  EXPECT_EQ(Active(quota, 0).size(), 1u);

  // A fraction of 1.5 would reserve three of the two positives.
  EXPECT_ERROR(mask.PosNegSampling(Json("{" + base + R"(, "datasets_split":
                   {"from_datasets": "alpha", "nb_from_datasets": 1.5}})")),
               RuntimeError,
               "Number of positive samples too small to respect the number of positive samples "
               "per dataset");
}

TEST_F(PosNegSamplingTest, RandomSubsetTakesOneSampleFromEachDrawnSegment) {
  // The wanted counts would fill nine samples over three segments, but the subset reduces this to
  // two segments with one sample each.
  const Mask two =
      Sample(R"({"target_feat": "score", "nb_positive": 3, "nb_negative": 6, "random_subset": 2})");
  const VecI kept = Active(two, 0);
  ASSERT_EQ(kept.size(), 2u);
  const auto segment_of = [](int pos) { return pos < 10 ? 0 : pos < 20 ? 1 : 2; };
  EXPECT_NE(segment_of(kept[0]), segment_of(kept[1]));
  // Whichever segments are drawn, the sample kept is the one nearest the middle, the same frames
  // as when one sample is taken per segment.
  for (int pos : kept) EXPECT_TRUE(pos == 5 || pos == 14 || pos == 24) << pos;

  // There are three segments, so four samples would need a second one from some segment.
  EXPECT_ERROR(
      Sample(R"({"target_feat": "score", "nb_positive": 1, "nb_negative": 1, "random_subset": 4})"),
      NotImplementedError, "I was lazy: Only 1 sample per segment implemented");
}

TEST(PercPosNegSampling, BalancesTheClassesOfAnOperatorTarget) {
  ListTimeSeries list;
  VecF scores(14, 0.0f);
  for (int i = 5; i < 8; ++i) scores[i] = -80.0f;  // positives once made absolute
  list.list_time_series_.push_back(MakeSequence(14));
  AddScalar(list.list_time_series_[0], "score", scores);
  const Mask mask(&list);
  // The target may be an operator applied to a feature instead of a feature name, and the classes
  // are then decided on the computed values.
  const std::string target = R"("target_feat": {"operator": {"name": "Abs", "inputs": "score"}})";

  const Mask balanced =
      mask.PercPosNegSampling(Json("{" + target + R"(, "balanced_sampling": true})"));
  // Three positives are matched with three of the eleven negatives.
  EXPECT_EQ(Active(balanced, 0).size(), 6u);
  EXPECT_EQ(Kinds(balanced), (VecI{0, 3}));  // the raw score: positives are negative
  const VecI kept = Active(balanced, 0);
  for (int pos : Range(5, 7)) EXPECT_NE(std::find(kept.begin(), kept.end(), pos), kept.end());

  EXPECT_ERROR(mask.PercPosNegSampling(Json("{" + target + R"(, "balanced_sampling": false})")),
               NotImplementedError,
               "I was lazy: Percentage based postive/negative sampling only supports balanced "
               "datasets.");
  // The raw score has no positives, as -80 is below zero, so one class is left and nothing can be
  // balanced against it.
  EXPECT_ERROR(
      mask.PercPosNegSampling(Json(R"({"target_feat": "score", "balanced_sampling": true})")),
      RuntimeError, "Unable to balance, mask contains a single class only");
}

// Three sequences of 10 frames from studies a, b and c; "face" on frames 2-7 of each, "score"
// rising.
class SelectActiveSamplesTest : public ::testing::Test {
 protected:
  SelectActiveSamplesTest() {
    for (const char* study : {"a", "b", "c"}) {
      // Sequences 0, 1 and 2 belong to the studies a, b and c in that order, which the expected
      // indexes below rely on.
      list_.list_time_series_.push_back(MakeSequence(10, std::string("seq_") + study, study));
      TimeSeries& series = list_.list_time_series_.back();
      AddScalar(series, "face", VecF(6, 1.0f), Range(2, 7));
      VecF scores;
      for (int i = 0; i < 10; ++i) scores.push_back(10.0f * i);
      AddScalar(series, "score", scores);
    }
  }

  Mask Select(const std::string& json) const {
    return Mask(&list_).SelectActiveSamples(Json(json));
  }

  mutable ListTimeSeries list_;
};

TEST_F(SelectActiveSamplesTest, RestrictsByDatasetFeatureAndThreshold) {
  // The names form a comma-separated list, and the empty piece between the two commas is ignored.
  const Mask by_dataset = Select(R"({"needed_datasets": "a,,c"})");
  EXPECT_EQ(ActiveSequences(by_dataset), (VecI{0, 2}));
  EXPECT_TRUE(by_dataset.ReturnActiveElements(0).Full());

  EXPECT_EQ(Active(Select(R"({"needed_feature": "face"})"), 1), Range(2, 7));
  // A sequence needs every listed feature; one absent name is enough to switch it off.
  EXPECT_EQ(Select(R"({"needed_feature": "face,absent"})").ReturnNbActiveTS(), 0);

  // Repeated thresholded_feature entries all apply, one after the other. Both limits are inclusive
  // and an empty one means no limit: from 30 up gives frames 3-9, up to 60 gives 0-6, and together
  // with "face" on 2-7 frames 3-6 remain.
  const Mask thresholded = Select(R"({"needed_feature": "face",
      "thresholded_feature": {"input": "score", "threshold_inf": "30", "threshold_sup": ""},
      "thresholded_feature": {"input": "score", "threshold_inf": "", "threshold_sup": "60"}})");
  EXPECT_EQ(Active(thresholded, 2), (VecI{3, 4, 5, 6}));
  // The highest score is 90, so no frame passes and the sequences are switched off rather than
  // left with an empty list.
  EXPECT_EQ(Select(R"({"thresholded_feature": {"input": "score", "threshold_inf": "95",
                       "threshold_sup": ""}})")
                .ReturnNbActiveTS(),
            0);

  EXPECT_EQ(Select("{}"), Mask(&list_));
  // Unlike the thresholds, needed_feature may appear once; several names go into its one
  // comma-separated value.
  EXPECT_ERROR(Select(R"({"needed_feature": "face", "needed_feature": "score"})"), RuntimeError,
               " usage of this function has changed, please store a VecS in the PTree instead of "
               "a several names under the same key");
}

TEST_F(SelectActiveSamplesTest, AppliesFrameRulesThenSamplingInOrder) {
  const Mask first = Select(R"({"needed_datasets": "b", "init_frame": "face"})");
  EXPECT_EQ(ActiveSequences(first), VecI{1});
  EXPECT_EQ(Active(first, 1), VecI{2});

  // The frame rule runs before the per-sequence sampling.
  const Mask following = Select(R"({"random_persequence": {"nb_samples_persequence": 3},
                                    "following_frames": "face"})");
  for (int sequence = 0; sequence < 3; ++sequence) {
    const VecI kept = Active(following, sequence);
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_GE(kept.front(), 2);
  }
}

TEST_F(SelectActiveSamplesTest, GivesTheSameMaskOnEveryRun) {
  const std::string tree = R"({"sample_pos_neg": {"target_feat": "score", "nb_positive": 4,
      "nb_negative": 2, "negative_threshold": 20}, "random_persequence":
      {"nb_samples_persequence": 3}})";
  const Mask once = Select(tree);
  // Advancing the global generator between the runs shows that the selection does not continue
  // from whatever state it finds there.
  lrand48();
  EXPECT_EQ(Select(tree), once);
  // Four positives and two negatives are spread as 3, 2 and 1 over the sequences, since equal
  // ranks go to the lower segment first. The limit of three per sequence therefore removes
  // nothing.
  EXPECT_EQ(once.ReturnNbActiveElements(), 6);
}

}  // namespace
}  // namespace tavlix
