// Sample selection for training: what Mask::SelectActiveSamples does with a selection tree, and
// the segment ranking behind the positive and negative sampling.
//
// A selection tree restricts, then subsamples, in this order (each step when its key is present):
//   "needed_datasets"      the sequence's "Name study" text must be one of these (comma list);
//   "needed_feature"       every sample must have each of these features (comma list, given once);
//   "thresholded_feature"  repeated {"input": <key>, "threshold_inf": "", "threshold_sup": "90"}:
//                          a sample whose value row leaves the bounds is dropped (empty: no bound);
//   "init_frame", "between_frames", "following_frames"   the frame rules of Mask;
//   "sample_pos_neg"       positive and negative segments of a target, ranked by their span:
//                          {"target_feat": "smile", "nb_positive": 100, "nb_negative": 200,
//                           "positive_threshold": 50, "negative_threshold": 0,
//                           "expressive_labels": "AU4,AU9", "nb_expressive": 0.25,
//                           "datasets_split": {"from_datasets": "studyA", "nb_from_datasets": 0.3},
//                           "random_subset": 0, "display_stats_segment": false};
//   "sample_multiclass_uniformly"  {"target_label_multiclass": "label", "nb_classes": 3,
//                                   "nb_sample_per_class": 500};
//   "random_selection"     {"target_feat": "smile", "nb_positive": 100, "nb_negative": 100};
//   "positive_negative_percentage"  {"balanced_sampling": true, "target_feat": "smile"};
//   "random_persequence"   {"nb_samples_persequence": 20}.
//
// A sample is positive when its target value (the first element of the value matrix) is at least
// "positive_threshold" (default 50), and negative when it lies within 0 .. "negative_threshold"
// (default 0).
//
// Segment types of the positive and negative sampling: 0 negative, 1 positive, 2 expressive
// negative (a negative where an expressive label feature reaches the positive threshold), and 3, 4,
// ... for the positives of the sequences named by the first, second, ... "datasets_split" quota.
// Each quota reserves int(share x "nb_positive") of the wanted positives for its datasets' positive
// segments, ranked apart from the other positives.
#pragma once

#include <set>

#include "utils/types.h"

namespace tavlix {

class Indexes;
class TimeSeries;
class TSKey;

// What a target value makes of a sample.
constexpr int SAMPLE_NEITHER = -1;
constexpr int SAMPLE_NEGATIVE = 0;
constexpr int SAMPLE_POSITIVE = 1;

// Segment types of the positive and negative sampling (see above).
constexpr int SEGMENT_NEGATIVE = 0;
constexpr int SEGMENT_POSITIVE = 1;
constexpr int SEGMENT_EXPRESSIVE = 2;
constexpr int SEGMENT_FIRST_QUOTA = 3;

// The ranks given to each segment are computed for up to this many samples.
constexpr int MAX_RANKS_PER_SEGMENT = 20;

int ClassifySample(float value, int positive_threshold, int negative_threshold);

// The first element of the value of `key` at every position of `positions`, in order.
VecF TargetValues(const TimeSeries& series, const TSKey& key, const Indexes& positions);

// The positions of a switched-off sequence: an empty list of length 0.
Indexes NoPositions();

// True when `tree` holds neither children nor a text.
bool IsEmptyTree(const PTree& tree);

// One candidate sample of a segment: the time it would cover (ms, at least 1), its order within the
// segment (1 for the segment's first sample) and the segment's number. Any first sample comes
// before every other; otherwise the smaller 2000 / interval + order comes first, then the smaller
// segment number.
struct SamplesRank {
  int interval;
  int order;
  int segment;

  bool operator<(const SamplesRank& other) const;
};

// `times` holds the timestamp before the segment, the timestamp of each of its `positions`, and the
// timestamp after it (positions.size() + 2 values).

// k positions of a segment: the one nearest its middle in time, then k - 1 others drawn with
// lrand48, in increasing order. A segment of one position is returned as it is.
VecI SplitSegment(const VecI& positions, const VecI& times, int k);

// Inserts the ranks of the segment's first min(positions, max_ranks) samples into `ranks`.
void AddRankSegment(const VecI& positions, const VecI& times, int segment,
                    std::set<SamplesRank>& ranks, int max_ranks);

}  // namespace tavlix
