// Trees and forests with categorical variables, missing values, surrogates, priors, pruning and
// subsets against OpenCV 2.4's own (tests/data/ml/forest_more_*.csv, with the faults that the
// library mends mended): every case of forest_more_cases.csv is trained and compared node for
// node, prediction for prediction, and in its folds and every step of its pruning.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ml/rtrees.h"
#include "ml/rtrees_serialization.h"
#include "support/archive_bytes.h"
#include "support/archive_kinds.h"

namespace tavlix {
namespace {

using Row = std::map<std::string, std::string>;

std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  std::stringstream stream(text);
  std::string part;
  while (std::getline(stream, part, separator)) parts.push_back(part);
  // getline yields no last part after a trailing separator, so it is added here: "a,b," gives "a",
  // "b" and "". Empty text gives no parts at all, which is how an empty surrogates cell becomes an
  // empty list.
  if (!text.empty() && text.back() == separator) parts.emplace_back();
  return parts;
}

// The rows of tests/data/ml/<name>, by column name.
std::vector<Row> ReadTable(const std::string& name) {
  std::ifstream file(std::string(TAVLIX_TEST_DATA_DIR) + "/ml/" + name);
  // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and so fit
  // only void functions. If the file does not open, the table comes back empty.
  EXPECT_TRUE(file.is_open()) << name;
  std::string line;
  std::getline(file, line);
  const std::vector<std::string> header = Split(line, ',');
  std::vector<Row> rows;
  while (std::getline(file, line)) {
    const std::vector<std::string> fields = Split(line, ',');
    Row row;
    for (std::size_t i = 0; i < header.size(); ++i) {
      // A row shorter than the header is filled up with "", so at() finds each header column in
      // each row. A column that the header lacks makes at() throw std::out_of_range.
      row[header[i]] = i < fields.size() ? fields[i] : "";
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

// Skips empty parts, so repeated blanks do no harm and an empty cell gives an empty vector. A part
// that does not start with a number makes stod throw.
std::vector<double> Numbers(const std::string& text) {
  std::vector<double> numbers;
  for (const std::string& part : Split(text, ' ')) {
    if (!part.empty()) numbers.push_back(std::stod(part));
  }
  return numbers;
}

// Within 1e-6, relative to the expected value, absolute near 0.
void ExpectNear(double actual, double expected, const char* what) {
  // For an expected 200 the tolerance is 2e-4; for 0.01 it stays 1e-6, since the factor never
  // falls below 1.
  EXPECT_NEAR(actual, expected, 1e-6 * std::max(1.0, std::fabs(expected))) << what;
}

// The matrix columns x0 x1 c5 x2 c15 x3; c5 and c15 are categorical.
constexpr const char* kColumns[] = {"x0", "x1", "c5", "x2", "c15", "x3"};
constexpr int kColumnCount = 6;
bool IsCategoricalColumn(int col) { return col == 2 || col == 4; }

// Row r of the samples, of the mask and of each response column belongs to the same sample.
struct Set {
  cv::Mat samples;  // CV_32F
  cv::Mat mask;     // CV_8U, 1 = missing
  std::map<std::string, cv::Mat> responses;
};

Set LoadSet(const std::string& name) {
  const std::vector<Row> data = ReadTable("forest_more_data.csv");
  const std::vector<Row> mask = ReadTable("forest_more_mask.csv");
  Set set;
  for (std::size_t r = 0; r < data.size(); ++r) {
    // The mask table is matched by its row number in the whole file, not by set name, so r counts
    // the skipped rows too and both files must list their rows in the same order.
    if (data[r].at("set") != name) continue;
    cv::Mat row(1, kColumnCount, CV_32F);
    cv::Mat mask_row(1, kColumnCount, CV_8U);
    for (int c = 0; c < kColumnCount; ++c) {
      row.at<float>(c) = std::stof(data[r].at(kColumns[c]));
      mask_row.at<uchar>(c) = static_cast<uchar>(std::stoi(mask[r].at(kColumns[c])));
    }
    set.samples.push_back(row);
    set.mask.push_back(mask_row);
    for (const char* response : {"y2", "y3", "t"}) {
      // The map creates an empty Mat at the first access, and pushing a float onto it makes a
      // CV_32F column with one row per sample.
      set.responses[response].push_back(std::stof(data[r].at(response)));
    }
  }
  return set;
}

// One case's training inputs.
struct CaseInputs {
  cv::Mat var_idx, sample_idx, var_type, missing, priors;
};

// Turns the words of a case row into training matrices. A matrix that the case does not use stays
// empty, which training receives as "not given".
CaseInputs InputsOf(const Row& c, const Set& train) {
  CaseInputs in;
  std::vector<int> used;
  if (c.at("var_idx") == "none") {
    for (int col = 0; col < kColumnCount; ++col) used.push_back(col);
  } else {
    std::vector<int> listed;
    for (const double v : Numbers(c.at("var_idx"))) listed.push_back(static_cast<int>(v));
    // The matrix must own its values, because the vector ends with this block. The transposition
    // makes one row, and the listed order is kept.
    in.var_idx = cv::Mat(listed, true).t();
    used = listed;
    // Only the copy for the types is sorted. For the list "4 0" var_idx stays 4, 0, while the
    // types are those of columns 0 and 4: ordered, categorical, then the response's.
    std::sort(used.begin(), used.end());
  }
  // One type per used variable (ascending column), then the response's.
  in.var_type = cv::Mat::zeros(1, static_cast<int>(used.size()) + 1, CV_8U);
  for (std::size_t i = 0; i < used.size(); ++i) {
    in.var_type.at<uchar>(static_cast<int>(i)) =
        IsCategoricalColumn(used[i]) ? CV_VAR_CATEGORICAL : CV_VAR_ORDERED;
  }
  // The response t is numeric and gives regression trees; y2 and y3 are class labels and give
  // classifiers.
  in.var_type.at<uchar>(static_cast<int>(used.size())) =
      c.at("resp") == "t" ? CV_VAR_ORDERED : CV_VAR_CATEGORICAL;

  const int n = train.samples.rows;
  const std::string& sample_idx = c.at("sample_idx");
  if (sample_idx == "drop3rd_desc") {
    // Every third row left out, the others listed backwards.
    std::vector<int> rows;
    for (int i = n - 1; i >= 0; --i) {
      // With six rows this lists 4, 3, 1, 0: rows 5 and 2 are left out.
      if (i % 3 != 2) rows.push_back(i);
    }
    in.sample_idx = cv::Mat(rows, true).t();
  } else if (sample_idx == "mask8u_not4th") {
    // This form is a byte mask as long as the sample set and not a list of row numbers: 1 keeps a
    // row, 0 leaves it out. Rows 3, 7, 11 and so on are dropped.
    in.sample_idx = cv::Mat::ones(1, n, CV_8U);
    for (int i = 3; i < n; i += 4) in.sample_idx.at<uchar>(i) = 0;
  }

  const std::string& mask = c.at("train_mask");
  if (mask == "all") {
    in.missing = train.mask.clone();
  } else if (mask == "ord") {
    // A plain assignment would share the pixels with the training set, and clearing columns below
    // would then change the mask for the cases that follow.
    in.missing = train.mask.clone();
    for (int col = 0; col < kColumnCount; ++col) {
      if (IsCategoricalColumn(col)) in.missing.col(col).setTo(0);
    }
  }
  if (c.at("priors") != "none") {
    std::vector<float> priors;
    for (const double p : Numbers(c.at("priors"))) priors.push_back(static_cast<float>(p));
    in.priors = cv::Mat(priors, true).t();
  }
  return in;
}

// A trained case: a single tree or a forest, and its trees.
struct Trained {
  // Exactly one of tree and forest is set, and the tests tell them apart by the null pointer. The
  // entries of trees point into that object without owning it; they stay valid when the struct is
  // moved, since the object itself lies on the heap.
  std::unique_ptr<QmDTree> tree;
  std::unique_ptr<QmRTrees> forest;
  std::vector<const QmDTree*> trees;
};

Trained TrainCase(const Row& c, const Set& train) {
  const CaseInputs in = InputsOf(c, train);
  const cv::Mat& responses = train.responses.at(c.at("resp"));
  Trained trained;
  // Training draws from OpenCV's global generator, so the state is set straight before it. A draw
  // between this line and train would shift the folds, the bootstrap samples and the chosen
  // variables away from the reference.
  cv::theRNG().state = std::stoull(c.at("seed"));
  if (c.at("model") == "dtree") {
    const CvDTreeParams params(std::stoi(c.at("max_depth")), std::stoi(c.at("min_sample_count")),
                               std::stof(c.at("regression_accuracy")),
                               std::stoi(c.at("use_surrogates")) != 0,
                               std::stoi(c.at("max_categories")), std::stoi(c.at("cv_folds")),
                               std::stoi(c.at("use_1se_rule")) != 0,
                               std::stoi(c.at("truncate_pruned_tree")) != 0, in.priors);
    trained.tree = std::make_unique<QmDTree>();
    EXPECT_TRUE(trained.tree->train(train.samples, CV_ROW_SAMPLE, responses, in.var_idx,
                                    in.sample_idx, in.var_type, in.missing, params));
    trained.trees.push_back(trained.tree.get());
  } else {
    // With ITER and EPS both set, growth ends at whichever limit is met first. The forest may
    // therefore hold fewer than ntrees_max trees, and the calling test compares the real count
    // with the ntrees column.
    const CvRTParams params(
        std::stoi(c.at("max_depth")), std::stoi(c.at("min_sample_count")),
        std::stof(c.at("regression_accuracy")), std::stoi(c.at("use_surrogates")) != 0,
        std::stoi(c.at("max_categories")), in.priors, false, std::stoi(c.at("nactive_vars")),
        std::stoi(c.at("ntrees_max")), std::stof(c.at("forest_eps")),
        CvTermCriteria::ITER | CvTermCriteria::EPS);
    trained.forest = std::make_unique<QmRTrees>();
    EXPECT_TRUE(trained.forest->train(train.samples, CV_ROW_SAMPLE, responses, in.var_idx,
                                      in.sample_idx, in.var_type, in.missing, params));
    for (int t = 0; t < trained.forest->get_tree_count(); ++t) {
      trained.trees.push_back(trained.forest->get_tree(t));
    }
  }
  return trained;
}

// The raw values of the categories in a split's subset, ascending.
std::vector<double> SubsetValues(const CvDTreeTrainData& data, const CvDTreeSplit& split) {
  // The type of a categorical variable is its number among the categorical ones, and that of an
  // ordered variable is negative. Callers must therefore check for a categorical split first, as
  // the value is used as an index here.
  const int ci = data.get_var_type(split.var_idx);
  std::vector<double> values;
  for (int j = 0; j < data.category_count(ci); ++j) {
    // cat_map holds the raw values of all categorical variables one after another, and cat_ofs
    // says where each variable starts. With an offset of 5, category 2 has the raw value at
    // position 7.
    if (split.in_subset(j)) values.push_back(data.cat_map.at<int>(data.cat_ofs.at<int>(ci) + j));
  }
  return values;
}

// A split against the reference's var|kind|c-or-left|split_point|inversed|quality.
void ExpectSplit(const CvDTreeTrainData& data, const CvDTreeSplit& split,
                 const std::vector<std::string>& f) {
  // Guards the fixed positions read below. A failure leaves only this helper, and the caller goes
  // on with the next split.
  ASSERT_EQ(f.size(), 6u);
  EXPECT_EQ(split.var_idx, std::stoi(f[0]));
  const bool categorical = data.get_var_type(split.var_idx) >= 0;
  EXPECT_EQ(categorical ? "cat" : "ord", f[1]);
  if (categorical) {
    // Subsets are compared as raw values, so the result does not depend on how the bits are laid
    // out. The split point is an ordered split's field and is not read here.
    EXPECT_EQ(SubsetValues(data, split), Numbers(f[2]));
  } else {
    EXPECT_EQ(split.ord.c, std::stof(f[2]));
    EXPECT_EQ(split.ord.split_point, std::stoi(f[3]));
  }
  EXPECT_EQ(split.inversed, std::stoi(f[4]));
  // Compared exactly: the reference text parsed as a float has to give the same float that
  // training computed.
  EXPECT_EQ(split.quality, std::stof(f[5]));
}

// Walks the trees in preorder and the reference rows in step with them, which needs the rows of a
// case to stand together, tree by tree and in preorder.
void ExpectNodes(const Row& c, const Trained& trained, const std::vector<Row>& nodes) {
  std::size_t next = 0;
  while (next < nodes.size() && nodes[next].at("case") != c.at("case")) ++next;
  int node_count = 0;
  for (std::size_t t = 0; t < trained.trees.size(); ++t) {
    const QmDTree& tree = *trained.trees[t];
    const CvDTreeTrainData& data = *tree.get_data();
    for (const CvDTreeNode* node : tree.nodes_in_preorder()) {
      ++node_count;
      ASSERT_LT(next, nodes.size());
      const Row& e = nodes[next++];
      SCOPED_TRACE(::testing::Message() << "tree " << t << ", node " << e.at("node"));
      ASSERT_EQ(e.at("case"), c.at("case"));
      ASSERT_EQ(std::stoi(e.at("tree")), static_cast<int>(t));
      EXPECT_EQ(node->depth, std::stoi(e.at("depth")));
      EXPECT_EQ(node->sample_count, std::stoi(e.at("sample_count")));
      if (data.is_classifier) {
        // The class index is compared only for classifiers; a regression tree has no class to
        // compare.
        EXPECT_EQ(node->class_idx, std::stoi(e.at("class_idx")));
      }
      ExpectNear(node->value, std::stod(e.at("value")), "value");
      ExpectNear(node->node_risk, std::stod(e.at("node_risk")), "node_risk");
      ExpectNear(node->tree_risk, std::stod(e.at("tree_risk")), "tree_risk");
      ExpectNear(node->tree_error, std::stod(e.at("tree_error")), "tree_error");
      ExpectNear(node->alpha, std::stod(e.at("alpha")), "alpha");
      EXPECT_EQ(node->complexity, std::stoi(e.at("complexity")));
      EXPECT_EQ(node->Tn, std::stoi(e.at("Tn")));
      // Prediction reaches a node unless pruning made one of its ancestors a leaf.
      bool live = true;
      for (const CvDTreeNode* above = node->parent; above != nullptr; above = above->parent) {
        // Only the ancestors count, not the node itself. With a pruned tree index of 1, a node
        // with Tn 1 acts as a leaf and is still reached, provided its own ancestors have Tn 2 or
        // more, but its children are not live.
        live = live && above->Tn > tree.get_pruned_tree_idx();
      }
      EXPECT_EQ(live, e.at("live") == "1");
      ExpectNear(node->maxlr, std::stod(e.at("maxlr")), "maxlr");
      ASSERT_EQ(node->left == nullptr, e.at("leaf") == "1");
      // Has to stop the helper on a mismatch, because the split is dereferenced below according to
      // this row.
      ASSERT_EQ(node->split == nullptr, e.at("kind").empty());
      if (node->split == nullptr) continue;
      ExpectSplit(data, *node->split,
                  {e.at("var"), e.at("kind"), e.at("kind") == "cat" ? e.at("left") : e.at("c"),
                   e.at("split_point"), e.at("inversed"), e.at("quality")});
      // A split counts variables among those used in training, while the reference also names the
      // matrix column. If var_idx holds 0 and 4, variable 1 is column 4; without a var_idx the two
      // numbers are equal.
      const int col =
          data.var_idx.empty() ? node->split->var_idx : data.var_idx.at<int>(node->split->var_idx);
      EXPECT_EQ(col, std::stoi(e.at("col")));
      const std::vector<std::string> surrogates = Split(e.at("surrogates"), ';');
      // The surrogates follow the primary split through next, so their order is compared as well
      // as their content. After the loop the chain must have ended, or the tree has a surrogate
      // too many.
      const CvDTreeSplit* split = node->split->next;
      for (const std::string& s : surrogates) {
        ASSERT_NE(split, nullptr) << "missing surrogate " << s;
        ExpectSplit(data, *split, Split(s, '|'));
        split = split->next;
      }
      EXPECT_EQ(split, nullptr) << "more surrogates than " << surrogates.size();
    }
  }
  EXPECT_EQ(node_count, std::stoi(c.at("node_count")));
  // The next row must belong to another case. Otherwise the reference has nodes that the trained
  // trees lack.
  EXPECT_TRUE(next == nodes.size() || nodes[next].at("case") != c.at("case"));
}

// Names a node by its preorder position, which can be compared with the reference and between two
// copies of a tree, where pointers differ. A node that is not in the tree gives the node count,
// one past the last position.
int PreorderIndex(const QmDTree& tree, const CvDTreeNode* node) {
  const std::vector<const CvDTreeNode*> order = tree.nodes_in_preorder();
  return static_cast<int>(std::find(order.begin(), order.end(), node) - order.begin());
}

void ExpectPredictions(const Row& c, const Trained& trained, const Set& test,
                       const std::vector<Row>& predictions) {
  int checked = 0;
  for (const Row& p : predictions) {
    if (p.at("case") != c.at("case")) continue;
    const int r = std::stoi(p.at("row"));
    SCOPED_TRACE(::testing::Message() << "test row " << r);
    const cv::Mat sample = test.samples.row(r);
    const cv::Mat mask = test.mask.row(r);
    // Each row is predicted twice, without a mask and with the test mask; the suffix picks the
    // matching reference columns, such as leaf and leaf_m.
    for (const bool masked : {false, true}) {
      const cv::Mat missing = masked ? mask : cv::Mat();
      const std::string suffix = masked ? "_m" : "";
      std::vector<double> leaves;
      for (const QmDTree* tree : trained.trees) {
        leaves.push_back(PreorderIndex(*tree, tree->predict(sample, missing)));
      }
      // One leaf position per tree, in tree order. This catches a wrong path even where two leaves
      // have the same value.
      EXPECT_EQ(leaves, Numbers(p.at("leaf" + suffix))) << suffix;
      if (trained.forest != nullptr) {
        ExpectNear(trained.forest->predict(sample, missing), std::stod(p.at("pred" + suffix)),
                   "pred");
        // An empty cell means that the reference has no probability for this case, and then
        // predict_prob is not called.
        if (!p.at("prob" + suffix).empty()) {
          ExpectNear(trained.forest->predict_prob(sample, missing),
                     std::stod(p.at("prob" + suffix)), "prob");
        }
      } else {
        ExpectNear(trained.tree->predict(sample, missing)->value, std::stod(p.at("pred" + suffix)),
                   "pred");
      }
    }
    ++checked;
  }
  // Without this count, a case with no rows in the table would pass without a single comparison.
  EXPECT_EQ(checked, test.samples.rows);
}

// For single trees only, since it dereferences trained.tree. It compares the recorded pruning
// steps in order, then the fold of each sample, then the cross-validation numbers kept in the
// nodes.
void ExpectPruning(const Row& c, const Trained& trained, const std::vector<Row>& cvnodes,
                   const std::vector<Row>& folds, const std::vector<Row>& prune) {
  const QmDTree& tree = *trained.tree;
  EXPECT_EQ(tree.get_pruned_tree_idx(), std::stoi(c.at("pruned_tree_idx")));
  std::size_t next = 0;
  const std::vector<QmDTree::PruningStep>& steps = tree.get_pruning_steps();
  for (const Row& e : prune) {
    if (e.at("case") != c.at("case")) continue;
    ASSERT_LT(next, steps.size());
    const QmDTree::PruningStep& s = steps[next++];
    SCOPED_TRACE(::testing::Message() << "fold " << e.at("fold") << ", step " << e.at("T"));
    EXPECT_EQ(s.fold, std::stoi(e.at("fold")));
    EXPECT_EQ(s.T, std::stoi(e.at("T")));
    ExpectNear(s.min_alpha, std::stod(e.at("min_alpha")), "min_alpha");
    EXPECT_EQ(s.leaves, std::stoi(e.at("leaves")));
    ExpectNear(s.tree_risk, std::stod(e.at("root_tree_risk")), "root tree_risk");
    ExpectNear(s.tree_error, std::stod(e.at("root_tree_error")), "root tree_error");
    EXPECT_EQ(s.root_cut, e.at("root_cut") == "1");
  }
  // The loop above finds steps that are missing; this finds steps beyond those in the reference.
  EXPECT_EQ(next, steps.size());
  for (const Row& f : folds) {
    if (f.at("case") != c.at("case")) continue;
    std::vector<double> expected = Numbers(f.at("fold_of_sample"));
    EXPECT_EQ(std::vector<double>(tree.get_folds().begin(), tree.get_folds().end()), expected);
  }
  const std::vector<const CvDTreeNode*> order = tree.nodes_in_preorder();
  for (const Row& e : cvnodes) {
    if (e.at("case") != c.at("case")) continue;
    const std::size_t i = std::stoul(e.at("node"));
    ASSERT_LT(i, order.size());
    SCOPED_TRACE(::testing::Message() << "node " << i);
    const CvDTreeNode& node = *order[i];
    EXPECT_EQ(std::vector<double>(node.cv_Tn.begin(), node.cv_Tn.end()), Numbers(e.at("cv_Tn")));
    const std::vector<double> risks = Numbers(e.at("cv_node_risk"));
    const std::vector<double> errors = Numbers(e.at("cv_node_error"));
    // Both sizes must agree before the loop, which indexes all four sequences with the same j.
    ASSERT_EQ(node.cv_node_risk.size(), risks.size());
    ASSERT_EQ(node.cv_node_error.size(), errors.size());
    for (std::size_t j = 0; j < risks.size(); ++j) {
      ExpectNear(node.cv_node_risk[j], risks[j], "cv_node_risk");
      ExpectNear(node.cv_node_error[j], errors[j], "cv_node_error");
    }
  }
}

TEST(DTreeReference, EveryCaseMatchesNodeForNode) {
  const Set train = LoadSet("train");
  const Set test = LoadSet("test");
  const std::vector<Row> cases = ReadTable("forest_more_cases.csv");
  const std::vector<Row> nodes = ReadTable("forest_more_nodes.csv");
  const std::vector<Row> predictions = ReadTable("forest_more_predictions.csv");
  const std::vector<Row> cvnodes = ReadTable("forest_more_cvnodes.csv");
  const std::vector<Row> folds = ReadTable("forest_more_folds.csv");
  const std::vector<Row> prune = ReadTable("forest_more_prune.csv");
  // A table that was cut short or failed to open would otherwise let the test pass with fewer
  // cases or none.
  ASSERT_EQ(cases.size(), 31u);
  for (const Row& c : cases) {
    SCOPED_TRACE(c.at("case"));
    const Trained trained = TrainCase(c, train);
    // Stops the test before trees[0] is read from an empty list, and before the node rows of
    // different trees are compared.
    ASSERT_EQ(static_cast<int>(trained.trees.size()), std::stoi(c.at("ntrees")));
    ASSERT_EQ(trained.trees[0]->get_data()->var_count,
              c.at("var_idx") == "none" ? kColumnCount
                                        : static_cast<int>(Numbers(c.at("var_idx")).size()));
    // An ASSERT that fails inside this helper ends only the helper, so the predictions of the same
    // case are still checked and reported.
    ExpectNodes(c, trained, nodes);
    ExpectPredictions(c, trained, test, predictions);
    if (trained.forest != nullptr) {
      EXPECT_EQ(trained.forest->get_sample_count(), std::stoi(c.at("n_train")));
      ExpectNear(trained.forest->get_oob_error(), std::stod(c.at("oob_error")), "oob_error");
      if (!c.at("train_error").empty()) {
        EXPECT_EQ(trained.forest->get_train_error(), std::stof(c.at("train_error")));
      }
    } else {
      ExpectPruning(c, trained, cvnodes, folds, prune);
    }
  }
}

// Every case's tree or forest, written to each kind of archive and read back, reaches the same
// leaves with and without the test mask and writes the same binary bytes: categorical subsets,
// surrogate chains, pruning fields and priors come back whole.
TEST(DTreeReference, EveryCaseComesBackFromItsRecord) {
  const Set train = LoadSet("train");
  const Set test = LoadSet("test");
  for (const Row& c : ReadTable("forest_more_cases.csv")) {
    SCOPED_TRACE(c.at("case"));
    const Trained trained = TrainCase(c, train);
    // The bytes of the trained model are the yardstick: whatever kind of archive a copy went
    // through, saving it in binary again must give the same bytes.
    const std::string bytes = trained.forest != nullptr ? testing::SaveToBytes(*trained.forest)
                                                        : testing::SaveToBytes(*trained.tree);
    for (const testing::ArchiveKind kind : testing::kArchiveKinds) {
      SCOPED_TRACE(testing::KindName(kind));
      Trained loaded;
      if (trained.forest != nullptr) {
        loaded.forest = std::make_unique<QmRTrees>();
        testing::LoadAs(kind, testing::SaveAs(kind, *trained.forest), *loaded.forest);
        for (int t = 0; t < loaded.forest->get_tree_count(); ++t) {
          loaded.trees.push_back(loaded.forest->get_tree(t));
        }
        EXPECT_EQ(testing::SaveToBytes(*loaded.forest), bytes);
      } else {
        loaded.tree = std::make_unique<QmDTree>();
        testing::LoadAs(kind, testing::SaveAs(kind, *trained.tree), *loaded.tree);
        loaded.trees.push_back(loaded.tree.get());
        EXPECT_EQ(testing::SaveToBytes(*loaded.tree), bytes);
        EXPECT_EQ(loaded.tree->get_pruned_tree_idx(), trained.tree->get_pruned_tree_idx());
      }
      // The loops below index both lists with the same t, so a difference in length has to end the
      // test.
      ASSERT_EQ(loaded.trees.size(), trained.trees.size());
      for (int r = 0; r < test.samples.rows; ++r) {
        for (const cv::Mat& missing : {cv::Mat(), test.mask.row(r)}) {
          for (std::size_t t = 0; t < trained.trees.size(); ++t) {
            const CvDTreeNode* before = trained.trees[t]->predict(test.samples.row(r), missing);
            const CvDTreeNode* after = loaded.trees[t]->predict(test.samples.row(r), missing);
            // The loaded tree has nodes of its own, so positions are compared and not pointers.
            EXPECT_EQ(PreorderIndex(*loaded.trees[t], after),
                      PreorderIndex(*trained.trees[t], before));
            EXPECT_EQ(after->value, before->value);
          }
          if (trained.forest != nullptr) {
            EXPECT_EQ(loaded.forest->predict(test.samples.row(r), missing),
                      trained.forest->predict(test.samples.row(r), missing));
          }
        }
      }
    }
  }
}

// A categorical value must be an integer: one that is not (or NaN, or beyond int) is refused as
// OpenCV refused it; one that training never saw is missing.
TEST(DTreeReference, CategoricalValuesAreIntegers) {
  const Set train = LoadSet("train");
  const Set test = LoadSet("test");
  const Row c = ReadTable("forest_more_cases.csv").front();
  const Trained trained = TrainCase(c, train);
  // One value has a fraction, one is not a number, and 3e9 is whole but greater than 2147483647,
  // the largest 32-bit int.
  for (const float bad : {2.5f, std::nanf(""), 3e9f}) {
    // x1 low leads to the split on c15 below the root.
    cv::Mat sample = test.samples.row(0).clone();
    sample.at<float>(1) = 0;
    sample.at<float>(4) = bad;
    try {
      trained.tree->predict(sample);
      // Reached only if predict did not throw.
      ADD_FAILURE() << "no error for " << bad;
    } catch (const cv::Exception& error) {
      EXPECT_EQ(error.code, cv::Error::StsBadArg);
      EXPECT_EQ(error.err, "one of input categorical variable is not an integer");
    }
  }
  cv::Mat unseen = test.samples.row(0).clone();
  unseen.at<float>(1) = 0;
  // Copied before the unknown category is written, so this sample keeps its original c15 value and
  // only the mask makes it missing.
  cv::Mat known = unseen.clone();
  unseen.at<float>(4) = 1000;
  cv::Mat missing = cv::Mat::zeros(1, kColumnCount, CV_8U);
  missing.at<uchar>(4) = 1;
  // Both calls use the same tree, so equal pointers mean the same leaf: category 1000 takes the
  // path of a masked value, by surrogate or by the default direction.
  EXPECT_EQ(trained.tree->predict(unseen), trained.tree->predict(known, missing));
}

TEST(DTreeReference, SortsEqualKeysAsOpenCV) {
  for (const Row& c : ReadTable("forest_more_sort.csv")) {
    SCOPED_TRACE(c.at("case"));
    const std::vector<double> keys = Numbers(c.at("input"));
    std::vector<int> positions(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) positions[i] = static_cast<int>(i);
    // The comparison sees only the keys, so equal keys show in the positions the order in which
    // the algorithm leaves them. The trees depend on that order, which another sorting algorithm
    // may not reproduce.
    OpenCVSort(positions.data(), static_cast<int>(positions.size()),
               [&](int a, int b) { return keys[a] < keys[b]; });
    EXPECT_EQ(std::vector<double>(positions.begin(), positions.end()),
              Numbers(c.at("sorted_positions")));
  }
}

}  // namespace
}  // namespace tavlix
