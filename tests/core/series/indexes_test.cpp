/*
 * Checks the set of active positions that the rest of the data model uses to say which frames have
 * data. An empty list over n positions means all of them, the list {-1} means none, and otherwise
 * the list is strictly increasing and below n. Construction turns a complete list into the empty
 * form, while appending can leave a complete list written out, so callers should rely on Full,
 * size and iteration and not on the list itself. The tests follow these forms through growth,
 * search, set operations and both directions of walking, and check that refused calls leave the
 * set as it was.
 */
#include "core/series/Indexes.h"

#include <typeinfo>

#include <gtest/gtest.h>

#include "support/expect_error.h"
#include "support/log_capture.h"

namespace tavlix {
namespace {

// Range-for uses begin and end, so the result does not depend on which form is stored.
VecI Walk(const Indexes& set) {
  VecI out;
  for (const int p : set) out.push_back(p);
  return out;
}

// Walks an explicit list backwards, as the real-time readers of recent frames do.
VecI WalkBack(const VecI& list) {
  VecI out;
  // Both ends are wrapped reverse iterators of the list, so {1, 4} is visited as 4, then 1.
  const IndexesReverseIterator end(list.crend());
  for (IndexesReverseIterator it(list.crbegin()); it != end; ++it) out.push_back(*it);
  return out;
}

TEST(Indexes, ConstructionValidatesAndNormalises) {
  // `stored` is the list expected after construction, which may differ from the one passed in;
  // `size` counts active positions and `nb` all of them.
  struct Case {
    VecI list;
    int nb;
    VecI stored;
    int size;
    bool full;
    bool no_data;
  };
  const Case cases[] = {
      {{}, 5, {}, 5, true, false},
      {{0, 1, 2}, 3, {}, 3, true, false},  // complete: stored as the full form
      {{-1}, 3, {-1}, 0, false, true},
      {{1, 4}, 5, {1, 4}, 2, false, false},
  };
  for (const auto& c : cases) {
    const Indexes set(c.list, c.nb);
    EXPECT_EQ(set.data(), c.stored) << ::testing::PrintToString(c.list);
    EXPECT_EQ(set.nb_elements(), c.nb);
    EXPECT_EQ(set.size(), c.size);
    EXPECT_EQ(set.Full(), c.full);
    EXPECT_EQ(set.NoData(), c.no_data);
  }
  const Indexes all({}, 5);
  // In a full set the i-th active position is i itself, computed without a list.
  EXPECT_EQ(all[3], 3);
  EXPECT_EQ(all.ReturnIndexes(), (VecI{0, 1, 2, 3, 4}));
  EXPECT_EQ(Indexes({-1}, 3).ReturnIndexes(), VecI{});
  // The subscript takes a rank, not a position: rank 1 in {1, 4} is 4.
  EXPECT_EQ(Indexes({1, 4}, 5)[1], 4);

  const Indexes none;
  EXPECT_EQ(none.data(), VecI{-1});
  EXPECT_EQ(none.size(), 0);
  EXPECT_TRUE(none.NoData());
}

TEST(Indexes, RefusesMalformedLists) {
  const std::string increasing = "Index vector should be a vector of strictly increasing indexes";
  // The marker -1 is valid only as the sole entry.
  EXPECT_ERROR(Indexes({-1, 2}, 3), RuntimeError, "Negative index");
  EXPECT_ERROR(Indexes({-2}, 3), RuntimeError, "Negative index");
  EXPECT_ERROR(Indexes({1, 1}, 3), RuntimeError, increasing);
  EXPECT_ERROR(Indexes({2, 1}, 3), RuntimeError, increasing);
  EXPECT_ERROR(Indexes({0}, 0), RuntimeError, "Index vector can't be of size 0");
  EXPECT_ERROR(Indexes({}, -1), RuntimeError, "Index vector can't be of size 0");
  // Positions run from 0 to 2 when there are 3, so 3 is already outside.
  EXPECT_ERROR(Indexes({0, 3}, 3), RuntimeError, "Wrong size of index vector");
}

TEST(Indexes, ReverseOrderConstructorReversesTheList) {
  const VecI decreasing{4, 2, 0};
  // The third argument says where the backward walk of the list begins; the entries are stored in
  // that order, which must be increasing.
  const Indexes set(decreasing, 5, decreasing.crbegin());
  EXPECT_EQ(set.data(), (VecI{0, 2, 4}));
  const VecI complete{2, 1, 0};
  // Reversed, the list is {0, 1, 2} over 3 positions, so it is reduced to the empty form as well.
  EXPECT_TRUE(Indexes(complete, 3, complete.crbegin()).data().empty());
  const VecI wrong{0, 2};  // increasing, so reversed it decreases
  EXPECT_ERROR(Indexes(wrong, 3, wrong.crbegin()), RuntimeError,
               "Index vector should be a vector of strictly increasing indexes");
}

TEST(Indexes, GrowsFrameByFrameAsARealTimeSeriesDoes) {
  Indexes set;
  // A new frame starts out unmarked: the set goes from 0 to 1 positions and stays without data.
  set.IncreaseSize();
  EXPECT_EQ(set, Indexes({-1}, 1));
  set.IncreaseSize();
  EXPECT_EQ(set, Indexes({-1}, 2));
  set.Append(1);
  EXPECT_EQ(set, Indexes({1}, 2));
  set.IncreaseSize();
  set.Append(2);
  EXPECT_EQ(set.data(), (VecI{1, 2}));

  Indexes full({}, 3);
  // The added frame is not active, so the empty form would now claim too much. The old positions
  // are written out as {0, 1, 2} over 4.
  full.IncreaseSize();
  EXPECT_EQ(full.data(), (VecI{0, 1, 2}));
  EXPECT_EQ(full.nb_elements(), 4);
  EXPECT_FALSE(full.Full());
}

TEST(Indexes, ReservesAheadAndGrowsTwoAndAHalfTimes) {
  Indexes set;
  EXPECT_GE(set.data().capacity(), 1000u);
  // The size must grow before the append, because position i is accepted only when it is below the
  // number of positions.
  for (int i = 0; i < 1000; ++i) {
    set.IncreaseSize();
    set.Append(i);
  }
  // The 1000 entries fit exactly in the initial reservation, so nothing has been reallocated yet.
  EXPECT_EQ(set.data().capacity(), 1000u);
  set.IncreaseSize();  // 1001 positions, 1000 entries: room for int(1001 x 2.5)
  EXPECT_EQ(set.data().capacity(), 2502u);
}

TEST(Indexes, AppendRefusesFramesThatDoNotFollowAndChangesNothing) {
  Indexes two({1}, 2);
  // With 2 positions the highest valid one is 1, so the frame has to be added first.
  EXPECT_ERROR(two.Append(2), RuntimeError, "out of range element: 2, limit: 2");
  Indexes three({1}, 3);
  EXPECT_ERROR(three.Append(1), RuntimeError,
               "non increasing index, element: 1, last element in index: 1");
  EXPECT_ERROR(three.Append(-3), RuntimeError,
               "non increasing index, element: -3, last element in index: 1");
  EXPECT_EQ(three, Indexes({1}, 3));
  Indexes full({}, 3);
  EXPECT_ERROR(full.Append(1), RuntimeError, "append an index on an already full vector");
  EXPECT_TRUE(full.data().empty());
}

TEST(Indexes, RemoveLastTimeStampUnmarksOnlyTheNewestFrame) {
  // The newest of 4 frames is 3. It is unmarked, but the number of frames stays 4.
  Indexes a({0, 3}, 4);
  EXPECT_TRUE(a.RemoveLastTimeStamp());
  EXPECT_EQ(a, Indexes({0}, 4));
  Indexes b({0, 2}, 4);
  // The last entry is 2 and not the newest frame, so nothing is removed.
  EXPECT_FALSE(b.RemoveLastTimeStamp());
  EXPECT_EQ(b, Indexes({0, 2}, 4));
  Indexes c({3}, 4);
  EXPECT_TRUE(c.RemoveLastTimeStamp());
  // Removing the only entry must give {-1}; an empty list over 4 positions would mean that all are
  // active.
  EXPECT_EQ(c, Indexes({-1}, 4));
  EXPECT_FALSE(c.RemoveLastTimeStamp());
  Indexes full({}, 4);
  EXPECT_ERROR(full.RemoveLastTimeStamp(), RuntimeError,
               "not supposed to remove last timestamp in this case, it should only be in RTmode");
}

TEST(Indexes, FindIndexGivesTheRankOfAPosition) {
  const Indexes set({2, 5, 9}, 10);
  // An arbitrary value that no rank can take, to show that a failed search leaves the output
  // alone.
  int rank = -7;
  EXPECT_TRUE(set.FindIndex(5, rank));
  EXPECT_EQ(rank, 1);
  // Covers a gap, a position before the first entry, the number of positions itself, the no-data
  // marker and a value beyond the end.
  for (const int absent : {4, 0, 10, -1, 11}) {
    rank = -7;
    EXPECT_FALSE(set.FindIndex(absent, rank)) << absent;
    EXPECT_EQ(rank, -7) << absent;
  }
  EXPECT_TRUE(Indexes({}, 10).FindIndex(6, rank));
  EXPECT_EQ(rank, 6);
  EXPECT_FALSE(Indexes({-1}, 10).FindIndex(0, rank));
}

TEST(Indexes, FindIndexTranslatesASetIntoRanks) {
  const Indexes set({2, 5, 9}, 10);
  Indexes ranks;
  EXPECT_TRUE(set.FindIndex(Indexes({5, 9}, 10), ranks));
  // Positions 5 and 9 have ranks 1 and 2. The result keeps 10 as its number of positions, although
  // only 3 ranks exist.
  EXPECT_EQ(ranks, Indexes({1, 2}, 10));
  EXPECT_TRUE(set.FindIndex(Indexes({2}, 10), ranks));
  EXPECT_EQ(ranks, Indexes({0}, 10));

  const Indexes untouched({7}, 10);
  // One missing position refuses the whole request, whether it comes first or last; so do the full
  // set, the empty one and a position before the first entry.
  const Indexes refused[] = {Indexes({4, 9}, 10), Indexes({2, 6}, 10), Indexes({}, 10),
                             Indexes({-1}, 10), Indexes({0}, 10)};
  for (const auto& wanted : refused) {
    ranks = untouched;
    EXPECT_FALSE(set.FindIndex(wanted, ranks)) << ::testing::PrintToString(wanted.data());
    EXPECT_EQ(ranks, untouched);
  }
  // A full set maps every position to itself.
  EXPECT_TRUE(Indexes({}, 10).FindIndex(Indexes({3, 4}, 10), ranks));
  EXPECT_EQ(ranks, Indexes({3, 4}, 10));
  EXPECT_FALSE(Indexes({-1}, 10).FindIndex(Indexes({3}, 10), ranks));
  // Sets over different numbers of positions describe different objects, so this is an error and
  // not a plain false.
  EXPECT_ERROR(set.FindIndex(Indexes({1}, 11), ranks), RuntimeError,
               "Comparaison between indexes of different size objects");
}

TEST(Indexes, IntersectionAndUnionInPlace) {
  Indexes a({1, 3, 5}, 6);
  // {1, 3, 5} and {3, 4, 5} have 3 and 5 in common; the return value says whether anything is
  // left.
  EXPECT_TRUE(a.IntersectionActiveElements(Indexes({3, 4, 5}, 6)));
  EXPECT_EQ(a, Indexes({3, 5}, 6));
  EXPECT_FALSE(a.IntersectionActiveElements(Indexes({0, 2}, 6)));
  EXPECT_TRUE(a.data().empty());
  // The number of positions drops to 0 as well, since an empty list over 6 positions would read as
  // full. The set can no longer be compared with others over 6.
  EXPECT_EQ(a.nb_elements(), 0);
  EXPECT_EQ(a.size(), 0);
  EXPECT_TRUE(a.NoData());

  Indexes full({}, 6);
  EXPECT_TRUE(full.IntersectionActiveElements(Indexes({2}, 6)));
  EXPECT_EQ(full, Indexes({2}, 6));
  Indexes b({2, 4}, 6);
  EXPECT_TRUE(b.IntersectionActiveElements(Indexes({}, 6)));
  EXPECT_EQ(b, Indexes({2, 4}, 6));

  Indexes u({1, 3}, 4);
  u.UnionActiveElements(Indexes({0, 2}, 4));
  // {1, 3} and {0, 2} together cover all 4 positions, so the result is reduced to the full form.
  EXPECT_TRUE(u.data().empty());
  EXPECT_EQ(u.nb_elements(), 4);
  Indexes v({1}, 4);
  v.UnionActiveElements(Indexes({3}, 4));
  EXPECT_EQ(v, Indexes({1, 3}, 4));
  v.UnionActiveElements(Indexes({}, 4));
  EXPECT_EQ(v, Indexes({}, 4));

  Indexes five({1}, 5);
  EXPECT_ERROR(five.IntersectionActiveElements(Indexes({1}, 6)), RuntimeError,
               "Comparison of two Indexes representing different objects");
  EXPECT_ERROR(five.UnionActiveElements(Indexes({1}, 6)), RuntimeError,
               "Comparison of two Indexes representing different objects");
  EXPECT_ERROR(five.IntersectionActiveElements(Indexes({-1}, 5)), RuntimeError,
               "Comparaison between empty Indexes not allowed");
  EXPECT_ERROR(five.UnionActiveElements(Indexes({-1}, 5)), RuntimeError,
               "Comparaison between empty Indexes not allowed");
  // All four refused calls must have thrown before changing the set.
  EXPECT_EQ(five, Indexes({1}, 5));
}

TEST(Indexes, EraseRemovesTheIthActivePosition) {
  Indexes one({7}, 8);
  one.erase(0);
  EXPECT_TRUE(one.data().empty());
  // Erasing the last entry ends as an empty intersection does, with 0 positions, and not with {-1}
  // as RemoveLastTimeStamp does.
  EXPECT_EQ(one.nb_elements(), 0);
  Indexes full({}, 3);
  // The full form has no list to erase from, so it is written out first: {0, 1, 2} loses rank 1
  // and keeps {0, 2}.
  full.erase(1);
  EXPECT_EQ(full, Indexes({0, 2}, 3));
  // Only two entries remain, so rank 2 is now out of range although position 2 is active.
  EXPECT_ERROR(full.erase(2), RuntimeError, "Index 2 out of range");
  EXPECT_ERROR(full.erase(-1), RuntimeError, "Index -1 out of range");
  EXPECT_ERROR(Indexes({-1}, 3).erase(0), RuntimeError, "Index 0 out of range");
}

TEST(Indexes, SubscriptOutOfRangeIsAnErrorThatIsLoggedOnce) {
  testing::LogCapture log;
  EXPECT_THROW(Indexes({2, 5}, 10)[2], RuntimeError);
  ASSERT_EQ(log.messages().size(), 1u);
  // The figure given as the maximum is the size of the set, so the highest valid rank is one less.
  EXPECT_EQ(log.messages()[0].message, "Index: 2 out of range, max value: 2");
  EXPECT_ERROR(Indexes({-1}, 10)[0], RuntimeError, "Index: 0 out of range, max value: 0");
  EXPECT_ERROR(Indexes({}, 3)[-1], RuntimeError, "Index: -1 out of range, max value: 3");
}

TEST(Indexes, IterationHidesTheStoredForm) {
  EXPECT_EQ(Walk(Indexes({}, 3)), (VecI{0, 1, 2}));
  EXPECT_EQ(Walk(Indexes({1, 4}, 5)), (VecI{1, 4}));
  EXPECT_EQ(Walk(Indexes({-1}, 5)), VecI{});
  EXPECT_EQ(Walk(Indexes()), VecI{});
  EXPECT_EQ(WalkBack(Indexes({1, 4}, 5).data()), (VecI{4, 1}));
  IndexesReverseIteratorFull back(2);
  // Incrementing a backward iterator lowers the position, from 2 to 1; the two decrements below
  // raise it to 3.
  ++back;
  EXPECT_EQ(*back, 1);
  --back;
  --back;
  EXPECT_EQ(*back, 3);
  // Starts from a set with a gap so that the list is kept explicitly; appending does not reduce it
  // when it becomes complete.
  Indexes explicit_all({0}, 2);
  explicit_all.IncreaseSize();
  explicit_all.Append(1);
  explicit_all.Append(2);  // {0, 1, 2} over 3: full, though stored explicitly
  EXPECT_TRUE(explicit_all.Full());
  EXPECT_EQ(Walk(explicit_all), (VecI{0, 1, 2}));
}

TEST(Indexes, IteratorCopiesMoveIndependently) {
  const Indexes set({1, 4, 6}, 7);
  IndexesIterator a = set.begin();
  // The copy needs an iterator state of its own: if both handles shared one, advancing b would
  // move a from 1 to 4 too.
  IndexesIterator b = a;
  ++b;
  EXPECT_EQ(*a, 1);
  EXPECT_EQ(*b, 4);
  EXPECT_NE(a, b);
  ++a;
  EXPECT_EQ(a, b);

  const Indexes full({}, 7);
  // A full and a sparse handle are never equal, even on the same position.
  EXPECT_NE(full.begin(), Indexes({0}, 7).begin());

  const IndexesIteratorFull f(1);
  const IndexesIteratorSparse s(set.data().cbegin());
  // Comparing the two concrete kinds directly throws, whereas the handles above simply report them
  // as unequal.
  EXPECT_THROW((void)(f == s), std::bad_cast);
  IndexesReverseIterator ra(set.data().crbegin());
  IndexesReverseIterator rb = ra;
  ++rb;
  EXPECT_EQ(*ra, 6);
  EXPECT_EQ(*rb, 4);
  EXPECT_NE(ra, rb);
  const IndexesReverseIteratorSparse s0(set.data().crbegin());
  const IndexesReverseIteratorSparse s1(set.data().crbegin() + 1);
  // Greater means further along the walk, not a larger position: s1 stands on 4 and s0 on 6.
  EXPECT_TRUE(s1 > s0);
  EXPECT_EQ(*s1, 4);

  const IndexesReverseIteratorFull r0(3);
  const IndexesReverseIteratorFull r1(2);
  EXPECT_TRUE(r1 > r0);  // comes after in its own (backward) walk
  EXPECT_TRUE(r0 < r1);
  EXPECT_TRUE(r0.reverse());
  EXPECT_TRUE(r0.full());
}

}  // namespace
}  // namespace tavlix
