// The SVM and forest records through boost's text and XML archives beside the portable binary one
// of the model files: a model read back predicts as the one read from its binary file, saves the
// same binary bytes, and XML names every member as the records' headers do.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ml/forest_fixtures.h"
#include "ml/rtrees_serialization.h"
#include "ml/svm_serialization.h"
#include "support/archive_bytes.h"
#include "support/archive_kinds.h"
#include "svm_test_models.h"

namespace tavlix {
namespace {

using testing::ArchiveKind;
using testing::ElementNames;
using testing::kArchiveKinds;
using testing::KindName;
using testing::LoadAs;
using testing::LoadFromBytes;
using testing::SaveAs;
using testing::SaveToBytes;

// A run of equal element names, for arrays whose values the XML archive writes as one item element
// each.
std::vector<std::string> Repeated(const std::string& name, std::size_t count) {
  return std::vector<std::string>(count, name);
}

void Append(std::vector<std::string>& names, const std::vector<std::string>& more) {
  names.insert(names.end(), more.begin(), more.end());
}

// Each name once, in the order of its first element.
std::vector<std::string> FirstOccurrences(const std::vector<std::string>& names) {
  std::vector<std::string> first;
  for (const std::string& name : names) {
    // A linear search keeps the order of first appearance, which a set would lose: item, rows,
    // item gives item, rows.
    if (std::find(first.begin(), first.end(), name) == first.end()) first.push_back(name);
  }
  return first;
}

std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  // The search resumes one character after the last hit, so overlapping hits count too: "aa"
  // occurs twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

TEST(ModelRecordsInEveryArchive, SvmModelsPredictTheSameAndKeepTheirBinaryBytes) {
  const testing::ToyData two = testing::MakeToyData(2);
  const testing::ToyData three = testing::MakeToyData(3);
  CvSVMParams weighted = testing::Params(QmSVM::C_SVC, QmSVM::RBF);
  weighted.class_weights = (cv::Mat_<double>(1, 2) << 0.5, 2);
  struct Case {
    const char* name;
    // A reference, so the two data sets must outlive the cases; both are locals of the test
    // declared before the table.
    const testing::ToyData& data;
    CvSVMParams params;
  };
  const Case cases[] = {
      {"linear C_SVC, 2 classes", two, testing::Params(QmSVM::C_SVC, QmSVM::LINEAR)},
      {"linear NU_SVC, 3 classes", three, testing::Params(QmSVM::NU_SVC, QmSVM::LINEAR)},
      {"RBF C_SVC, 3 classes", three, testing::Params(QmSVM::C_SVC, QmSVM::RBF)},
      {"RBF C_SVC with class weights", two, weighted},
      {"POLY NU_SVR", two, testing::Params(QmSVM::NU_SVR, QmSVM::POLY)},
      {"SIGMOID ONE_CLASS", two, testing::Params(QmSVM::ONE_CLASS, QmSVM::SIGMOID)},
  };
  for (const Case& c : cases) {
    const QmSVM svm = testing::Trained(c.data, c.params);
    // Stops before saving and predicting if training left the model without a kernel.
    ASSERT_TRUE(svm.get_kernel()) << c.name;
    const std::string binary = SaveToBytes(svm);
    // What a model file gives: rho as a float.
    QmSVM from_file;
    // The copies are compared with this model and not with the trained one, because the record
    // keeps rho as a float. Decision values of the trained model could differ in the last digits,
    // while two models read from records must agree exactly.
    LoadFromBytes(binary, from_file);
    for (ArchiveKind kind : kArchiveKinds) {
      QmSVM loaded;
      LoadAs(kind, SaveAs(kind, svm), loaded);
      // Each copy is saved in binary again, whatever archive it came from, so a member lost or
      // rounded in the text or XML form shows up as a difference in bytes.
      EXPECT_EQ(SaveToBytes(loaded), binary) << c.name << ", " << KindName(kind);
      for (int i = 0; i < c.data.samples.rows; ++i) {
        const cv::Mat sample = c.data.samples.row(i);
        ASSERT_EQ(loaded.predict(sample), from_file.predict(sample))
            << c.name << ", " << KindName(kind) << ", sample " << i;
        ASSERT_EQ(loaded.decision_values(sample), from_file.decision_values(sample))
            << c.name << ", " << KindName(kind) << ", sample " << i;
      }
    }
  }
}

TEST(ModelRecordsInEveryArchive, XmlNamesEveryMemberOfTheSvmRecord) {
  // The shared stretches of the expected list, in the order in which the elements stand in the
  // XML. Both blocks below put them together and add what depends on the kernel and the number of
  // classes.
  const std::vector<std::string> parameters = {"params", "svm_type_name", "kernel_type_name",
                                               "params.svm_type", "params.kernel_type"};
  const std::vector<std::string> criteria = {"params.term_crit", "criteria.type",
                                             "criteria.epsilon", "criteria.max_iter",
                                             "params.class_weights-ptr_is_null"};
  const std::vector<std::string> counts = {"var_all", "var_count", "class_count"};

  // Linear, two classes, two components: labels 1 x 2 ints (8 bytes), no class weights or
  // variable index, then one weight vector of m + 1 floats.
  {
    QmSVM svm;
    // The helper's result is asserted because an untrained model would write another list of
    // elements.
    ASSERT_TRUE(testing::TrainTwoPointLinear(svm));
    std::vector<std::string> expected = {"object", "model_name_"};
    Append(expected, parameters);
    expected.emplace_back("params.C");  // C_SVC; LINEAR has no kernel numbers
    Append(expected, criteria);
    Append(expected, counts);
    // A matrix that is present writes its null flag, its size and type, and then its bytes as
    // items.
    Append(expected, {"is_null", "rows", "cols", "type"});
    Append(expected, Repeated("item", 8));
    // An absent matrix writes only its null flag. The two flags here stand for the class weights
    // and the variable index, and the support vector count follows.
    Append(expected, {"is_null", "is_null", "sv_total"});
    // Two weights and one more float. These are items per float, unlike the labels above, which
    // are items per byte.
    Append(expected, Repeated("item", 3));
    EXPECT_EQ(ElementNames(SaveAs(ArchiveKind::kXml, svm)), expected);
  }

  // RBF, three classes of five components: the support vectors, then per function its count,
  // rho, alphas and indices.
  {
    const testing::ToyData data = testing::MakeToyData(3);
    const QmSVM svm = testing::Trained(data, testing::Params(QmSVM::C_SVC, QmSVM::RBF));
    std::vector<std::string> expected = {"object", "model_name_"};
    Append(expected, parameters);
    // RBF adds its gamma in front of C, which the linear record above does not have.
    Append(expected, {"params.gamma", "params.C"});
    Append(expected, criteria);
    Append(expected, counts);
    Append(expected, {"is_null", "rows", "cols", "type"});
    // Three int labels of four bytes each give 12 items.
    Append(expected, Repeated("item", 3 * 4));  // the labels
    Append(expected, {"is_null", "is_null", "sv_total"});
    // Each support vector has five floats, so ten vectors would give 50 items. The count is taken
    // from the model because it depends on the training.
    Append(expected, Repeated("item", 5 * svm.get_support_vector_count()));
    expected.emplace_back("df_count");
    // One function for each pair of classes: 3 * 2 / 2 = 3.
    ASSERT_EQ(svm.get_decision_functions().size(), 3u);
    for (const auto& df : svm.get_decision_functions()) {
      Append(expected, {"sv_count", "df_i_rho"});
      // Each support vector of a function adds one alpha and one index, so four of them give eight
      // items, the alphas first.
      Append(expected, Repeated("item", 2 * df.alpha.size()));
    }
    EXPECT_EQ(ElementNames(SaveAs(ArchiveKind::kXml, svm)), expected);
  }
}

TEST(ModelRecordsInEveryArchive, ForestPredictsTheSameAndKeepsItsBinaryBytes) {
  QmRTrees forest;
  testing::TrainReferenceForest(forest);
  const std::string binary = SaveToBytes(forest);
  const cv::Mat test = testing::LoadForestSet("test").samples;
  for (ArchiveKind kind : kArchiveKinds) {
    QmRTrees loaded;
    LoadAs(kind, SaveAs(kind, forest), loaded);
    // Both numbers must agree before the predictions are worth comparing, so a mismatch ends the
    // test.
    ASSERT_EQ(loaded.get_tree_count(), forest.get_tree_count()) << KindName(kind);
    EXPECT_EQ(SaveToBytes(loaded), binary) << KindName(kind);
    for (int i = 0; i < test.rows; ++i) {
      // Exact equality is meant here: the split thresholds and leaf values have to come back from
      // the text and XML forms without rounding.
      ASSERT_EQ(loaded.predict_prob(test.row(i)), forest.predict_prob(test.row(i)))
          << KindName(kind) << ", sample " << i;
      ASSERT_EQ(loaded.predict(test.row(i)), forest.predict(test.row(i)))
          << KindName(kind) << ", sample " << i;
    }
  }
}

TEST(ModelRecordsInEveryArchive, PrunedForestKeepsItsPruningAndItsBinaryBytes) {
  const testing::ForestSet train = testing::LoadForestSet("train");
  // Depth 12 and a minimum of two samples let the trees grow far enough to leave something to
  // prune; the last argument limits the forest to six trees.
  CvRTParams params = testing::ReferenceParams(12, 2, 6);
  // Set on top of the shared parameters, which leave pruning out. Five folds switch on the
  // cross-validated pruning that this test is about.
  params.cv_folds = 5;
  // The generator decides the bootstrap samples and the folds, so its state is fixed before
  // training to get the same pruned forest in each run.
  cv::theRNG().state = 3;
  QmRTrees forest;
  ASSERT_TRUE(forest.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {}, params));
  const std::string binary = SaveToBytes(forest);
  const cv::Mat test = testing::LoadForestSet("test").samples;
  for (ArchiveKind kind : kArchiveKinds) {
    QmRTrees loaded;
    LoadAs(kind, SaveAs(kind, forest), loaded);
    ASSERT_EQ(loaded.get_tree_count(), forest.get_tree_count()) << KindName(kind);
    EXPECT_EQ(SaveToBytes(loaded), binary) << KindName(kind);
    // The parameters are stored with the training data, so they are checked there and not on the
    // trees.
    EXPECT_EQ(loaded.get_data()->params.cv_folds, 5) << KindName(kind);
    for (int t = 0; t < forest.get_tree_count(); ++t) {
      const QmForestTree& tree = *forest.get_tree(t);
      const QmForestTree& read = *loaded.get_tree(t);
      // Shows that a pruned tree was really chosen. With a negative index the comparisons below
      // would pass without testing any pruning.
      EXPECT_GE(tree.get_pruned_tree_idx(), 0) << t;
      EXPECT_EQ(read.get_pruned_tree_idx(), tree.get_pruned_tree_idx()) << KindName(kind);
      const std::vector<const CvDTreeNode*> nodes = tree.nodes_in_preorder();
      const std::vector<const CvDTreeNode*> read_nodes = read.nodes_in_preorder();
      // The nodes are paired by preorder position below, which needs lists of equal length.
      ASSERT_EQ(read_nodes.size(), nodes.size()) << KindName(kind) << ", tree " << t;
      for (std::size_t i = 0; i < nodes.size(); ++i) {
        const CvDTreeNode& a = *nodes[i];
        const CvDTreeNode& b = *read_nodes[i];
        EXPECT_EQ(b.Tn, a.Tn) << KindName(kind) << ", tree " << t << ", node " << i;
        EXPECT_EQ(b.complexity, a.complexity);
        EXPECT_EQ(b.alpha, a.alpha);
        EXPECT_EQ(b.node_risk, a.node_risk);
        EXPECT_EQ(b.tree_risk, a.tree_risk);
        EXPECT_EQ(b.tree_error, a.tree_error);
        // The addresses differ between the two trees, so only the presence of a child is compared.
        // Together with the preorder this fixes the shape of the tree.
        EXPECT_EQ(b.left == nullptr, a.left == nullptr);
      }
      for (int i = 0; i < test.rows; ++i) {
        // Each tree is compared by itself, because a difference in one tree can vanish in the vote
        // of the whole forest checked below.
        ASSERT_EQ(read.predict(test.row(i))->value, tree.predict(test.row(i))->value)
            << KindName(kind) << ", tree " << t << ", sample " << i;
      }
    }
    for (int i = 0; i < test.rows; ++i) {
      ASSERT_EQ(loaded.predict(test.row(i)), forest.predict(test.row(i)))
          << KindName(kind) << ", sample " << i;
    }
  }
}

TEST(ModelRecordsInEveryArchive, XmlNamesEveryMemberOfTheForestRecord) {
  QmRTrees forest;
  testing::TrainReferenceForest(forest);
  const std::string xml = SaveAs(ArchiveKind::kXml, forest);
  // The members in the order in which each first occurs: the forest's counts and its mask, the
  // first tree with the training data inside it, its first node and split, the tree's forest.
  const std::vector<std::string> expected = {"object",
                                             "nclasses",
                                             "nsamples",
                                             "is_null",
                                             "rows",
                                             "cols",
                                             "type",
                                             "item",
                                             "oob_error",
                                             "ntrees",
                                             "tree",
                                             "QmDTree",
                                             "data",
                                             "data.is_classifier",
                                             "data.var_all",
                                             "data.var_count",
                                             "data.ord_var_count",
                                             "data.cat_var_count",
                                             "data.params",
                                             "params.max_categories",
                                             "params.max_depth",
                                             "params.min_sample_count",
                                             "params.cv_folds",
                                             "params.use_surrogates",
                                             "params.use_1se_rule",
                                             "params.truncate_pruned_tree",
                                             "params.regression_accuracy",
                                             "data.max_c_count",
                                             "pruned_tree_idx",
                                             "var_importance",
                                             "n_nodes",
                                             "node",
                                             "node.class_idx",
                                             "node.Tn",
                                             "node.value",
                                             "node.parent",
                                             "node.sample_count",
                                             "node.depth",
                                             "node.offset",
                                             "node.buf_idx",
                                             "node.maxlr",
                                             "node.complexity",
                                             "node.alpha",
                                             "node.node_risk",
                                             "node.tree_risk",
                                             "node.tree_error",
                                             "n_splits",
                                             "split",
                                             "split.var_idx",
                                             "split.quality",
                                             "split.inversed",
                                             "split.condensed_idx",
                                             "split.subset",
                                             "count",
                                             "forest"};
  const std::vector<std::string> names = ElementNames(xml);
  // Only first appearances are compared, so the list does not depend on how many nodes and splits
  // the trees have. A new member, or one moved ahead of another, still breaks it.
  EXPECT_EQ(FirstOccurrences(names), expected);
  EXPECT_EQ(std::count(names.begin(), names.end(), "tree"), forest.get_tree_count());
  // Each tree has its data element, and the record holds one more beside them.
  EXPECT_EQ(std::count(names.begin(), names.end(), "data"), forest.get_tree_count() + 1);
  // The two keys once each, where the class first occurs.
  EXPECT_EQ(Occurrences(xml, "class_name=\"QmForestTree\""), 1u);
  // Boost writes an object reached through several pointers once and refers to it afterwards, and
  // the class name stands only at the first appearance of the class.
  EXPECT_EQ(Occurrences(xml, "class_name=\"CvDTreeTrainData\""), 1u);
  // The total shows that no third class is stored under a name.
  EXPECT_EQ(Occurrences(xml, "class_name="), 2u);
}

}  // namespace
}  // namespace tavlix
