/*
 * Checks how a Mask records which frames of which sequences are active, and how splits and frame
 * rules derive new masks from it. The tests build a short list of sequences, make a mask over its
 * address, narrow it with SetActiveElements or SwitchOff, and compare the indexes read back with
 * vectors worked out by hand. Because a mask refers to its list by address, the list has to stay
 * alive and in place while its masks are used. The splits go from plain sequence counting in
 * SimpleSplit and CrossValidation up to TrainTestMask, which reads the method and extra selections
 * from a property tree.
 */
#include "core/sampling/Mask.h"

#include <sstream>

#include <gtest/gtest.h>
#include <boost/property_tree/json_parser.hpp>

#include "core/keys/TSKey.h"
#include "core/sampling/sampling_fixture.h"
#include "support/expect_error.h"

namespace tavlix {
namespace {

using testing::Active;
using testing::ActiveSequences;
using testing::AddMarks;
using testing::AddScalar;
using testing::Json;
using testing::MakeSequence;
using testing::Range;

// Names count from 1 while indexes count from 0, so index 0 is "seq1"; the display test depends on
// this.
ListTimeSeries Sequences(int count, int nb_frames = 4) {
  ListTimeSeries list;
  for (int i = 0; i < count; ++i) {
    list.list_time_series_.push_back(MakeSequence(nb_frames, "seq" + std::to_string(i + 1)));
  }
  return list;
}

TEST(Mask, StartsWithEverythingActiveAndWalksActiveSequences) {
  ListTimeSeries list = Sequences(3, 5);
  Mask mask(&list);
  EXPECT_EQ(mask.ReturnNbActiveTS(), 3);
  EXPECT_EQ(mask.ReturnNbActiveElements(), 15);
  // An untouched sequence is held in the full form, without an explicit list of its frames.
  EXPECT_TRUE(mask.ReturnActiveElements(1).Full());

  mask.SwitchOff(0);
  mask.SetActiveElements(2, {1, 3});
  // An empty data() does not tell whether a sequence is off, since the full form has empty data()
  // too; the element count of 0 makes the difference.
  EXPECT_TRUE(mask.ReturnActiveElements(0).data().empty());
  EXPECT_EQ(mask.ReturnActiveElements(0).nb_elements(), 0);

  std::vector<std::pair<int, VecI>> walked;
  // The iterator skips sequence 0, which is off. NextElement is a cursor that moves on with each
  // call and gives -1 once the active frames are used up.
  for (Mask::Itr it = mask.begin(); it != mask.end(); ++it) {
    VecI positions;
    for (int pos = it.NextElement(); pos != -1; pos = it.NextElement()) positions.push_back(pos);
    EXPECT_EQ(&*it, &list.list_time_series_[it.sequence()]);
    walked.emplace_back(it.sequence(), positions);
  }
  const std::vector<std::pair<int, VecI>> expected{{1, Range(0, 4)}, {2, {1, 3}}};
  EXPECT_EQ(walked, expected);
  // Five frames of the full sequence 1 plus two of sequence 2.
  EXPECT_EQ(mask.ReturnNbActiveElements(), 7);

  mask.AllActive();
  EXPECT_EQ(mask, Mask(&list));
}

TEST(Mask, UnionKeepsWhatEitherMaskHolds) {
  ListTimeSeries list = Sequences(3, 6);
  Mask a(&list);
  // Sequence 0 interleaves, {1, 3} with {0, 2, 4, 5}; sequence 1 is off in one mask and so adds
  // nothing; sequence 2 joins two halves. Sequences 0 and 2 thus reach all 6 frames.
  a.SetActiveElements(0, {1, 3});
  a.SwitchOff(1);
  a.SetActiveElements(2, {0, 1, 2});
  Mask b(&list);
  b.SetActiveElements(0, {0, 2, 4, 5});
  b.SetActiveElements(1, {5});
  b.SetActiveElements(2, {3, 4, 5});

  const Mask sum = a + b;
  EXPECT_EQ(Active(sum, 0), (VecI{0, 1, 2, 3, 4, 5}));
  EXPECT_TRUE(sum.ReturnActiveElements(0).data().empty()) << "complete lists become the full form";
  EXPECT_EQ(Active(sum, 1), VecI{5});
  EXPECT_TRUE(sum.ReturnActiveElements(2).Full());
  EXPECT_EQ(a + a, a);
  // Building from a vector of masks folds them with the same union, and a single mask comes back
  // unchanged.
  EXPECT_EQ(Mask(std::vector<Mask>{a, b}), sum);
  EXPECT_EQ(Mask(std::vector<Mask>{a}), a);

  // This list has equal names and lengths but another address, and that is enough for the addition
  // to be refused.
  ListTimeSeries other = Sequences(3, 6);
  EXPECT_ERROR(a + Mask(&other), RuntimeError, "Addition of two masks pointing to different data");
  EXPECT_NE(a, b);
}

TEST(Mask, DisplaysEachSequence) {
  ListTimeSeries list = Sequences(3, 3);
  Mask mask(&list);
  mask.SetActiveElements(1, {0, 2});
  mask.SwitchOff(2);
  std::ostringstream out;
  mask.DisplayOnScreen(out);
  // Listed frames are printed as position(time): frame 2 at 40 ms per frame gives 2(80). A full
  // sequence prints a fixed phrase instead of its frames.
  EXPECT_EQ(out.str(),
            "Active sequence: seq1\nAll elements\n\n"
            "Active sequence: seq2\n0(0) 2(80) \n\n"
            "Non-active sequence: seq3\n\n");
}

TEST(Mask, CountsPositiveAndNegativeSamples) {
  ListTimeSeries list;
  list.list_time_series_.push_back(MakeSequence(6));
  AddScalar(list.list_time_series_[0], "score", {-5, 0, 10, 50, 80, 20});
  Mask mask(&list);
  // Both thresholds are inclusive, and a score below zero counts as neither kind. With 50 and 0
  // the positives are 50 and 80 and the one negative is 0, while -5 is left out. With 60 and 20
  // the positive is 80 and the negatives are 0, 10 and 20.
  EXPECT_EQ(mask.CountNbPosNegSamp(TSKey("score"), 50, 0), (VecI{2, 1}));
  EXPECT_EQ(mask.CountNbPosNegSamp(TSKey("score"), 60, 20), (VecI{1, 3}));
  mask.SetActiveElements(0, {0, 4});
  // Of the two active frames, -5 is neither kind and 80 is positive.
  EXPECT_EQ(mask.CountNbPosNegSamp(TSKey("score"), 50, 0), (VecI{1, 0}));
}

TEST(MaskSplit, SimpleSplitAssignsSequencesByCountModuloFolds) {
  ListTimeSeries list = Sequences(6);
  Mask mask(&list);
  mask.SwitchOff(2);  // the five active ones are counted 1 .. 5
  Mask train(mask);
  Mask test(mask);
  mask.SimpleSplit(3, 5, false, train, test);
  // Sequences 0, 1, 3, 4, 5 have counts 1 to 5, with remainders 1, 2, 3, 4, 0 modulo 5. Remainders
  // below 3 go to training, so sequence 5 joins 0 and 1.
  EXPECT_EQ(ActiveSequences(train), (VecI{0, 1, 5}));
  EXPECT_EQ(ActiveSequences(test), (VecI{3, 4}));

  // With use_train set, the test side holds the training sequences as well. The masks passed in
  // are overwritten: test held just 3 and 4 before this call.
  mask.SimpleSplit(3, 5, true, train, test);
  EXPECT_EQ(ActiveSequences(train), (VecI{0, 1, 5}));
  EXPECT_EQ(ActiveSequences(test), (VecI{0, 1, 3, 4, 5}));
  EXPECT_EQ(test.ReturnActiveElements(0), mask.ReturnActiveElements(0));

  EXPECT_ERROR(mask.SimpleSplit(1, 0, false, train, test), ConfigurationError,
               "Number of folds must be at least 1: 0");
}

TEST(MaskSplit, CrossValidationTestsEachFoldOnce) {
  ListTimeSeries list = Sequences(4);
  Mask mask(&list);
  // The one mask already in the list must not survive: CrossValidation replaces the contents, so
  // three folds give size 3 and not 4.
  std::vector<Mask> train{mask};
  std::vector<Mask> test;
  mask.CrossValidation(3, train, test);
  ASSERT_EQ(train.size(), 3u);
  ASSERT_EQ(test.size(), 3u);
  // A sequence is tested in the fold equal to its count modulo 3. Counts 1 to 4 give 1, 2, 0, 1,
  // so fold 0 tests sequence 2 and fold 1 tests sequences 0 and 3.
  const VecI expected_test[] = {{2}, {0, 3}, {1}};
  const VecI expected_train[] = {{0, 1, 3}, {1, 2}, {0, 2, 3}};
  for (int fold = 0; fold < 3; ++fold) {
    EXPECT_EQ(ActiveSequences(test[fold]), expected_test[fold]) << fold;
    EXPECT_EQ(ActiveSequences(train[fold]), expected_train[fold]) << fold;
  }

  // A single fold leaves nothing to hold out, so both sides get the whole mask.
  mask.CrossValidation(1, train, test);
  ASSERT_EQ(train.size(), 1u);
  EXPECT_EQ(train[0], mask);
  EXPECT_EQ(test[0], mask);

  EXPECT_ERROR(mask.CrossValidation(0, train, test), ConfigurationError,
               "Number of folds must be at least 1: 0");
  EXPECT_ERROR(mask.CrossValidation(-2, train, test), ConfigurationError,
               "Number of folds must be at least 1: -2");
}

TEST(MaskSplit, TrainTestMaskSelectsSplitsThenSelectsEachSide) {
  ListTimeSeries list = Sequences(4, 6);
  for (TimeSeries& series : list.list_time_series_) AddMarks(series, "face", {1, 2, 3});
  AddMarks(list.list_time_series_[0], "smile", {2});
  const Mask mask(&list);

  std::vector<Mask> train;
  std::vector<Mask> test;
  // The first tree restricts the frames before the split, the last one restricts the test side
  // after it. Fold 0 tests sequences 1 and 3, which lack "smile", so its test mask ends up empty;
  // fold 1 tests 0 and 2 and keeps frame 2 of sequence 0.
  mask.TrainTestMask(train, test,
                     Mask::CrossValidationPT(2, Json(R"({"needed_feature": "face"})"), PTree(),
                                             Json(R"({"needed_feature": "smile"})")));
  ASSERT_EQ(train.size(), 2u);
  EXPECT_EQ(ActiveSequences(train[0]), (VecI{0, 2}));
  EXPECT_EQ(Active(train[0], 0), (VecI{1, 2, 3}));
  EXPECT_EQ(ActiveSequences(test[0]), (VecI{}));
  EXPECT_EQ(ActiveSequences(test[1]), (VecI{0}));
  EXPECT_EQ(Active(test[1], 0), VecI{2});

  // The simple and no-split methods append to what the lists hold.
  mask.TrainTestMask(train, test, Mask::SimpleSplitPT(1, 2, false, PTree(), PTree(), PTree()));
  ASSERT_EQ(train.size(), 3u);
  // Counts 2 and 4 have remainder 0 modulo 2, which is below part_train = 1.
  EXPECT_EQ(ActiveSequences(train[2]), (VecI{1, 3}));
  EXPECT_EQ(ActiveSequences(test[2]), (VecI{0, 2}));
  mask.TrainTestMask(train, test, Mask::NoSplitPT(PTree(), PTree(), PTree()));
  ASSERT_EQ(train.size(), 4u);
  EXPECT_EQ(train[3], mask);
  EXPECT_EQ(test[3], mask);

  EXPECT_ERROR(mask.TrainTestMask(train, test, Json(R"({"split_data": {"split_method": "x"}})")),
               RuntimeError, "Wrong split method selected");
  EXPECT_THROW(mask.TrainTestMask(train, test, PTree()), boost::property_tree::ptree_bad_path);
  try {
    mask.TrainTestMask(train, test, Json(R"({"split_data": {"split_method": "simple_split"}})"));
    ADD_FAILURE() << "a simple split without its keys";
  } catch (const boost::property_tree::ptree_bad_path& error) {
    // The message names the missing path, which proves that the split settings were reached and
    // not that "split_data" itself was absent.
    EXPECT_NE(std::string(error.what()).find("part_train"), std::string::npos) << error.what();
  }
}

TEST(MaskSplit, BuildersWriteTheSplitTrees) {
  const PTree select = Json(R"({"needed_feature": "face"})");
  // Empty selection trees leave no key behind. Numbers and booleans come out quoted because a
  // property tree stores its values as text.
  const std::pair<PTree, std::string> cases[] = {
      {Mask::CrossValidationPT(5, select, PTree(), select),
       R"({"select_samples":{"needed_feature":"face"},)"
       R"("split_data":{"split_method":"cross_validation","nb_fold":"5"},)"
       R"("select_test":{"needed_feature":"face"}})"},
      {Mask::SimpleSplitPT(2, 3, true, PTree(), select, PTree()),
       R"({"split_data":{"split_method":"simple_split","part_train":"2","use_train":"true",)"
       R"("nb_fold":"3"},"select_train":{"needed_feature":"face"}})"},
      {Mask::NoSplitPT(PTree(), PTree(), PTree()), R"({"split_data":{"split_method":"no_split"}})"},
      {Mask::PosNegSamplingPT(10, 20, "smile"),
       R"({"split_method":"sample_pos_neg","nb_positive":"10","nb_negative":"20",)"
       R"("target_feat":"smile"})"},
      {Mask::SelectSamplesPT(select), R"({"select_samples":{"needed_feature":"face"}})"},
  };
  for (const auto& [tree, json] : cases) {
    std::ostringstream out;
    boost::property_tree::write_json(out, tree, false);
    // write_json ends its output with a newline even in the compact form.
    EXPECT_EQ(out.str(), json + "\n");
  }
}

TEST(MaskFrameRules, InitFramesKeepsTheFirstFrameWithEveryFeature) {
  ListTimeSeries list = Sequences(3, 20);
  AddMarks(list.list_time_series_[0], "a", {3, 8, 12, 15});
  AddMarks(list.list_time_series_[0], "b", {5, 12, 15});
  AddMarks(list.list_time_series_[1], "a", {2});
  AddMarks(list.list_time_series_[2], "a", {4, 6});
  AddMarks(list.list_time_series_[2], "b", {4, 6});
  Mask mask(&list);
  mask.SetActiveElements(2, {5, 6, 7});

  const Mask first = mask.InitFrames({"a", "b"});
  // Sequence 0 has both features at frames 12 and 15, and the earlier one is kept; 3, 5 and 8
  // carry one feature each.
  EXPECT_EQ(Active(first, 0), VecI{12});
  EXPECT_FALSE(first.IsActive(1)) << "a sequence lacking a feature is switched off";
  EXPECT_EQ(Active(first, 2), VecI{6}) << "candidates are limited to the active frames";

  const Mask following = mask.FollowingFrames({"a", "b"});
  EXPECT_EQ(Active(following, 0), Range(12, 19));
  EXPECT_FALSE(following.IsActive(1));
  // Both features first meet at frame 4, which is inactive. The range still starts there and is
  // then cut to the active frames; starting at the first active candidate, 6, would lose frame 5.
  EXPECT_EQ(Active(following, 2), (VecI{5, 6, 7})) << "the first candidate need not be active";
}

TEST(MaskFrameRules, BetweenFramesKeepsSpansBetweenActiveMarks) {
  ListTimeSeries list = Sequences(3, 12);
  for (TimeSeries& series : list.list_time_series_) AddMarks(series, "mark", {3, 7, 9});
  Mask mask(&list);
  VecI without_7 = Range(0, 11);
  without_7.erase(without_7.begin() + 7);
  mask.SetActiveElements(1, without_7);
  mask.SetActiveElements(2, {3, 7, 8});

  // Spans join neighbouring marks whose two ends are both active. In sequence 1 the inactive mark
  // 7 breaks both spans, and 3 and 9 are not joined across it. In sequence 2 the span 3 to 7 comes
  // back whole, including frames 4 to 6 that the mask did not hold.
  const Mask between = mask.BetweenFrames("mark");
  EXPECT_EQ(Active(between, 0), Range(3, 9));
  EXPECT_FALSE(between.IsActive(1));
  EXPECT_TRUE(between.ReturnActiveElements(1).data().empty());
  EXPECT_EQ(Active(between, 2), Range(3, 7));
  EXPECT_FALSE(mask.BetweenFrames("absent").IsActive(0));
}

}  // namespace
}  // namespace tavlix
