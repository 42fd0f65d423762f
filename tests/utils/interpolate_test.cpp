/*
 * Pins down how stored samples answer a timestamp query when the answer is blended, taken from the
 * nearest sample, or held from the last one. Samples feeds its pairs through AddSample in list
 * order, so the lists must be strictly increasing in time. QueryTimestamp and ValidQuery are
 * tested apart because they disagree on some queries: past the last sample, nearest and fill still
 * return a value while ValidQuery says false. Expected values are compared exactly, without a
 * tolerance.
 */
#include "utils/interpolate.h"

#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

// Given to the constructors as the marker for "no value", and used as a sample value where a test
// needs a gap. A float holds -999 exactly, so EXPECT_EQ on it is reliable.
constexpr int kMissing = -999;
// Any ordered comparison with NaN is false, so a range check written as "below first or above
// last" lets it through. The tests pass it wherever a timestamp is accepted.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// An error from AddSample leaves through here, so a badly ordered list fails the test before any
// query runs.
template <typename Interpolator>
Interpolator Samples(std::initializer_list<std::pair<float, float>> samples) {
  Interpolator interpolator(kMissing);
  for (const auto& [t, v] : samples) interpolator.AddSample(t, v);
  return interpolator;
}

struct Query {
  float at;
  float value;
};

TEST(Interpolation, AnswersBetweenAndBeyondTwoSamples) {
  auto linear = Samples<LinearInterpolation>({{0, 0}, {10, 100}});
  auto nearest = Samples<NNInterpolation>({{0, 0}, {10, 100}});
  auto fill = Samples<FillInterpolation>({{0, 0}, {10, 100}});
  // Only the first element has to spell out Query: the bare braced pairs play no part in deducing
  // the list's element type. Expected values follow the straight line: 2.5 is a quarter of the way
  // to 10, hence 25.
  for (const Query q : {Query{5, 50}, {0, 0}, {10, 100}, {2.5f, 25}}) {
    EXPECT_EQ(linear.QueryTimestamp(q.at), q.value) << q.at;
  }
  // A tie goes to the earlier sample.
  for (const Query q : {Query{4, 0}, {5, 0}, {6, 100}, {20, 100}, {-3, 0}, {10, 100}}) {
    EXPECT_EQ(nearest.QueryTimestamp(q.at), q.value) << q.at;
  }
  // A value holds right up to the next timestamp: 9.9 still gives 0, and 10 itself already gives
  // 100.
  for (const Query q : {Query{0, 0}, {9.9f, 0}, {10, 100}, {50, 100}}) {
    EXPECT_EQ(fill.QueryTimestamp(q.at), q.value) << q.at;
  }
}

TEST(Interpolation, WalksThroughManySamples) {
  auto linear = Samples<LinearInterpolation>({{0, 1}, {2, 3}, {3, -1}, {7, -1}, {8, 7}});
  auto nearest = Samples<NNInterpolation>({{0, 1}, {2, 3}, {3, -1}, {7, -1}, {8, 7}});
  auto fill = Samples<FillInterpolation>({{0, 1}, {2, 3}, {3, -1}, {7, -1}, {8, 7}});
  // At 2.5 the segment runs from 3 down to -1, so halfway gives 3 + 0.5 * -4 = 1. At 7.5 it climbs
  // from -1 to 7, giving 3.
  for (const Query q : {Query{1, 2}, {2, 3}, {2.5f, 1}, {5, -1}, {7.5f, 3}, {8, 7}}) {
    EXPECT_EQ(linear.QueryTimestamp(q.at), q.value) << q.at;
  }
  // 1.5 is 0.5 away from the sample at 2 but 1.5 away from the one at 0, hence 3. 2.5 is a tie and
  // stays with the sample at 2, while 2.6 moves on to the one at 3.
  for (const Query q : {Query{1.5f, 3}, {2.5f, 3}, {2.6f, -1}, {7.6f, 7}, {3, -1}}) {
    EXPECT_EQ(nearest.QueryTimestamp(q.at), q.value) << q.at;
  }
  for (const Query q : {Query{1.9f, 1}, {2, 3}, {2.9f, 3}, {7.9f, -1}, {8, 7}}) {
    EXPECT_EQ(fill.QueryTimestamp(q.at), q.value) << q.at;
  }
}

TEST(Interpolation, LinearKeepsTheMissingMarker) {
  auto linear = Samples<LinearInterpolation>({{0, kMissing}, {10, 100}, {20, 50}, {30, kMissing}});
  // Blending the marker like a number would give (-999 + 100) / 2 = -449.5, which no caller could
  // recognise as missing.
  EXPECT_EQ(linear.QueryTimestamp(5), kMissing);
  EXPECT_EQ(linear.QueryTimestamp(15), 75);
  EXPECT_EQ(linear.QueryTimestamp(25), kMissing);
  EXPECT_EQ(linear.QueryTimestamp(10), 100);  // a real sample next to a missing one
}

TEST(Interpolation, SaysWhichQueriesItCanAnswer) {
  // The table holds base pointers, so the calls must dispatch virtually: the base's own ValidQuery
  // raises an error.
  struct Case {
    const char* name;
    std::shared_ptr<Interpolate> interpolator;
    float at;
    bool valid;
  };
  const auto linear =
      std::make_shared<LinearInterpolation>(Samples<LinearInterpolation>({{0, 0}, {10, 100}}));
  const auto nearest =
      std::make_shared<NNInterpolation>(Samples<NNInterpolation>({{0, 0}, {10, 100}}));
  const auto fill =
      std::make_shared<FillInterpolation>(Samples<FillInterpolation>({{0, 0}, {10, 100}}));
  const auto one_linear =
      std::make_shared<LinearInterpolation>(Samples<LinearInterpolation>({{3, 7}}));
  const auto one_nearest = std::make_shared<NNInterpolation>(Samples<NNInterpolation>({{3, 7}}));
  const auto one_fill = std::make_shared<FillInterpolation>(Samples<FillInterpolation>({{3, 7}}));
  // Linear accepts only the closed range from first to last sample. Fill also accepts times before
  // its first sample, and nearest with a single sample reports false even at that sample's time.
  const Case cases[] = {
      {"linear", linear, 0, true},
      {"linear", linear, 10, true},
      {"linear", linear, 10.5f, false},
      {"linear", linear, -1, false},
      {"linear", linear, kNaN, false},
      {"linear one", one_linear, 3, true},
      {"linear one", one_linear, 4, false},
      {"nearest", nearest, 5, true},
      {"nearest", nearest, 11, false},
      {"nearest one", one_nearest, 3, false},
      {"fill", fill, 10, true},
      {"fill", fill, 11, false},
      {"fill", fill, -1, true},
      {"fill one", one_fill, 3, true},
      {"fill", fill, kNaN, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.interpolator->ValidQuery(c.at), c.valid) << c.name << " at " << c.at;
  }
  // With no samples ValidQuery returns false instead of raising, unlike QueryTimestamp.
  EXPECT_FALSE(LinearInterpolation(kMissing).ValidQuery(0));
  EXPECT_FALSE(NNInterpolation(kMissing).ValidQuery(0));
  EXPECT_FALSE(FillInterpolation(kMissing).ValidQuery(0));

  // One sample: linear answers at its timestamp, nearest everywhere.
  EXPECT_EQ(one_linear->QueryTimestamp(3), 7);
  EXPECT_EQ(one_nearest->QueryTimestamp(-50), 7);
  EXPECT_EQ(one_nearest->QueryTimestamp(50), 7);
  // A lone sample is returned whatever the query, even NaN; with two samples the same query raises
  // an error.
  EXPECT_EQ(one_nearest->QueryTimestamp(kNaN), 7);
  EXPECT_EQ(one_fill->QueryTimestamp(50), 7);
  // Before the first sample fill answers the first value.
  EXPECT_EQ(one_fill->QueryTimestamp(-50), 7);
  EXPECT_EQ(fill->QueryTimestamp(-1), 0);
}

TEST(Interpolation, RefusesQueriesWithoutAnAnswer) {
  auto linear = Samples<LinearInterpolation>({{0, 0}, {10, 100}});
  EXPECT_ERROR(linear.QueryTimestamp(11), RuntimeError,
               "Query Timestamp for Linear Interpolation is larger than the last added timestamp");
  const std::string smaller =
      "Query Timestamp for Linear Interpolation is smaller than the first added timestamp";
  EXPECT_ERROR(linear.QueryTimestamp(-1), RuntimeError, smaller);
  // NaN must end in the "smaller" branch, which a plain "query < first" test would not take.
  EXPECT_ERROR(linear.QueryTimestamp(kNaN), RuntimeError, smaller);
  EXPECT_ERROR(LinearInterpolation(kMissing).QueryTimestamp(0), RuntimeError,
               "At least two samples are needed to perform interpolation");

  const std::string no_sample = "At least one sample is needed to perform interpolation";
  EXPECT_ERROR(NNInterpolation(kMissing).QueryTimestamp(0), RuntimeError, no_sample);
  EXPECT_ERROR(FillInterpolation(kMissing).QueryTimestamp(0), RuntimeError, no_sample);
  auto fill = Samples<FillInterpolation>({{0, 0}, {10, 100}});
  EXPECT_ERROR(fill.QueryTimestamp(kNaN), RuntimeError, "Query Timestamp is not a number");
  auto nearest = Samples<NNInterpolation>({{0, 0}, {10, 100}});
  EXPECT_ERROR(nearest.QueryTimestamp(kNaN), RuntimeError, "Query Timestamp is not a number");

  const std::string base = "Please choose an implemented interpolation method";
  // The base class stores samples but has no method of its own to answer with, so both query calls
  // raise even at a stored timestamp.
  Interpolate plain(kMissing);
  plain.AddSample(0, 1);
  EXPECT_ERROR(plain.QueryTimestamp(0), RuntimeError, base);
  EXPECT_ERROR(plain.ValidQuery(0), RuntimeError, base);
}

TEST(Interpolation, TakesOnlyIncreasingTimestamps) {
  const std::string message = "Added Timestamps must be strictly increasing";
  FillInterpolation fill(kMissing);
  EXPECT_ERROR(fill.LastTimeStamp(), RuntimeError, "No timestamps have been added");
  // NaN is refused even as the very first sample, when there is no earlier timestamp to compare it
  // with.
  EXPECT_ERROR(fill.AddSample(kNaN, 1), RuntimeError, message);
  fill.AddSample(4, 1);
  EXPECT_ERROR(fill.AddSample(4, 2), RuntimeError, message);
  EXPECT_ERROR(fill.AddSample(3, 2), RuntimeError, message);
  EXPECT_ERROR(fill.AddSample(kNaN, 2), RuntimeError, message);
  fill.AddSample(5, 3);
  EXPECT_EQ(fill.LastTimeStamp(), 5);
  EXPECT_EQ(fill.QueryTimestamp(4.5f), 1);  // the refused samples left no trace
}

TEST(Interpolation, LocatesTheSampleBeforeAQuery) {
  const auto samples = Samples<Interpolate>({{0, 0}, {2, 0}, {5, 0}});
  struct Case {
    // The result is true only when a sample lies strictly after the query and none sits exactly on
    // it. The index is the last sample at or before the query, or -1 before the first. False alone
    // does not tell an exact hit from a query past the end.
    float at;
    bool before;
    int index;
  };
  // Beyond the last sample and for NaN the index keeps its earlier value, here 42.
  const Case cases[] = {{-1, true, -1}, {0, false, 0}, {1, true, 0},   {2, false, 1},
                        {4, true, 1},   {5, false, 2}, {6, false, 42}, {kNaN, false, 42}};
  for (const Case& c : cases) {
    // Set afresh in each pass, so an untouched index shows up as 42 and not as the previous case's
    // answer.
    int index = 42;
    EXPECT_EQ(samples.IndxPrevTimestamp(c.at, index), c.before) << c.at;
    EXPECT_EQ(index, c.index) << c.at;
  }
}

}  // namespace
}  // namespace tavlix
