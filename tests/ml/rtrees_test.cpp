/*
 * Trains random forests and single decision trees on small data sets and compares them with
 * recorded nodes, with recomputed results or with forests trained on equivalent input. Helpers
 * load the recorded nodes, collect predictions row by row, make noisy data and walk a pruned tree
 * by hand. Training draws from cv::theRNG(), so a test that compares two forests or replays draws
 * must set the generator's state directly before each train call. Many checks use exact
 * floating-point equality, which holds only while the arithmetic keeps its order and its float or
 * double types.
 */
#include "ml/rtrees.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "ml/forest_fixtures.h"
#include "support/cv_error.h"
#include "support/expect_error.h"
#include "support/scratch_dir.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

using testing::CvErrorOf;
using testing::ForestSet;
using testing::LoadForestSet;
using testing::ReferenceParams;
using testing::TrainReferenceForest;

// One row of the recorded node table. The fields var_idx, split_point, c and quality are filled
// only for nodes with a split; in a leaf they stay zero.
struct ReferenceNode {
  int tree, depth, sample_count, class_idx;
  double value, node_risk, maxlr;
  bool leaf;
  int var_idx, split_point;
  float c, quality;
};

// Returns the rows in file order, which has to be tree by tree and in preorder within a tree,
// because the node comparison consumes them with a single running index. A row without a number in
// one of its first seven fields makes std::stoi or std::stod throw.
std::vector<ReferenceNode> LoadReferenceNodes() {
  std::ifstream file(std::string(TAVLIX_TEST_DATA_DIR) + "/ml/forest_nodes.csv");
  // An ASSERT macro needs a function returning void, so a file that cannot be opened only records
  // a failure here and the function goes on to return an empty vector.
  EXPECT_TRUE(file.is_open());
  std::string line;
  // The first line holds the column names and is dropped.
  std::getline(file, line);
  std::vector<ReferenceNode> nodes;
  while (std::getline(file, line)) {
    std::vector<std::string> f;
    std::stringstream fields(line);
    std::string field;
    while (std::getline(fields, field, ',')) f.push_back(field);
    // std::getline yields no field after a final comma. A leaf row ending in four empty fields
    // therefore splits into 10 strings, not 11, and without the resize f[10] would not exist.
    f.resize(11);
    ReferenceNode node{};
    node.tree = std::stoi(f[0]);
    node.depth = std::stoi(f[1]);
    node.sample_count = std::stoi(f[2]);
    node.class_idx = std::stoi(f[3]);
    node.value = std::stod(f[4]);
    node.node_risk = std::stod(f[5]);
    node.maxlr = std::stod(f[6]);
    // An empty variable index is what marks a leaf; the three fields after it are then not parsed,
    // since std::stof and std::stoi throw on empty text.
    node.leaf = f[7].empty();
    if (!node.leaf) {
      node.var_idx = std::stoi(f[7]);
      node.c = std::stof(f[8]);
      node.split_point = std::stoi(f[9]);
      node.quality = std::stof(f[10]);
    }
    nodes.push_back(node);
  }
  return nodes;
}

// Gives the fraction of rows whose predicted label equals the stored one. Exact comparison works
// because predict returns one of the class labels. A set without rows would give 0 / 0, a NaN,
// which fails an EXPECT_GE.
float Accuracy(const QmRTrees& forest, const ForestSet& set) {
  int correct = 0;
  for (int i = 0; i < set.samples.rows; ++i) {
    correct += forest.predict(set.samples.row(i)) == set.labels.at<float>(i);
  }
  return static_cast<float>(correct) / set.samples.rows;
}

// Keeps one probability per row in row order, so two forests can be compared by comparing the
// vectors exactly.
std::vector<float> Probabilities(const QmRTrees& forest, const cv::Mat& samples) {
  std::vector<float> probabilities;
  probabilities.reserve(samples.rows);
  for (int i = 0; i < samples.rows; ++i)
    probabilities.push_back(forest.predict_prob(samples.row(i)));
  return probabilities;
}

TEST(QmRTrees, GrowsTheReferenceForestNodeForNode) {
  QmRTrees forest;
  TrainReferenceForest(forest);
  const std::vector<ReferenceNode> reference = LoadReferenceNodes();
  ASSERT_EQ(forest.get_tree_count(), 3);
  // Runs on across the trees and is not reset, since the table lists the nodes of all three trees
  // in one sequence.
  std::size_t next = 0;
  for (int t = 0; t < forest.get_tree_count(); ++t) {
    const QmForestTree& tree = *forest.get_tree(t);
    EXPECT_EQ(tree.get_pruned_tree_idx(), -1);
    for (const CvDTreeNode* node : tree.nodes_in_preorder()) {
      // Stops before reading past the table when the forest has more nodes than were recorded. The
      // comparison after the loops catches the opposite case, a forest with fewer.
      ASSERT_LT(next, reference.size());
      const ReferenceNode& expected = reference[next++];
      SCOPED_TRACE(::testing::Message() << "tree " << t << ", reference row " << next);
      EXPECT_EQ(expected.tree, t);
      EXPECT_EQ(node->depth, expected.depth);
      EXPECT_EQ(node->sample_count, expected.sample_count);
      EXPECT_EQ(node->class_idx, expected.class_idx);
      EXPECT_EQ(node->value, expected.value);
      EXPECT_EQ(node->node_risk, expected.node_risk);
      // The reference keeps OpenCV's maxlr, max(split_point - 1, count - split_point + 1); the
      // trees now keep the counts sent left and right.
      if (expected.leaf) {
        EXPECT_EQ(node->maxlr, expected.maxlr);
      } else {
        EXPECT_EQ(expected.maxlr, std::max(expected.split_point - 1,
                                           expected.sample_count - expected.split_point + 1));
        // The left child receives split_point + 1 samples, as split_point is the zero-based
        // position of the last sorted sample going left. With 150 samples and split_point 80 the
        // recorded value is max(79, 71) = 79, while the node holds max(81, 69) = 81.
        EXPECT_EQ(node->maxlr, std::max(expected.split_point + 1,
                                        expected.sample_count - expected.split_point - 1));
      }
      EXPECT_EQ(node->Tn, 0);
      EXPECT_EQ(node->buf_idx, 1);
      // These two must be assertions: the lines after the leaf check dereference split, left and
      // right.
      ASSERT_EQ(node->split == nullptr, expected.leaf);
      ASSERT_EQ(node->left == nullptr, expected.leaf);
      if (expected.leaf) continue;
      EXPECT_EQ(node->split->var_idx, expected.var_idx);
      EXPECT_EQ(node->split->ord.c, expected.c);
      EXPECT_EQ(node->split->ord.split_point, expected.split_point);
      EXPECT_EQ(node->split->quality, expected.quality);
      EXPECT_EQ(node->split->inversed, 0);
      EXPECT_EQ(node->split->next, nullptr);
      // The children divide the parent's range of samples without a gap. A node at offset 10 whose
      // left child holds 30 samples has its left child at offset 10 and its right child at 40.
      EXPECT_EQ(node->left->offset, node->offset);
      EXPECT_EQ(node->right->offset, node->offset + node->left->sample_count);
    }
  }
  EXPECT_EQ(next, reference.size());
  EXPECT_NEAR(forest.get_oob_error(), 0.181818182, 1e-9);

  const ForestSet test = LoadForestSet("test");
  // Three trees vote, so a probability can only be 0, 1/3, 2/3 or 1. The expected values use the
  // same float division and can be compared exactly.
  const std::vector<float> expected = {0, 2 / 3.f, 1 / 3.f, 1 / 3.f, 2 / 3.f, 0};
  EXPECT_EQ(Probabilities(forest, test.samples.rowRange(0, 6)), expected);
}

TEST(QmRTrees, KeepsOpenCVsDescriptionOfTheTrainingData) {
  QmRTrees forest;
  TrainReferenceForest(forest);
  const CvDTreeTrainData& data = *forest.get_data();
  EXPECT_TRUE(data.is_classifier);
  EXPECT_TRUE(data.shared);
  EXPECT_EQ(data.var_all, 6);
  EXPECT_EQ(data.var_count, 6);
  EXPECT_EQ(data.ord_var_count, 6);
  EXPECT_EQ(data.cat_var_count, 0);
  EXPECT_EQ(data.max_c_count, 2);
  EXPECT_TRUE(data.var_idx.empty());
  const auto ints = [](const cv::Mat& m) { return std::vector<int>(m.begin<int>(), m.end<int>()); };
  // The six ordered variables take negative codes counting down from -1; the two entries past them
  // are not negative.
  EXPECT_EQ(ints(data.var_type), (std::vector<int>{-1, -2, -3, -4, -5, -6, 0, 1}));
  // The response is the only categorical column here, so the category tables describe its two
  // classes: class index 0 stands for label -1 and index 1 for label 1.
  EXPECT_EQ(ints(data.cat_count), std::vector<int>{2});
  EXPECT_EQ(ints(data.cat_ofs), std::vector<int>{0});
  EXPECT_EQ(ints(data.cat_map), (std::vector<int>{-1, 1}));
  EXPECT_EQ(data.priors.type(), CV_64F);
  // The comparison gives a mask that is set where a prior differs from 1, so a count of zero means
  // that both classes weigh the same.
  EXPECT_EQ(cv::countNonZero(data.priors != 1.0), 0);
  EXPECT_EQ(data.params.max_depth, 3);
  EXPECT_EQ(forest.get_class_count(), 2);
  EXPECT_EQ(forest.get_sample_count(), 150);
  EXPECT_EQ(forest.get_active_var_mask().type(), CV_8U);
  // The number of set entries in the mask is the number of variables drawn as candidates for a
  // split.
  EXPECT_EQ(cv::countNonZero(forest.get_active_var_mask()), 2);
  EXPECT_TRUE(forest.get_var_importance().empty());
  // Depth is capped at 25, as OpenCV caps it.
  QmRTrees deep;
  const ForestSet train = LoadForestSet("train");
  ASSERT_TRUE(deep.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {},
                         ReferenceParams(100, 10, 1)));
  EXPECT_EQ(deep.get_data()->params.max_depth, 25);
}

TEST(QmRTrees, MeetsTheStatisticalReferenceForEverySeed) {
  const ForestSet train = LoadForestSet("train");
  const ForestSet test = LoadForestSet("test");
  // The bounds have to hold for each of the 50 states, not on average. With state 0 cv::RNG, which
  // multiplies its state, would return zeros forever, so the range must not start there.
  for (std::uint64_t state = 1; state <= 50; ++state) {
    cv::theRNG().state = state;
    QmRTrees forest;
    ASSERT_TRUE(forest.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {},
                             ReferenceParams(6, 5, 50)));
    EXPECT_GE(Accuracy(forest, test), 0.84f) << "state " << state;
    EXPECT_LE(forest.get_oob_error(), 0.30) << "state " << state;
    // An upper bound only, because training may stop before 50 trees once the out-of-bag error is
    // low enough.
    EXPECT_LE(forest.get_tree_count(), 50);
  }
}

TEST(QmRTrees, ChoosesTheActiveVariableCount) {
  cv::Mat samples(40, 10, CV_32F);
  cv::randu(samples, 0, 1);
  cv::Mat labels(40, 1, CV_32F);
  for (int i = 0; i < 40; ++i) labels.at<float>(i) = samples.at<float>(i, 0) > 0.5f ? 1.f : 0.f;
  // Pairs of requested and resulting counts for 10 variables. A request of 0 selects the square
  // root, 3.16, cut to 3; a request of 20 is limited to the 10 variables there are; 4 and 1 are
  // taken as given.
  const std::pair<int, int> cases[] = {{0, 3}, {20, 10}, {4, 4}, {1, 1}};
  for (const auto& [requested, active] : cases) {
    CvRTParams params = ReferenceParams(3, 5, 2);
    params.nactive_vars = requested;
    QmRTrees forest;
    ASSERT_TRUE(forest.train(samples, CV_ROW_SAMPLE, labels, {}, {}, {}, {}, params));
    EXPECT_EQ(cv::countNonZero(forest.get_active_var_mask()), active) << requested;
    // The mask keeps one column per variable, however few of them are active.
    EXPECT_EQ(forest.get_active_var_mask().cols, 10);
  }
  CvRTParams negative = ReferenceParams(3, 5, 2);
  negative.nactive_vars = -1;
  QmRTrees forest;
  EXPECT_EQ(
      CvErrorOf([&] { forest.train(samples, CV_ROW_SAMPLE, labels, {}, {}, {}, {}, negative); }),
      "<nactive_vars> must be non-negative");
}

TEST(QmRTrees, RefusesMalformedTypesPriorsAndCategories) {
  const ForestSet train = LoadForestSet("train");
  const CvRTParams plain = ReferenceParams(3, 10, 2);
  CvRTParams short_priors = plain;
  short_priors.priors = (cv::Mat_<float>(1, 1) << 1);
  CvRTParams zero_prior = plain;
  zero_prior.priors = (cv::Mat_<float>(1, 2) << 1, 0);
  // One entry for each of the six variables and a last one for the response. The response must be
  // marked categorical as well, or the labels would be taken as a regression target.
  cv::Mat categorical = cv::Mat::zeros(1, 7, CV_8U);
  categorical.at<uchar>(2) = CV_VAR_CATEGORICAL;
  categorical.at<uchar>(6) = CV_VAR_CATEGORICAL;
  cv::Mat fractional_category = train.samples.clone();
  // The error message counts from zero: sample 4 and variable 2 appear in it as the 4-th value of
  // the 2-th variable.
  fractional_category.at<float>(4, 2) = 0.5f;

  struct Case {
    cv::Mat samples, var_idx, var_type;
    CvRTParams params;
    std::string message;
  };
  // The two cases on the type mask mirror each other. Two used variables need 2 + 1 = 3 entries
  // and get 7; all six need 7 and get 3. The case with the fractional category passes a mask of
  // the right length, so it gets as far as the check of the values.
  const Case cases[] = {
      {train.samples,
       {},
       {},
       short_priors,
       "The priors must be a vector of 2 floats, one per class."},
      {train.samples, {}, {}, zero_prior, "Every class weight should be positive"},
      // With a variable subset, the types are those of the used variables and the response.
      {train.samples, (cv::Mat_<int>(1, 2) << 0, 2), categorical, plain,
       "type mask must be of <input var count> + 1 size"},
      {train.samples,
       {},
       cv::Mat::zeros(1, 3, CV_8U),
       plain,
       "type mask must be of <input var count> + 1 size"},
      {fractional_category,
       {},
       categorical,
       plain,
       "4-th value of 2-th (categorical) variable is not an integer"},
  };
  for (const Case& c : cases) {
    QmRTrees forest;
    EXPECT_ERROR(forest.train(c.samples, CV_ROW_SAMPLE, train.labels, c.var_idx, {}, c.var_type, {},
                              c.params),
                 RuntimeError, c.message);
    // A refused training must leave no trees behind.
    EXPECT_EQ(forest.get_tree_count(), 0);
  }

  // Values of magnitude FLT_MAX / 2 or more, NaN and set mask entries are missing values, which
  // the trees route by the larger side.
  cv::Mat huge = train.samples.clone();
  huge.at<float>(3, 0) = FLT_MAX;
  huge.at<float>(5, 2) = std::numeric_limits<float>::quiet_NaN();
  // Marks the same two cells that hold FLT_MAX and NaN in the other matrix, so the two inputs
  // describe the same missing data in different ways.
  cv::Mat missing = cv::Mat::zeros(train.samples.size(), CV_8U);
  missing.at<uchar>(3, 0) = 1;
  missing.at<uchar>(5, 2) = 1;
  QmRTrees by_values;
  QmRTrees by_mask;
  cv::theRNG().state = 3;
  ASSERT_TRUE(by_values.train(huge, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {}, plain));
  // Without this second reset the two forests would draw different bootstrap samples and
  // variables, and their predictions could differ for that reason alone.
  cv::theRNG().state = 3;
  ASSERT_TRUE(
      by_mask.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, missing, plain));
  const ForestSet test = LoadForestSet("test");
  EXPECT_EQ(Probabilities(by_values, test.samples), Probabilities(by_mask, test.samples));
  // The training data derives its mask from the values themselves when the caller passes none.
  EXPECT_TRUE(by_values.get_data()->missing.at<uchar>(3, 0) != 0);

  // A mask without a missing value is no missing data; one fold is no pruning.
  CvRTParams one_fold = plain;
  one_fold.cv_folds = 1;
  QmRTrees forest;
  EXPECT_TRUE(forest.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {},
                           cv::Mat::zeros(train.samples.size(), CV_8U), one_fold));

  CvRTParams no_trees = plain;
  no_trees.term_crit.max_iter = 0;
  EXPECT_ERROR(forest.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {}, no_trees),
               ConfigurationError, "A forest needs at least one tree; term_crit.max_iter is 0.");
  cv::Mat fractional = train.labels.clone();
  fractional.at<float>(7) = 0.5f;
  // The response is counted as the column after variables 0 to 5, hence the 6-th variable. With no
  // type mask it is treated as categorical, so a label of 0.5 is refused and not used for
  // regression.
  EXPECT_ERROR(forest.train(train.samples, CV_ROW_SAMPLE, fractional, {}, {}, {}, {}, plain),
               RuntimeError, "7-th value of 6-th (categorical) variable is not an integer");
}

// Four uniform variables; the label is x0 + x1 > 1 flipped for 30% of the samples, or the
// regression target x0 plus Gaussian noise of deviation 0.3.
ForestSet NoisySet(int n, std::uint64_t seed, bool regression) {
  // A generator of its own makes the set depend on the seed alone and leaves cv::theRNG(), which
  // training uses, untouched.
  cv::RNG rng(seed);
  ForestSet set;
  set.samples.create(n, 4, CV_32F);
  rng.fill(set.samples, cv::RNG::UNIFORM, 0.f, 1.f);
  set.labels.create(n, 1, CV_32F);
  for (int i = 0; i < n; ++i) {
    const float* x = set.samples.ptr<float>(i);
    if (regression) {
      set.labels.at<float>(i) = x[0] + static_cast<float>(rng.gaussian(0.3));
    } else {
      const bool above = x[0] + x[1] > 1;
      // The inequality acts as an exclusive or. For x0 + x1 = 1.2 a draw of 0.1 flips the label to
      // 0 and a draw of 0.5 leaves it at 1; for a sum of 0.8 the same draws give 1 and 0.
      set.labels.at<float>(i) = above != (rng.uniform(0.f, 1.f) < 0.3f) ? 1.f : 0.f;
    }
  }
  return set;
}

// The node a sample of ordered variables reaches: down the tree's splits to a leaf, stopping at
// the first node whose Tn is at most `pruned_tree_idx`.
const CvDTreeNode* CutDescent(const QmDTree& tree, const cv::Mat& sample, int pruned_tree_idx) {
  const CvDTreeNode* node = tree.get_root();
  // A node with a left child also has a split, so testing the child is enough before the split is
  // read. The node returned may have children of its own when the cut stops the walk early.
  while (node->left != nullptr && node->Tn > pruned_tree_idx) {
    const CvDTreeSplit& split = *node->split;
    // A value equal to the threshold goes left, and inversed swaps the sides: with threshold 0.5
    // and value 0.4 the walk goes left, or right if inversed is set. Missing values are not
    // handled, so samples must be complete.
    const bool left = (sample.at<float>(split.var_idx) <= split.ord.c) != (split.inversed != 0);
    node = left ? node->left : node->right;
  }
  return node;
}

TEST(QmRTrees, PrunesEveryTreeWithFoldsDealtOnceAndKeepsItsNodes) {
  for (const bool regression : {false, true}) {
    SCOPED_TRACE(regression ? "regression" : "classification");
    const ForestSet train = NoisySet(300, 11, regression);
    const ForestSet test = NoisySet(300, 12, regression);
    // Four variables and the response. The last entry stays zero, meaning ordered, for regression
    // and is set to categorical for classification.
    cv::Mat var_type = cv::Mat::zeros(1, 5, CV_8U);
    if (!regression) var_type.at<uchar>(4) = CV_VAR_CATEGORICAL;
    // Criteria that never stop early, so the out-of-bag error covers every tree.
    CvRTParams unpruned = ReferenceParams(25, 2, 15);
    unpruned.term_crit.epsilon = 1e-9;
    unpruned.nactive_vars = 2;
    CvRTParams pruned = unpruned;
    pruned.cv_folds = 5;
    pruned.use_1se_rule = true;
    pruned.truncate_pruned_tree = true;  // a forest keeps the branches all the same
    QmRTrees forest;
    QmRTrees full;
    cv::theRNG().state = 5;
    ASSERT_TRUE(
        forest.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, var_type, {}, pruned));
    cv::theRNG().state = 5;
    ASSERT_TRUE(
        full.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, var_type, {}, unpruned));
    ASSERT_EQ(forest.get_tree_count(), 15);
    // Folds are dealt only when pruning asks for them.
    EXPECT_TRUE(full.get_folds().empty());

    // Each fold holds a fifth of the samples.
    const std::vector<int>& folds = forest.get_folds();
    ASSERT_EQ(folds.size(), 300u);
    // 300 samples divide into 5 folds without remainder, so each count must be exactly 60.
    for (int j = 0; j < 5; ++j) EXPECT_EQ(std::count(folds.begin(), folds.end(), j), 60) << j;

    int cut_deeper = 0;
    double pruned_sse = 0;  // regression: the trees' mean on the test set, pruned and whole
    double whole_sse = 0;
    std::vector<double> pruned_sum(test.samples.rows, 0.);
    std::vector<double> whole_sum(test.samples.rows, 0.);
    for (int t = 0; t < forest.get_tree_count(); ++t) {
      const QmForestTree& tree = *forest.get_tree(t);
      SCOPED_TRACE(::testing::Message() << "tree " << t);
      // A pruned tree has an index of 0 or more; a tree that was not pruned reports -1.
      EXPECT_GE(tree.get_pruned_tree_idx(), 0);
      cut_deeper += tree.get_pruned_tree_idx() > 0;
      // The branches below the nodes that pruning made leaves are still there.
      const std::vector<const CvDTreeNode*> nodes = tree.nodes_in_preorder();
      EXPECT_TRUE(std::any_of(nodes.begin(), nodes.end(), [&](const CvDTreeNode* node) {
        return node->left != nullptr && node->Tn <= tree.get_pruned_tree_idx();
      }));
      const int idx = tree.get_pruned_tree_idx();
      for (const ForestSet* set : {&train, &test}) {
        for (int i = 0; i < set->samples.rows; ++i) {
          // Compares node pointers, so predict must stop at the very same node and not merely at
          // one with an equal value.
          ASSERT_EQ(tree.predict(set->samples.row(i)), CutDescent(tree, set->samples.row(i), idx))
              << "sample " << i;
        }
      }
      for (int i = 0; i < test.samples.rows; ++i) {
        pruned_sum[i] += CutDescent(tree, test.samples.row(i), idx)->value;
        // A cut index of INT_MIN lies below the Tn of the nodes, so this walk runs to the real
        // leaf and gives the whole tree's answer from the same pruned tree.
        whole_sum[i] += CutDescent(tree, test.samples.row(i), INT_MIN)->value;
      }
    }
    if (!regression) continue;
    // Held-out error picks a cut deep into the regression trees (the classifiers' leaves are pure
    // on their own samples, so cross-validation there finds little to cut). The same trees then
    // predict unseen samples better pruned than whole, and the pruned forest does better out of
    // its bags than the whole one.
    EXPECT_GT(cut_deeper, 0);
    for (int i = 0; i < test.samples.rows; ++i) {
      const double target = test.labels.at<float>(i);
      // Dividing the sum by the tree count gives the forest's mean. A sum of 7.5 over 15 trees is
      // 0.5, and against a target of 0.7 it adds 0.04.
      pruned_sse += std::pow(pruned_sum[i] / forest.get_tree_count() - target, 2);
      whole_sse += std::pow(whole_sum[i] / forest.get_tree_count() - target, 2);
    }
    EXPECT_LT(pruned_sse, whole_sse);
    EXPECT_LT(forest.get_oob_error(), full.get_oob_error());
  }
}

TEST(QmRTrees, SubsetsAndLayoutsTrainAsTheSelectedRows) {
  const ForestSet train = LoadForestSet("train");
  const ForestSet test = LoadForestSet("test");
  const CvRTParams params = ReferenceParams(4, 5, 5);
  // Trains from the same generator state on each call, so forests given equivalent data must come
  // out identical. The check inside is an EXPECT because the lambda returns a value, which an
  // ASSERT macro does not allow.
  const auto trained = [&](const cv::Mat& samples, int tflag, const cv::Mat& labels,
                           const cv::Mat& var_idx, const cv::Mat& sample_idx) {
    auto forest = std::make_unique<QmRTrees>();
    cv::theRNG().state = 7;
    EXPECT_TRUE(forest->train(samples, tflag, labels, var_idx, sample_idx, {}, {}, params));
    return forest;
  };

  // Variables 0, 2 and 5 by index list and by mask, against a matrix of those columns.
  cv::Mat columns;
  cv::hconcat(
      std::vector<cv::Mat>{train.samples.col(0), train.samples.col(2), train.samples.col(5)},
      columns);
  cv::Mat test_columns;
  cv::hconcat(std::vector<cv::Mat>{test.samples.col(0), test.samples.col(2), test.samples.col(5)},
              test_columns);
  const auto by_columns = trained(columns, CV_ROW_SAMPLE, train.labels, {}, {});
  // The indices are out of order on purpose: the forest must equal the one trained on columns 0, 2
  // and 5 in ascending order, so the list's order may not influence the draws.
  const auto by_index =
      trained(train.samples, CV_ROW_SAMPLE, train.labels, (cv::Mat_<int>(1, 3) << 5, 0, 2), {});
  const auto by_mask = trained(train.samples, CV_ROW_SAMPLE, train.labels,
                               (cv::Mat_<uchar>(1, 6) << 1, 0, 1, 0, 0, 1), {});
  // var_count covers the variables in use and var_all the whole sample. A forest trained on a
  // subset therefore still predicts from rows of six values, while the forest trained on the three
  // columns needs rows of three.
  EXPECT_EQ(by_index->get_data()->var_count, 3);
  EXPECT_EQ(by_index->get_data()->var_all, 6);
  EXPECT_EQ(Probabilities(*by_index, test.samples), Probabilities(*by_columns, test_columns));
  EXPECT_EQ(Probabilities(*by_mask, test.samples), Probabilities(*by_columns, test_columns));

  // Samples 20 to 119 by index list, against those rows; and the transposed layout.
  std::vector<int> rows;
  for (int i = 20; i < 120; ++i) rows.push_back(i);
  const auto by_rows = trained(train.samples.rowRange(20, 120), CV_ROW_SAMPLE,
                               train.labels.rowRange(20, 120), {}, {});
  // cv::Mat(rows, true) copies the vector into a column of 100 integers, and the transpose makes
  // it a row.
  const auto by_sample_idx =
      trained(train.samples, CV_ROW_SAMPLE, train.labels, {}, cv::Mat(rows, true).t());
  EXPECT_EQ(by_sample_idx->get_sample_count(), 100);
  EXPECT_EQ(Probabilities(*by_sample_idx, test.samples), Probabilities(*by_rows, test.samples));
  const auto row_layout = trained(train.samples, CV_ROW_SAMPLE, train.labels, {}, {});
  const auto col_layout =
      trained(cv::Mat(train.samples.t()), CV_COL_SAMPLE, train.labels.t(), {}, {});
  EXPECT_EQ(Probabilities(*col_layout, test.samples), Probabilities(*row_layout, test.samples));
  // A sample may be a column too.
  EXPECT_EQ(row_layout->predict_prob(cv::Mat(test.samples.row(3).t())),
            row_layout->predict_prob(test.samples.row(3)));

  QmRTrees forest;
  // With six variables 6 is the first index out of range. A repeated index is an error as well,
  // not silently dropped.
  EXPECT_ERROR(forest.train(train.samples, CV_ROW_SAMPLE, train.labels,
                            (cv::Mat_<int>(1, 2) << 1, 6), {}, {}, {}, params),
               RuntimeError, "The var_idx holds an index outside 0 to 5.");
  EXPECT_ERROR(forest.train(train.samples, CV_ROW_SAMPLE, train.labels,
                            (cv::Mat_<int>(1, 2) << 1, 1), {}, {}, {}, params),
               RuntimeError, "The var_idx holds an index twice.");
}

TEST(QmRTrees, PredictsFromTheVotesOfItsTrees) {
  QmRTrees forest;
  TrainReferenceForest(forest);
  const ForestSet test = LoadForestSet("test");
  for (int i = 0; i < test.samples.rows; ++i) {
    const cv::Mat sample = test.samples.row(i);
    int votes_for_one = 0;
    // With two classes class_idx is 0 or 1, so the sum counts the votes for class 1. The 3 is the
    // tree count of the reference forest.
    for (int t = 0; t < 3; ++t) votes_for_one += forest.get_tree(t)->predict(sample)->class_idx;
    EXPECT_EQ(forest.predict_prob(sample), votes_for_one / 3.f) << i;
    // Two votes of three decide. The winning class index is translated to its label, so predict
    // returns -1 or 1 and not 0 or 1.
    EXPECT_EQ(forest.predict(sample), votes_for_one >= 2 ? 1.f : -1.f) << i;
    EXPECT_EQ(forest.get_proximity(sample, sample), 1.f);
  }
  // Proximity: the share of trees in which both samples reach the same leaf.
  const cv::Mat a = test.samples.row(0);
  const cv::Mat b = test.samples.row(1);
  int same = 0;
  for (int t = 0; t < 3; ++t)
    same += forest.get_tree(t)->predict(a) == forest.get_tree(t)->predict(b);
  // Both samples share a leaf when the returned pointers are equal; with two such trees the
  // proximity is 2/3.
  EXPECT_EQ(forest.get_proximity(a, b), same / 3.f);

  // With every variable missing a node follows its larger child: 150 -> 76 -> 69 -> 67.
  const cv::Mat all_missing = cv::Mat::ones(1, 6, CV_8U);
  // A non-zero mask entry hides the value, so the sample's own numbers have no influence on this
  // path.
  const CvDTreeNode* reached = forest.get_tree(0)->predict(test.samples.row(0), all_missing);
  EXPECT_EQ(reached->sample_count, 67);
  EXPECT_EQ(reached->depth, 3);

  // A sample must be a single vector of six values: five values are refused, and so is a matrix of
  // two rows.
  EXPECT_EQ(CvErrorOf([&] { forest.predict(cv::Mat::zeros(1, 5, CV_32F)); }),
            "the input sample must be 1d floating-point vector with the same number of elements "
            "as the total number of variables used for training");
  EXPECT_EQ(CvErrorOf([&] { forest.predict(cv::Mat::zeros(2, 6, CV_32F)); }),
            "the input sample must be 1d floating-point vector with the same number of elements "
            "as the total number of variables used for training");
  // This mask has the right size but holds floats, and the check asks for 8-bit entries.
  EXPECT_EQ(CvErrorOf([&] { forest.predict(test.samples.row(0), cv::Mat::zeros(1, 6, CV_32F)); }),
            "the missing data mask must be 8-bit vector of the same size as input sample");
}

TEST(QmRTrees, OneForestServesManyThreads) {
  QmRTrees forest;
  cv::theRNG().state = 3;
  const ForestSet train = LoadForestSet("train");
  ASSERT_TRUE(forest.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {},
                           ReferenceParams(6, 5, 30)));
  const cv::Mat samples = LoadForestSet("test").samples;
  // Computed before any thread starts, as the answer that the concurrent calls must reproduce
  // exactly.
  const std::vector<float> serial = Probabilities(forest, samples);
  // Has its final size before the threads start. Each thread keeps a reference to one element,
  // which a later resize would leave dangling, and no two threads write to the same one.
  std::vector<std::vector<float>> results(4);
  std::vector<std::thread> threads;
  threads.reserve(results.size());
  for (auto& result : results) {
    threads.emplace_back([&forest, &samples, &result] {
      // Each round overwrites the result, so the last one is what gets compared; the repeats make
      // the threads overlap for longer.
      for (int round = 0; round < 20; ++round) result = Probabilities(forest, samples);
    });
  }
  // The results may be read only after the join, and the threads hold references to local
  // variables of this test.
  for (auto& thread : threads) thread.join();
  for (const auto& result : results) EXPECT_EQ(result, serial);
}

// Values less than 2 FLT_EPSILON apart are never split apart, even where that split would be pure:
// 1 (class 0) and 1 + 2 FLT_EPSILON (class 1) stay together in an impure leaf left of 5 (class 1).
TEST(QmRTrees, NeverSplitsValuesCloserThanTwoEpsilons) {
  // The gap is exactly 2 FLT_EPSILON, two float steps above 1, so the test also shows that a gap
  // of just that size is still not split.
  const float close = 1.f + 2 * FLT_EPSILON;
  cv::Mat samples(30, 1, CV_32F);
  cv::Mat labels(30, 1, CV_32F);
  for (int i = 0; i < 30; ++i) {
    samples.at<float>(i) = i < 10 ? 1.f : i < 20 ? close : 5.f;
    labels.at<float>(i) = i < 10 ? 0.f : 1.f;
  }
  CvRTParams params = ReferenceParams(3, 1, 5);
  // Counting iterations alone keeps the out-of-bag error from ending the training early; the loop
  // below needs all 5 trees.
  params.term_crit.type = CvTermCriteria::ITER;
  cv::theRNG().state = 4;
  QmRTrees forest;
  ASSERT_TRUE(forest.train(samples, CV_ROW_SAMPLE, labels, {}, {}, {}, {}, params));
  ASSERT_EQ(forest.get_tree_count(), 5);
  for (int t = 0; t < 5; ++t) {
    SCOPED_TRACE(t);
    const auto nodes = forest.get_tree(t)->nodes_in_preorder();
    // In preorder three nodes are the root, its left child and its right child.
    ASSERT_EQ(nodes.size(), 3u);
    // The threshold is the midpoint of the neighbouring values, about 3, computed here in float in
    // the same way so that it matches exactly.
    EXPECT_EQ(nodes[0]->split->ord.c, (close + 5.f) * 0.5f);
    EXPECT_EQ(nodes[1]->split, nullptr);
    // A risk above zero shows that the left leaf holds samples of both classes.
    EXPECT_GT(nodes[1]->node_risk, 0);
  }
}

// Only variable 0 decides the class, and every variable competes at every node, so each tree is a
// stump on variable 0: permuting any other variable changes no answer. Were a permuted variable
// not put back before the next one is permuted, variable 0 would stay permuted while the others
// are measured, and all five would share the importance.
TEST(QmRTrees, ImportancesPermuteOneVariableAtATime) {
  cv::RNG values(7);
  cv::Mat samples(200, 5, CV_32F);
  values.fill(samples, cv::RNG::UNIFORM, 0, 1);
  cv::Mat labels(200, 1, CV_32F);
  for (int i = 0; i < 200; ++i) labels.at<float>(i) = samples.at<float>(i, 0) > 0.5f ? 1.f : 0.f;
  CvRTParams params = ReferenceParams(3, 5, 10);
  // Makes all five variables candidates at each node. With fewer, a node could miss variable 0 and
  // split on one that says nothing about the class.
  params.nactive_vars = 5;
  params.calc_var_importance = true;
  cv::theRNG().state = 2;
  QmRTrees forest;
  ASSERT_TRUE(forest.train(samples, CV_ROW_SAMPLE, labels, {}, {}, {}, {}, params));
  for (int t = 0; t < forest.get_tree_count(); ++t) {
    ASSERT_EQ(forest.get_tree(t)->nodes_in_preorder().size(), 3u) << t;
  }
  const cv::Mat importance = forest.get_var_importance();
  ASSERT_EQ(importance.cols, 5);
  // Importances are scaled to sum to 1, so the only variable that matters gets all of it; five
  // equal shares would be 0.2 each.
  EXPECT_FLOAT_EQ(importance.at<float>(0), 1.f);
  for (int vi = 1; vi < 5; ++vi) EXPECT_EQ(importance.at<float>(vi), 0.f) << vi;
}

TEST(QmRTrees, RegressionAveragesTheTreesAndMeasuresSquaredError) {
  const ForestSet train = LoadForestSet("train");
  const ForestSet test = LoadForestSet("test");
  // A smooth target; the last type entry makes the response ordered.
  const auto target = [](const cv::Mat& samples) {
    // Storing the expression in a cv::Mat evaluates it, so callers get a matrix whose elements
    // they can read.
    cv::Mat y = samples.col(0) * 0.5 + samples.col(3);
    return y;
  };
  cv::Mat var_type = cv::Mat::zeros(1, 7, CV_8U);
  CvRTParams params = ReferenceParams(6, 5, 20);
  params.calc_var_importance = true;
  cv::theRNG().state = 11;
  QmRTrees forest;
  ASSERT_TRUE(forest.train(train.samples, CV_ROW_SAMPLE, target(train.samples), {}, {}, var_type,
                           {}, params));
  // A regression forest has no classes and therefore no category map either.
  EXPECT_EQ(forest.get_class_count(), 0);
  EXPECT_FALSE(forest.get_data()->is_classifier);
  EXPECT_TRUE(forest.get_data()->cat_map.empty());
  EXPECT_GT(forest.get_oob_error(), 0);

  const cv::Mat expected = target(test.samples);
  double squared = 0;
  for (int i = 0; i < test.samples.rows; ++i) {
    double mean = 0;
    for (int t = 0; t < forest.get_tree_count(); ++t) {
      mean += forest.get_tree(t)->predict(test.samples.row(i))->value;
    }
    mean /= forest.get_tree_count();
    const float predicted = forest.predict(test.samples.row(i));
    // Allows a few units in the last place, because the mean is formed here in double and then
    // rounded to float.
    EXPECT_FLOAT_EQ(predicted, static_cast<float>(mean));
    squared += (predicted - expected.at<float>(i)) * (predicted - expected.at<float>(i));
  }
  // The target spans about 0 to 150: a fair regressor is within a few units.
  EXPECT_LT(std::sqrt(squared / test.samples.rows), 15);

  cv::Mat all_samples;
  cv::vconcat(train.samples, test.samples, all_samples);
  const auto data = cv::ml::TrainData::create(all_samples, cv::ml::ROW_SAMPLE, target(all_samples));
  // Without shuffling, the first 150 rows form the training part and the remaining ones are
  // exactly the test set.
  data->setTrainTestSplit(150, false);
  EXPECT_NEAR(forest.calc_error(*data, CV_TEST_ERROR), squared / test.samples.rows, 1e-2);

  // One tree: the out-of-bag error is the mean, over the samples its bootstrap missed, of the
  // squared difference, in double, between its float prediction and the response.
  cv::theRNG().state = 12;
  // Copies the generator before training, so the copy can replay the draws that training is about
  // to make. Taken after the train call, it would continue from a different state.
  cv::RNG draws = cv::theRNG();
  CvRTParams one_tree = params;
  one_tree.term_crit.max_iter = 1;
  QmRTrees single;
  ASSERT_TRUE(single.train(train.samples, CV_ROW_SAMPLE, target(train.samples), {}, {}, var_type,
                           {}, one_tree));
  const cv::Mat train_target = target(train.samples);
  std::vector<bool> in_bag(150, false);
  // Repeats the bootstrap: 150 draws with replacement, each reduced modulo the sample count. This
  // relies on the bag being the first thing training draws. About 150 / e, or 55, samples are left
  // out of the bag.
  for (int i = 0; i < 150; ++i) in_bag[draws.next() % 150u] = true;
  double oob_squared = 0;
  int oob_count = 0;
  for (int i = 0; i < 150; ++i) {
    if (in_bag[i]) continue;
    // The rounding to float before the subtraction is needed for the exact comparison below;
    // keeping the leaf's double value would change the last digits of the sum.
    const auto value = static_cast<float>(single.get_tree(0)->predict(train.samples.row(i))->value);
    const double d = static_cast<double>(value) - train_target.at<float>(i);
    oob_squared += d * d;
    ++oob_count;
  }
  EXPECT_EQ(single.get_oob_error(), oob_squared / oob_count);

  // Importances: the two variables of the target lead.
  const cv::Mat importance = forest.get_var_importance();
  ASSERT_EQ(importance.cols, 6);
  // The importances are scaled to sum to 1, up to float rounding.
  EXPECT_NEAR(cv::sum(importance)[0], 1.0, 1e-5);
  EXPECT_GE(cv::countNonZero(importance >= 0), 6);
  // Variables 0 and 3 make up the target; the four others do not enter it.
  for (const int noise : {1, 2, 4, 5}) {
    EXPECT_GT(importance.at<float>(3), importance.at<float>(noise));
    EXPECT_GT(importance.at<float>(0), importance.at<float>(noise));
  }

  EXPECT_EQ(CvErrorOf([&] { forest.predict_prob(test.samples.row(0)); }),
            "This function works for binary classification problems only...");
  EXPECT_EQ(CvErrorOf([&] { forest.get_train_error(); }),
            "This method is not supported for regression problems");
}

TEST(QmRTrees, TrainsOnTrainingDataAndMeasuresItsErrors) {
  const ForestSet train = LoadForestSet("train");
  const ForestSet test = LoadForestSet("test");
  cv::Mat all_samples;
  cv::Mat all_labels;
  cv::vconcat(train.samples, test.samples, all_samples);
  cv::vconcat(train.labels, test.labels, all_labels);
  all_labels.convertTo(all_labels, CV_32S);  // integer responses make classes
  const auto data = cv::ml::TrainData::create(all_samples, cv::ml::ROW_SAMPLE, all_labels);
  // Rows 0 to 149 become the training part, unshuffled, so this forest sees the same samples in
  // the same order as the one trained on the plain matrix.
  data->setTrainTestSplit(150, false);

  const CvRTParams params = ReferenceParams(6, 5, 25);
  cv::theRNG().state = 5;
  QmRTrees from_data;
  ASSERT_TRUE(from_data.train(*data, params));
  cv::theRNG().state = 5;
  QmRTrees from_rows;
  ASSERT_TRUE(from_rows.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {}, params));
  EXPECT_EQ(Probabilities(from_data, test.samples), Probabilities(from_rows, test.samples));

  std::vector<float> predictions;
  const float test_error = from_data.calc_error(*data, CV_TEST_ERROR, &predictions);
  ASSERT_EQ(predictions.size(), 150u);
  int wrong = 0;
  for (int i = 0; i < 150; ++i) {
    EXPECT_EQ(predictions[i], from_data.predict(test.samples.row(i)));
    wrong += predictions[i] != test.labels.at<float>(i);
  }
  // calc_error reports classification errors in percent: 15 wrong answers of 150 give 10.
  // get_train_error returns a fraction, hence the factor of 100 in the next check.
  EXPECT_FLOAT_EQ(test_error, wrong / 150.f * 100);
  EXPECT_FLOAT_EQ(from_data.calc_error(*data, CV_TRAIN_ERROR), from_data.get_train_error() * 100);
  EXPECT_LT(from_data.get_train_error(), 0.1f);
}

TEST(QmRTrees, AnEmptyForestHasNothingToPredictOrWrite) {
  QmRTrees forest;
  EXPECT_EQ(forest.get_tree_count(), 0);
  EXPECT_EQ(forest.get_tree(0), nullptr);
  EXPECT_EQ(forest.getName(), "opencv-ml-random-trees");
  const cv::Mat sample = cv::Mat::zeros(1, 6, CV_32F);
  EXPECT_EQ(CvErrorOf([&] { forest.predict(sample); }), "The forest has not been trained yet");
  // An untrained forest does not have two classes, so predict_prob answers with the message about
  // binary classification and not with the one predict gives.
  EXPECT_EQ(CvErrorOf([&] { forest.predict_prob(sample); }),
            "This function works for binary classification problems only...");
  cv::FileStorage fs(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
  EXPECT_EQ(CvErrorOf([&] { forest.write(fs, "forest"); }), "Invalid CvRTrees object");
  EXPECT_ERROR(forest.get_train_error(), RuntimeError,
               "The forest keeps no training samples to measure its error on.");

  TrainReferenceForest(forest);
  // Trees are numbered from 0 to 2; an index past the end or below zero gives a null pointer, not
  // an error.
  EXPECT_NE(forest.get_tree(2), nullptr);
  EXPECT_EQ(forest.get_tree(3), nullptr);
  EXPECT_EQ(forest.get_tree(-1), nullptr);
  forest.clear();
  EXPECT_EQ(forest.get_tree_count(), 0);
  // Clearing drops the training data along with the trees, so a pointer obtained from get_data
  // earlier must not be used afterwards.
  EXPECT_EQ(forest.get_data(), nullptr);
}

TEST(QmRTrees, WritesOpenCVsFileStorageForm) {
  QmRTrees forest;
  TrainReferenceForest(forest);
  testing::ScratchDir dir;
  const std::string path = (dir / "forest.yml").string();
  forest.save(path);

  cv::FileStorage fs(path, cv::FileStorage::READ);
  ASSERT_TRUE(fs.isOpened());
  const cv::FileNode node = fs.getFirstTopLevelNode();
  EXPECT_EQ(node.name(), "my_random_trees");
  EXPECT_EQ(static_cast<int>(node["nclasses"]), 2);
  EXPECT_EQ(static_cast<int>(node["nsamples"]), 150);
  EXPECT_EQ(static_cast<int>(node["nactive_vars"]), 2);
  EXPECT_NEAR(static_cast<double>(node["oob_error"]), 0.181818182, 1e-9);
  EXPECT_EQ(static_cast<int>(node["ntrees"]), 3);
  EXPECT_EQ(static_cast<int>(node["is_classifier"]), 1);
  EXPECT_EQ(static_cast<int>(node["training_params"]["max_depth"]), 3);
  EXPECT_EQ(node["var_type"].size(), 6u);
  cv::Mat cat_map;
  node["cat_map"] >> cat_map;
  EXPECT_EQ(cv::countNonZero(cat_map != (cv::Mat_<int>(1, 2) << -1, 1)), 0);
  const cv::FileNode trees = node["trees"];
  ASSERT_EQ(trees.size(), 3u);
  EXPECT_EQ(static_cast<int>(trees[0]["best_tree_idx"]), -1);
  const cv::FileNode nodes = trees[0]["nodes"];
  // Nodes are stored in preorder. Eleven nodes in a binary tree mean 5 splits and 6 leaves, and
  // node 3 is one of the leaves, so its list of splits is empty.
  ASSERT_EQ(nodes.size(), 11u);
  EXPECT_EQ(static_cast<int>(nodes[0]["sample_count"]), 150);
  EXPECT_EQ(static_cast<int>(nodes[0]["splits"][0]["var"]), 1);
  EXPECT_EQ(static_cast<double>(nodes[0]["splits"][0]["le"]), 49.5);
  EXPECT_EQ(static_cast<int>(nodes[3]["norm_class_idx"]), 1);
  EXPECT_TRUE(nodes[3]["splits"].empty());

  // A categorical split lists category codes: with few going right, those "not_in" the left
  // side; else those "in" it.
  for (const bool one_right : {true, false}) {
    SCOPED_TRACE(one_right);
    cv::Mat samples(12, 1, CV_32F);
    cv::Mat labels(12, 1, CV_32F);
    for (int i = 0; i < 12; ++i) {
      // Twelve samples form six categories of two samples each. The values run from 10 to 15 and
      // their codes from 0 to 5, and the file lists codes: the last category appears as 5, not 15.
      const int code = i / 2;
      samples.at<float>(i) = static_cast<float>(10 + code);
      // Categories counting fewer of label 2 (class index 1) go left: either the last category
      // alone has label 2, or all but the first have.
      const bool apart = code == (one_right ? 5 : 0);
      // With one_right set, code 5 alone gets label 2 and goes right. Otherwise code 0 alone gets
      // label 1 and goes left, and codes 1 to 5 get label 2 and go right.
      labels.at<float>(i) = apart == one_right ? 2.f : 1.f;
    }
    QmDTree tree;
    // Both entries of the type mask are 1, so the variable and the response are categorical. A
    // depth of 1 limits the tree to a single split at the root, and the limit of 10 categories
    // leaves the six unmerged.
    ASSERT_TRUE(tree.train(samples, CV_ROW_SAMPLE, labels, {}, {}, cv::Mat::ones(1, 2, CV_8U), {},
                           CvDTreeParams(1, 1, 0, false, 10, 0, false, false, cv::Mat())));
    cv::FileStorage out(".yml", cv::FileStorage::WRITE | cv::FileStorage::MEMORY);
    out << "tree"
        << "{";
    // The tree writes only its own entries, so the caller has to open and close the enclosing map.
    tree.write(out);
    out << "}";
    const cv::FileStorage in(out.releaseAndGetString(),
                             cv::FileStorage::READ | cv::FileStorage::MEMORY);
    const cv::FileNode split = in["tree"]["nodes"][0]["splits"][0];
    const cv::FileNode listed = split[one_right ? "not_in" : "in"];
    ASSERT_TRUE(listed.isSeq());
    // A split is written with one of the two lists, so the other key must be absent.
    EXPECT_TRUE(split[one_right ? "in" : "not_in"].empty());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(static_cast<int>(listed[0]), one_right ? 5 : 0);
  }

  // Forests are not read back from file storage.
  QmRTrees read;
  // Loading raises no error; the forest just stays empty, although the file holds three trees.
  read.load(path);
  EXPECT_EQ(read.get_tree_count(), 0);
}

}  // namespace
}  // namespace tavlix
