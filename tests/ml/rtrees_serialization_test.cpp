#include "ml/rtrees_serialization.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ml/forest_fixtures.h"
#include "support/archive_bytes.h"
#include "support/damaged_input.h"
#include "support/expect_error.h"
#include "utils/errors.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

using testing::FromHex;
using testing::kArchiveHeaderHex;
using testing::LoadFromBytes;
using testing::SaveToBytes;
using testing::ToHex;

// Archive bytes written by hand, one encoding of the portable archive at a time.
class Bytes {
 public:
  Bytes() : bytes_(FromHex(kArchiveHeaderHex)) {}

  // A portable integer: a count byte, then the magnitude's bytes, least significant first.
  Bytes& Int(std::int64_t value) {
    std::uint64_t magnitude = value < 0 ? 0 - static_cast<std::uint64_t>(value) : value;
    std::string digits;
    for (; magnitude != 0; magnitude >>= 8) digits += static_cast<char>(magnitude & 0xFF);
    const int count = static_cast<int>(digits.size());
    bytes_ += static_cast<char>(value < 0 ? -count : count);
    bytes_ += digits;
    return *this;
  }
  Bytes& Float(float value) { return Raw(&value, sizeof(value)); }
  Bytes& Double(double value) { return Raw(&value, sizeof(value)); }
  Bytes& Str(const std::string& text) {
    Int(static_cast<std::int64_t>(text.size()));
    bytes_ += text;
    return *this;
  }
  // A matrix pointer record: not null, the dimensions and type, the elements' bytes.
  template <class T>
  Bytes& Matrix(int type, const std::vector<T>& row) {
    Int(0).Int(1).Int(static_cast<std::int64_t>(row.size())).Int(type);
    return Raw(row.data(), row.size() * sizeof(T));
  }
  Bytes& NullMatrix() { return Int(1); }
  // The next object id.
  int NewObject() {
    Int(next_object_);
    return next_object_++;
  }

  const std::string& str() const { return bytes_; }

 private:
  Bytes& Raw(const void* data, std::size_t size) {
    bytes_.append(static_cast<const char*>(data), size);
    return *this;
  }

  std::string bytes_;
  int next_object_ = 0;
};

// What the hand-written forest may change from the canonical one.
struct Variant {
  int nclasses = 2;
  int ntrees = 2;
  int var_all = 1;
  int var_count = 1;
  int ord_var_count = 1;
  int class_count = 2;  // cat_count's entry
  int split_var = 0;
  int stump_nodes = 3;
  int root_splits = 1;
  int right_class = 1;
  int left_count = 2;  // sample counts of the stump's leaves
  int right_count = 2;
  int leaf_tree_nodes = 1;
  int pruned_tree_idx = -1;
  bool right_parent_null = false;
  int first_var_type = -1;
  bool importance_v1 = false;        // tree 0 carries a version-1 CvMat record of importances
  bool tree1_in_own_forest = false;  // tree 1 names a new forest, whose one tree is tree 0
};

// Class ids as the writer numbers them: the order in which each class first occurs.
enum ClassId { kForest, kForestTree, kTree, kTrainData, kParams, kCvMat, kNode, kSplit };

// A forest of two trees over one variable and the labels -1 and 1, written by hand from the
// records' tables: tree 0 is a stump (x <= 1.5 goes left, to -1), tree 1 a single leaf of class 1.
std::string HandWrittenForest(const Variant& v = {}) {
  Bytes b;
  b.Int(1).Int(1);  // QmRTrees by value: tracking, version
  b.NewObject();
  b.Int(v.nclasses).Int(4);            // nclasses, nsamples
  b.Matrix<std::uint8_t>(CV_8U, {1});  // active-variable mask
  b.Double(0.25).Int(v.ntrees);        // oob_error, ntrees
  b.Matrix<std::uint8_t>(CV_8U, {1});  // the mask again

  // Tree 0: a new polymorphic class, so its key; then class information and the object id.
  b.Int(kForestTree).Str("QmForestTree").Int(1).Int(1);
  const int tree0_id = b.NewObject();
  b.Int(1).Int(1);  // base QmDTree by value
  b.NewObject();
  b.Int(kTrainData).Str("CvDTreeTrainData").Int(1).Int(1);
  const int data_id = b.NewObject();
  b.Int(1).Int(v.var_all).Int(v.var_count).Int(v.ord_var_count).Int(0);  // classifier, counts
  b.Int(1).Int(1);                                                       // CvDTreeParams by value
  b.NewObject();
  b.Int(10).Int(1).Int(1).Int(0);        // max_categories, max_depth, min_sample_count, cv_folds
  b.Int(0).Int(0).Int(0).Float(0);       // the three bools, regression_accuracy
  b.Matrix<double>(CV_64F, {1.0, 1.0});  // priors
  b.NullMatrix();                        // var_idx
  b.Matrix<std::int32_t>(CV_32S, {v.class_count});           // cat_count
  b.Matrix<std::int32_t>(CV_32S, {-1, 1});                   // cat_map
  b.Matrix<std::int32_t>(CV_32S, {0});                       // cat_ofs
  b.Int(2);                                                  // max_c_count
  b.Matrix<std::int32_t>(CV_32S, {v.first_var_type, 0, 1});  // var_type
  b.Int(v.pruned_tree_idx);                                  // pruned_tree_idx
  if (v.importance_v1) {
    // A CvMat object record of version 1: 1 x 2 floats, then (cols - 1) x rows x 8 spare bytes.
    b.Int(kCvMat).Int(1).Int(1);
    b.NewObject();
    b.Int(1).Int(2).Int(CV_32F).Float(0.75f).Float(0.25f).Double(0);
  } else {
    b.Int(-1);  // var_importance: null pointer
  }
  b.Int(v.stump_nodes);
  // Root: CvDTreeNode by value, the first of its class.
  b.Int(1).Int(1);
  const int root_id = b.NewObject();
  b.Int(0).Int(0).Double(-1).Int(-1);                // class_idx, Tn, value, parent: null
  b.Int(4).Int(0).Int(0).Int(1).Double(4);           // sample_count, depth, offset, buf_idx, maxlr
  b.Int(0).Double(0).Double(2).Double(0).Double(0);  // complexity, alpha, risks, error
  b.Int(v.root_splits);                              // n_splits
  b.Int(1).Int(1);                                   // CvDTreeSplit by value, the first
  b.NewObject();
  float threshold = 1.5f;
  std::int32_t threshold_bits = 0;
  std::memcpy(&threshold_bits, &threshold, sizeof(threshold));
  b.Int(v.split_var).Float(4).Int(0).Int(0);  // var_idx, quality, inversed, condensed_idx
  b.Int(2).Int(threshold_bits).Int(1);        // subset: count, c's bits, split_point
  // Left leaf: parent is a reference to the root's record.
  b.NewObject();
  b.Int(0).Int(0).Double(-1).Int(kNode).Int(root_id);
  b.Int(v.left_count).Int(1).Int(0).Int(1).Double(0);
  b.Int(0).Double(0).Double(0).Double(0).Double(0);
  b.Int(0);
  if (v.stump_nodes >= 3) {
    b.NewObject();
    b.Int(v.right_class).Int(0).Double(1);
    if (v.right_parent_null) {
      b.Int(-1);
    } else {
      b.Int(kNode).Int(root_id);
    }
    b.Int(v.right_count).Int(1).Int(2).Int(1).Double(0);
    b.Int(0).Double(0).Double(0).Double(0).Double(0);
    b.Int(0);
  }
  b.Int(kForest).Int(0);  // forest: a reference to the top-level object

  // Tree 1: the classes are known now, so references and new object ids only.
  b.Int(kForestTree);
  b.NewObject();
  b.NewObject();  // base QmDTree
  b.Int(kTrainData).Int(data_id);
  b.Int(-1).Int(-1).Int(v.leaf_tree_nodes);  // pruned_tree_idx, var_importance, n_nodes
  b.NewObject();
  b.Int(1).Int(0).Double(1).Int(-1);
  b.Int(4).Int(0).Int(0).Int(1).Double(0);
  b.Int(0).Double(0).Double(1).Double(0).Double(0);
  b.Int(0);
  if (v.tree1_in_own_forest) {
    b.Int(kForest);
    b.NewObject();
    b.Int(2).Int(4).Matrix<std::uint8_t>(CV_8U, {1}).Double(0.25).Int(1);
    b.Matrix<std::uint8_t>(CV_8U, {1});
    b.Int(kForestTree).Int(tree0_id);
    b.Int(kTrainData).Int(data_id);
  } else {
    b.Int(kForest).Int(0);
  }

  b.Int(kTrainData).Int(data_id);  // the forest's data: the same record
  return b.str();
}

template <class T>
void Load(const std::string& bytes, T& object) {
  LoadFromBytes(bytes, object);
}

std::size_t Occurrences(const std::string& text, const std::string& word) {
  std::size_t count = 0;
  for (auto at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) ++count;
  return count;
}

float Prob(const QmRTrees& forest, float x) {
  return forest.predict_prob((cv::Mat_<float>(1, 1) << x));
}

TEST(RTreesRecords, HandWrittenForestLoadsAndSavesToTheSameBytes) {
  const std::string bytes = HandWrittenForest();
  // The forest's own items, then the first tree's pointer with its key and its base object.
  EXPECT_EQ(ToHex(bytes.substr(testing::kArchiveHeaderSize, 81)),
            ToHex(FromHex("01 01 01 01 00 | 01 02 01 04 | 00 01 01 01 01 00 01 | "
                          "00 00 00 00 00 00 D0 3F | 01 02 | 00 01 01 01 01 00 01 | "
                          "01 01 01 0C 51 6D 46 6F 72 65 73 74 54 72 65 65 01 01 01 01 01 01 | "
                          "01 01 01 01 01 02 | "
                          "01 03 01 10 43 76 44 54 72 65 65 54 72 61 69 6E 44 61 74 61")));
  QmRTrees forest;
  Load(bytes, forest);
  ASSERT_EQ(forest.get_tree_count(), 2);
  EXPECT_EQ(forest.get_class_count(), 2);
  EXPECT_EQ(forest.get_sample_count(), 4);
  EXPECT_EQ(forest.get_oob_error(), 0.25);
  EXPECT_TRUE(forest.get_var_importance().empty());
  EXPECT_EQ(forest.get_tree(0)->get_forest(), &forest);
  EXPECT_EQ(forest.get_tree(0)->get_data(), forest.get_data());
  EXPECT_EQ(forest.get_tree(1)->get_data(), forest.get_data());
  EXPECT_TRUE(forest.get_data()->shared);

  const std::vector<const CvDTreeNode*> stump = forest.get_tree(0)->nodes_in_preorder();
  ASSERT_EQ(stump.size(), 3u);
  const CvDTreeSplit& split = *stump[0]->split;
  EXPECT_EQ(split.var_idx, 0);
  EXPECT_EQ(split.ord.c, 1.5f);
  EXPECT_EQ(split.ord.split_point, 1);
  EXPECT_EQ(split.quality, 4.f);
  EXPECT_EQ(stump[0]->maxlr, 4);
  EXPECT_EQ(stump[1]->parent, stump[0]);
  EXPECT_EQ(stump[2]->parent, stump[0]);
  EXPECT_EQ(stump[2]->offset, 2);
  EXPECT_EQ(forest.get_tree(1)->nodes_in_preorder().size(), 1u);

  EXPECT_EQ(Prob(forest, 0), 0.5f);
  EXPECT_EQ(Prob(forest, 1.5f), 0.5f);
  EXPECT_EQ(Prob(forest, 3), 1.f);
  EXPECT_EQ(forest.predict((cv::Mat_<float>(1, 1) << 0)), -1.f);  // the first to lead wins

  EXPECT_EQ(ToHex(SaveToBytes(forest)), ToHex(bytes));
}

TEST(RTreesRecords, TrainedForestComesBackNodeForNode) {
  QmRTrees forest;
  testing::TrainReferenceForest(forest);
  const std::string bytes = SaveToBytes(forest);
  // Each key once, where its class first occurs; classes written by value have none.
  EXPECT_EQ(Occurrences(bytes, "QmForestTree"), 1u);
  EXPECT_EQ(Occurrences(bytes, "CvDTreeTrainData"), 1u);
  EXPECT_EQ(Occurrences(bytes, "QmDTree"), 0u);
  EXPECT_EQ(Occurrences(bytes, "CvDTreeNode"), 0u);

  QmRTrees loaded;
  Load(bytes, loaded);
  ASSERT_EQ(loaded.get_tree_count(), 3);
  for (int t = 0; t < 3; ++t) {
    const auto a = forest.get_tree(t)->nodes_in_preorder();
    const auto b = loaded.get_tree(t)->nodes_in_preorder();
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(a[i]->class_idx, b[i]->class_idx);
      EXPECT_EQ(a[i]->value, b[i]->value);
      EXPECT_EQ(a[i]->sample_count, b[i]->sample_count);
      EXPECT_EQ(a[i]->depth, b[i]->depth);
      EXPECT_EQ(a[i]->offset, b[i]->offset);
      EXPECT_EQ(a[i]->maxlr, b[i]->maxlr);
      EXPECT_EQ(a[i]->node_risk, b[i]->node_risk);
      ASSERT_EQ(a[i]->split == nullptr, b[i]->split == nullptr);
      if (a[i]->split == nullptr) continue;
      EXPECT_EQ(a[i]->split->var_idx, b[i]->split->var_idx);
      EXPECT_EQ(a[i]->split->ord.c, b[i]->split->ord.c);
      EXPECT_EQ(a[i]->split->ord.split_point, b[i]->split->ord.split_point);
      EXPECT_EQ(a[i]->split->quality, b[i]->split->quality);
    }
  }
  const cv::Mat test = testing::LoadForestSet("test").samples;
  for (int i = 0; i < test.rows; ++i) {
    EXPECT_EQ(loaded.predict_prob(test.row(i)), forest.predict_prob(test.row(i))) << i;
  }
  EXPECT_EQ(cv::countNonZero(loaded.get_active_var_mask() != forest.get_active_var_mask()), 0);
  EXPECT_EQ(loaded.get_data()->max_c_count, 2);
  // The records keep no training samples.
  EXPECT_EQ(loaded.get_data()->sample_count, 0);
  EXPECT_ERROR(loaded.get_train_error(), RuntimeError,
               "The forest keeps no training samples to measure its error on.");
  EXPECT_EQ(ToHex(SaveToBytes(loaded)), ToHex(bytes));
}

TEST(RTreesRecords, ImportancesAreNotStored) {
  CvRTParams params = testing::ReferenceParams(3, 10, 3);
  params.calc_var_importance = true;
  const testing::ForestSet train = testing::LoadForestSet("train");
  QmRTrees forest;
  ASSERT_TRUE(forest.train(train.samples, CV_ROW_SAMPLE, train.labels, {}, {}, {}, {}, params));
  ASSERT_FALSE(forest.get_var_importance().empty());
  QmRTrees loaded;
  Load(SaveToBytes(forest), loaded);
  EXPECT_TRUE(loaded.get_var_importance().empty());
  EXPECT_EQ(loaded.get_tree_count(), 3);
}

TEST(RTreesRecords, ReadsAVersionOneMatrixOfTreeImportances) {
  Variant v;
  v.importance_v1 = true;
  QmRTrees forest;
  Load(HandWrittenForest(v), forest);
  const cv::Mat importance = forest.get_tree(0)->get_var_importance();
  ASSERT_EQ(importance.size(), cv::Size(2, 1));
  EXPECT_EQ(importance.at<float>(0), 0.75f);
  EXPECT_EQ(importance.at<float>(1), 0.25f);
  EXPECT_EQ(Prob(forest, 3), 1.f);
  // Written back in the current version, it reads the same.
  QmRTrees again;
  Load(SaveToBytes(forest), again);
  EXPECT_EQ(cv::countNonZero(again.get_tree(0)->get_var_importance() != importance), 0);
}

TEST(RTreesRecords, RefusesRecordsThatPredictionCouldNotTrust) {
  const auto with = [](const std::function<void(Variant&)>& change) {
    Variant v;
    change(v);
    return HandWrittenForest(v);
  };
  const std::string tree_error = "Invalid data encountered deserializing QmDTree";
  const std::pair<std::string, std::string> cases[] = {
      {with([](Variant& v) { v.ntrees = 0; }), "Invalid data encountered deserializing QmRTrees"},
      {with([](Variant& v) { v.split_var = 1; }),
       "Invalid variable index deserialized: 1( data->var_count=1)"},
      {with([](Variant& v) { v.right_class = 2; }),
       "Invalid class index deserialized: 2( classes=2)"},
      {with([](Variant& v) { v.stump_nodes = 2; }),
       tree_error + ": 2 nodes are too few for the tree's splits."},
      {with([](Variant& v) { v.right_parent_null = true; }),
       tree_error + ": node 2 names another parent than the one it follows."},
      {with([](Variant& v) { v.nclasses = 3; }),
       "Invalid data encountered deserializing QmRTrees: 3 classes, but the training data has 2."},
      {with([](Variant& v) { v.first_var_type = 0; }),
       "Invalid data encountered deserializing CvDTreeTrainData: the variable types do not match "
       "the variable counts."},
  };
  for (const auto& [bytes, message] : cases) {
    QmRTrees forest;
    EXPECT_ERROR(Load(bytes, forest), RuntimeError, message);
    EXPECT_EQ(forest.get_tree_count(), 0) << message;
    EXPECT_EQ(forest.get_data(), nullptr) << message;
  }

  // A tree whose forest is a new one that claims tree 0 as its own: refused before that forest
  // is built, so tree 0 is deleted once, by the forest being read.
  Variant nested;
  nested.tree1_in_own_forest = true;
  try {
    QmRTrees owner;
    Load(HandWrittenForest(nested), owner);
    ADD_FAILURE() << "a tree named a forest of its own";
  } catch (const portable_binary_iarchive_exception& e) {
    EXPECT_STREQ(e.what(), "new object where a reference to one read before belongs");
  }

  // A node too many: the stump's three nodes leave no room for a fourth.
  Variant extra;
  extra.stump_nodes = 4;
  QmRTrees forest;
  EXPECT_ERROR(Load(HandWrittenForest(extra), forest), RuntimeError,
               tree_error + ": 4 nodes, but the splits of the first 3 leave room for no more.");
}

// With the split's variable missing, a sample follows the child that had more training samples,
// the right one on a tie, whatever counts the file gives.
TEST(RTreesRecords, MissingValuesFollowTheLargerChildForAnyCounts) {
  const cv::Mat sample = (cv::Mat_<float>(1, 1) << 3);
  const cv::Mat missing = cv::Mat::ones(1, 1, CV_8U);
  const struct {
    int left_count;
    int right_count;
    float prob;  // tree 1 always votes for class 1
  } cases[] = {{2, 2, 1.f}, {3, 2, 0.5f}, {INT_MAX, INT_MIN, 0.5f}, {INT_MIN, INT_MAX, 1.f}};
  for (const auto& c : cases) {
    Variant v;
    v.left_count = c.left_count;
    v.right_count = c.right_count;
    QmRTrees forest;
    Load(HandWrittenForest(v), forest);
    EXPECT_EQ(forest.predict_prob(sample, missing), c.prob) << c.left_count << " " << c.right_count;
  }
}

// A record keeps 64 categories of a split: a tree over 70 categories saves and reads back while
// its split sends only categories among the first 64 left, and is refused once it sends a later
// one left.
TEST(RTreesRecords, SplitsKeepSixtyFourCategories) {
  constexpr int kCategories = 70;
  cv::Mat samples(2 * kCategories, 1, CV_32F);
  for (int i = 0; i < samples.rows; ++i) {
    const int category = i / 2;
    samples.at<float>(i) = static_cast<float>(category);
  }
  const cv::Mat var_type = cv::Mat::ones(1, 2, CV_8U);
  const CvDTreeParams params(1, 1, 0, false, 10, 0, false, false, cv::Mat());
  for (const int first_left : {0, 65}) {
    SCOPED_TRACE(first_left);
    // Five categories of label 1 go left, as they count the fewest samples of label 2.
    cv::Mat labels(samples.rows, 1, CV_32F, cv::Scalar(2));
    for (int i = 2 * first_left; i < 2 * (first_left + 5); ++i) labels.at<float>(i) = 1;
    QmDTree tree;
    ASSERT_TRUE(tree.train(samples, CV_ROW_SAMPLE, labels, {}, {}, var_type, {}, params));
    ASSERT_NE(tree.get_root()->split, nullptr);
    ASSERT_TRUE(tree.get_root()->split->in_subset(first_left));
    if (first_left > 0) {
      EXPECT_ERROR(SaveToBytes(tree), RuntimeError,
                   "Cannot serialize a split that sends a category beyond the 64th to the left.");
      continue;
    }
    QmDTree loaded;
    Load(SaveToBytes(tree), loaded);
    for (int category = 0; category < kCategories; ++category) {
      const cv::Mat sample(1, 1, CV_32F, cv::Scalar(category));
      EXPECT_EQ(loaded.predict(sample)->value, tree.predict(sample)->value) << category;
    }
  }
}

TEST(RTreesRecords, PriorsEmptyForestsAndUntrainedTreesAreNotWritten) {
  CvDTreeParams params;
  params.priors = (cv::Mat_<float>(1, 2) << 1, 1);
  EXPECT_ERROR(SaveToBytes(params), RuntimeError,
               "Serialization of priors is currently not supported.");
  const QmRTrees empty;
  EXPECT_ERROR(SaveToBytes(empty), RuntimeError, "Cannot serialize a QmRTrees without trees.");
  const QmDTree untrained;
  EXPECT_ERROR(SaveToBytes(untrained), RuntimeError, "Cannot serialize a QmDTree without nodes.");
}

// Loads damaged forest files: whatever still loads must predict without reading outside what it
// loaded (run under AddressSanitizer to see it), and whatever fails leaves the forest empty.
class DamagedForests : public ::testing::Test {
 protected:
  void Attempt(const std::string& bytes) {
    QmRTrees forest;
    try {
      Load(bytes, forest);
    } catch (const std::exception&) {
      EXPECT_EQ(forest.get_tree_count(), 0);
      return;
    }
    ++loaded_;
    // Categories seen and unseen, thresholds either side, and every variable missing.
    for (const float x : {-1.f, 1.5f, 7.f, 10.f, 12.f, 13.f, 99.f}) {
      const cv::Mat sample(1, forest.get_data()->var_all, CV_32F, cv::Scalar(x));
      for (const cv::Mat& missing : {cv::Mat(), cv::Mat(sample.size(), CV_8U, cv::Scalar(1))}) {
        try {
          forest.predict(sample, missing);
          forest.predict_prob(sample, missing);
        } catch (const cv::Exception&) {
          // a forest of another class count
        }
      }
    }
  }

  // Every cut of a forest's record, and every byte changed to other values; changes to values
  // that prediction does not depend on load.
  void AttemptEveryCutAndEveryByte(const std::string& record) {
    testing::DamageSweep sweep;
    sweep.first_byte = testing::kArchiveHeaderSize;
    sweep.random_copies = 0;
    testing::SweepDamagedCopies(
        record,
        [this](const std::string& bytes) {
          Attempt(bytes);
          return true;
        },
        sweep);
    EXPECT_GT(loaded_, 0);
  }

  const testing::LogCapture quiet_;
  int loaded_ = 0;
};

// Each counted or indexed field of the hand-written forest set to values a file could hold.
TEST_F(DamagedForests, HostileFieldValues) {
  const std::pair<const char*, int Variant::*> fields[] = {
      {"nclasses", &Variant::nclasses},
      {"ntrees", &Variant::ntrees},
      {"var_all", &Variant::var_all},
      {"var_count", &Variant::var_count},
      {"ord_var_count", &Variant::ord_var_count},
      {"class_count", &Variant::class_count},
      {"split_var", &Variant::split_var},
      {"stump_nodes", &Variant::stump_nodes},
      {"root_splits", &Variant::root_splits},
      {"right_class", &Variant::right_class},
      {"leaf_tree_nodes", &Variant::leaf_tree_nodes},
      {"pruned_tree_idx", &Variant::pruned_tree_idx},
      {"first_var_type", &Variant::first_var_type},
  };
  for (const auto& [name, field] : fields) {
    for (const int value : {-1000000, -2, -1, 0, 1, 2, 3, 7, 1000000}) {
      SCOPED_TRACE(::testing::Message() << name << " = " << value);
      Variant v;
      v.*field = value;
      Attempt(HandWrittenForest(v));
    }
  }
  EXPECT_GT(loaded_, 0);
}

// 24 samples of a categorical variable of five categories and an ordered one, some missing.
struct SmallCategoricalSet {
  cv::Mat samples, labels, missing, var_type;
};

SmallCategoricalSet CategoricalSet() {
  cv::Mat samples(24, 2, CV_32F);
  cv::Mat labels(24, 1, CV_32F);
  cv::Mat missing = cv::Mat::zeros(24, 2, CV_8U);
  for (int i = 0; i < 24; ++i) {
    samples.at<float>(i, 0) = static_cast<float>(10 + i % 5);
    samples.at<float>(i, 1) = static_cast<float>((i * 7) % 24);
    labels.at<float>(i) = (i % 5 == 1 || i % 5 == 3) != (i % 7 == 0) ? 1.f : -1.f;
    if (i % 6 == 2) missing.at<uchar>(i, i % 4 == 0 ? 0 : 1) = 1;
  }
  const cv::Mat var_type =
      (cv::Mat_<uchar>(1, 3) << CV_VAR_CATEGORICAL, CV_VAR_ORDERED, CV_VAR_CATEGORICAL);
  return {samples, labels, missing, var_type};
}

// A small forest of one tree on CategoricalSet(), grown with surrogates: its record holds
// category lists, subsets and chains.
std::string CategoricalForest() {
  const auto [samples, labels, missing, var_type] = CategoricalSet();
  CvRTParams params = testing::ReferenceParams(2, 4, 1);
  params.use_surrogates = true;
  params.nactive_vars = 2;
  cv::theRNG().state = 5;
  QmRTrees forest;
  EXPECT_TRUE(forest.train(samples, CV_ROW_SAMPLE, labels, {}, {}, var_type, missing, params));
  bool categorical_split = false;
  bool surrogate = false;
  for (const CvDTreeNode* node : forest.get_tree(0)->nodes_in_preorder()) {
    for (const CvDTreeSplit* split = node->split; split != nullptr; split = split->next) {
      categorical_split |= !split->subset.empty();
      surrogate |= split != node->split;
    }
  }
  EXPECT_TRUE(categorical_split && surrogate);
  return SaveToBytes(forest);
}

// A tree of its own, pruned by 3-fold cross-validation and truncated, from any damaged copy of
// its record: an exception, or a tree that predicts.
TEST_F(DamagedForests, EveryCutAndEveryByteOfAPrunedTree) {
  const auto [samples, labels, missing, var_type] = CategoricalSet();
  const CvDTreeParams params(3, 2, 0, true, 10, 3, false, true, cv::Mat());
  cv::theRNG().state = 6;
  QmDTree tree;
  ASSERT_TRUE(tree.train(samples, CV_ROW_SAMPLE, labels, {}, {}, var_type, missing, params));
  ASSERT_GT(tree.nodes_in_preorder().size(), 1u);
  int trees_read = 0;
  testing::DamageSweep sweep;
  sweep.first_byte = testing::kArchiveHeaderSize;
  sweep.random_copies = 0;
  testing::SweepDamagedCopies(
      SaveToBytes(tree),
      [&](const std::string& bytes) {
        QmDTree loaded;
        try {
          Load(bytes, loaded);
        } catch (const std::exception&) {
          EXPECT_EQ(loaded.get_root(), nullptr);
          return true;
        }
        ++trees_read;
        for (const float x : {-1.f, 10.f, 12.f, 13.f, 99.f}) {
          const cv::Mat sample(1, loaded.get_data()->var_all, CV_32F, cv::Scalar(x));
          loaded.predict(sample);
          loaded.predict(sample, cv::Mat(sample.size(), CV_8U, cv::Scalar(1)));
        }
        return true;
      },
      sweep);
  EXPECT_GT(trees_read, 0);
}

TEST_F(DamagedForests, EveryCutAndEveryByteOfACategoricalForest) {
  AttemptEveryCutAndEveryByte(CategoricalForest());
}

// A forest whose trees were pruned by 3-fold cross-validation keeps the branches below the nodes
// that pruning made leaves; damaged copies of its record read as a forest that predicts, or fail.
TEST_F(DamagedForests, EveryCutAndEveryByteOfAPrunedForest) {
  const auto [samples, labels, missing, var_type] = CategoricalSet();
  CvRTParams params = testing::ReferenceParams(3, 2, 2);
  params.use_surrogates = true;
  params.nactive_vars = 2;
  params.cv_folds = 3;
  cv::theRNG().state = 6;
  QmRTrees forest;
  ASSERT_TRUE(forest.train(samples, CV_ROW_SAMPLE, labels, {}, {}, var_type, missing, params));
  bool cut_branch = false;
  for (int t = 0; t < forest.get_tree_count(); ++t) {
    const QmForestTree& tree = *forest.get_tree(t);
    for (const CvDTreeNode* node : tree.nodes_in_preorder()) {
      cut_branch |= node->left != nullptr && node->Tn <= tree.get_pruned_tree_idx();
    }
  }
  ASSERT_TRUE(cut_branch);
  AttemptEveryCutAndEveryByte(SaveToBytes(forest));
}

TEST_F(DamagedForests, EveryCutAndEveryByte) { AttemptEveryCutAndEveryByte(HandWrittenForest()); }

}  // namespace
}  // namespace tavlix
