/*
 * Writes decision forests and their trees to Boost archives and rebuilds them on loading, with
 * checks on what was read. A forest's record holds its scalars and mask, then the trees, then the
 * training description; a tree's record starts with that description and goes on with the nodes in
 * pre-order, each followed by its splits. Child and split links are not recorded but follow from
 * the order. During loading the description belongs to a helper in the archive until a forest, or
 * a tree outside a forest, claims it. Save and load must keep the same order of fields.
 */
#include "ml/rtrees_serialization.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>

#include <boost/serialization/base_object.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/split_member.hpp>

#include "utils/archive_kinds.h"
#include "utils/errors.h"

using boost::serialization::make_nvp;

namespace tavlix {
namespace {

constexpr char kInvalidForest[] = "Invalid data encountered deserializing QmRTrees";
constexpr char kInvalidTree[] = "Invalid data encountered deserializing QmDTree";
constexpr char kInvalidTrainData[] = "Invalid data encountered deserializing CvDTreeTrainData";

// The forest's records name their pointers to the trees "tree", to the training data "data", and
// write the class's key where it first occurs.
template <class T>
constexpr const char* kPointerElement = "data";
template <>
constexpr const char* kPointerElement<QmForestTree> = "tree";

// The element name depends on T alone, so writing and reading a pointer type cannot disagree on
// it.
template <class T, class Archive>
void SaveExactPointer(Archive& ar, const T* object) {
  SavePointerWithClassName(ar, kPointerElement<T>, object);
}

template <class T, class Archive>
T* LoadExactPointer(Archive& ar, const char* record) {
  return LoadPointerWithClassName<T>(ar, kPointerElement<T>, record);
}

// The training data that pointers brought, the archive's until a forest claims it: data whose
// tree then fails to read is deleted with the archive, and no forest claims data twice.
struct TrainDataReadThroughPointers {
  // Keyed by the object's own address, because a claimant knows its data only as the raw pointer
  // that the tree record gave it.
  std::map<const CvDTreeTrainData*, std::unique_ptr<CvDTreeTrainData>> unclaimed;
};

// Only the address of this variable matters: Boost tells an archive's helpers apart by it. The
// helper is created at the first request and lives as long as the archive.
char train_data_read_through_pointers_id;

template <class Archive>
TrainDataReadThroughPointers& ReadTrainData(Archive& ar) {
  return ar.template get_helper<TrainDataReadThroughPointers>(&train_data_read_through_pointers_id);
}

// Moves ownership out of the archive's helper. A pointer that is not in the map raises an error:
// null, or data that was already claimed.
template <class Archive>
std::unique_ptr<CvDTreeTrainData> ClaimTrainData(Archive& ar, const CvDTreeTrainData* data,
                                                 const char* record) {
  auto& unclaimed = ReadTrainData(ar).unclaimed;
  const auto found = unclaimed.find(data);
  if (found == unclaimed.end()) {
    TAVLIX_THROW(RuntimeError, record, ": the training data is not its own.");
  }
  // The move has to come before the erase, which would otherwise delete the data along with its
  // map entry.
  std::unique_ptr<CvDTreeTrainData> claimed = std::move(found->second);
  unclaimed.erase(found);
  return claimed;
}

// Accepts a row or a column, the two shapes in which at<int>(i) with a single index reaches every
// element.
bool IsIntVector(const cv::Mat& m, int length) {
  return m.type() == CV_32SC1 && (m.rows == 1 || m.cols == 1) &&
         static_cast<int>(m.total()) == length;
}

// The category counts, offsets and maps of the categorical variables (and the classes): `lists`
// consecutive lists of ascending raw values.
void CheckCategories(const CvDTreeTrainData& data, int lists) {
  // The lengths are settled first because the loops below read both vectors through raw pointers.
  if (!IsIntVector(data.cat_count, lists) || !IsIntVector(data.cat_ofs, lists)) {
    TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": the category counts and offsets are not ",
                 lists, " integers each.");
  }
  const int* counts = data.cat_count.ptr<int>();
  const int* offsets = data.cat_ofs.ptr<int>();
  // Summed in 64 bits, as a few large int counts from a file could overflow an int.
  std::int64_t total = 0;
  for (int i = 0; i < lists; ++i) {
    // The lists must lie end to end, so each offset equals the sum of the counts before it. Counts
    // 3, 2 need offsets 0, 3 and a map of 5 values; offsets 0, 4 are refused at list 1. An empty
    // list is allowed here.
    if (counts[i] < 0 || offsets[i] != total) {
      TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": category list ", i, " has ", counts[i],
                   " entries from ", offsets[i], ".");
    }
    total += counts[i];
  }
  // The classes are the last list. The index is valid because a classifier adds one to `lists`,
  // which is then at least 1.
  if (data.is_classifier && counts[lists - 1] < 1) {
    TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": the class labels are malformed.");
  }
  // The range test runs first, so the cast to int cannot change the total.
  if (total > INT_MAX || !IsIntVector(data.cat_map, static_cast<int>(total))) {
    TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": the category map is not ", total,
                 " integers.");
  }
  const int* map = data.cat_map.ptr<int>();
  for (int i = 0; i < lists; ++i) {
    // With less_equal, a pair counts as out of order when the later value is less than or equal to
    // the earlier one. So 4, 4 fails just as 5, 4 does, and no raw value can have two category
    // codes within a list.
    if (!std::is_sorted(map + offsets[i], map + offsets[i] + counts[i], std::less_equal<>())) {
      TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": category list ", i,
                   " is not strictly ascending.");
    }
  }
}

// What prediction and the tree records rely on in a description read from a file.
void CheckTrainData(const CvDTreeTrainData& data) {
  // The checks build on each other: the counts are verified first, then the vectors whose lengths
  // depend on them, and only then the contents of those vectors.
  if (data.var_all < 1 || data.var_count < 1 || data.var_count > data.var_all) {
    TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": ", data.var_count, " of ", data.var_all,
                 " variables.");
  }
  if (data.cat_var_count < 0 || data.ord_var_count < 0 ||
      data.cat_var_count + data.ord_var_count != data.var_count) {
    TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": ", data.cat_var_count, " categorical and ",
                 data.ord_var_count, " ordered of ", data.var_count, " variables.");
  }
  if (!IsIntVector(data.var_type, data.var_count + 2)) {
    TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": the variable types are not ",
                 data.var_count + 2, " integers.");
  }
  // The ordered variables are numbered -1, -2, ... and the categorical ones 0, 1, ..., in order.
  const int* types = data.var_type.ptr<int>();
  // Numbers handed out so far of each kind. For an ordered, a categorical and an ordered variable
  // the types must be -1, 0, -2, and the two closing entries 1 and 2.
  int ordered = 0;
  int categorical = 0;
  for (int vi = 0; vi < data.var_count; ++vi) {
    // The sign of the stored type picks the counter to advance, and the type must equal the number
    // that counter gives. A categorical variable's type can therefore be used as an index into
    // cat_count without a further check.
    if (types[vi] != (types[vi] < 0 ? -(++ordered) : categorical++)) {
      TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": variable ", vi, " has type ", types[vi],
                   ".");
    }
  }
  // Comparing the ordered count is enough: the two kinds add up to var_count, both here and in the
  // description's own counts, so the categorical count then agrees too.
  if (ordered != data.ord_var_count || types[data.var_count] != data.cat_var_count ||
      types[data.var_count + 1] != data.cat_var_count + 1) {
    TAVLIX_THROW(RuntimeError, kInvalidTrainData,
                 ": the variable types do not match the variable counts.");
  }
  // An empty index means that all variables are used, so it is accepted only when var_count equals
  // var_all.
  if (!data.var_idx.empty() || data.var_count < data.var_all) {
    if (!IsIntVector(data.var_idx, data.var_count)) {
      TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": the variable index is not ", data.var_count,
                   " integers.");
    }
    const int* idx = data.var_idx.ptr<int>();
    // The entries are positions within a full sample, which has var_all values.
    if (std::any_of(idx, idx + data.var_count, [&](int i) { return i < 0 || i >= data.var_all; })) {
      TAVLIX_THROW(RuntimeError, kInvalidTrainData, ": a variable index outside 0 to ",
                   data.var_all - 1, ".");
    }
  }
  // A regression on ordered variables alone has no category lists. Saving and loading the
  // description apply the same condition, so in that case the matrices were never read.
  if (data.cat_var_count > 0 || data.is_classifier) {
    CheckCategories(data, data.cat_var_count + (data.is_classifier ? 1 : 0));
  }
}

// A split record holds two words of the category subset; a loaded split's subset covers its
// variable's categories, those beyond the recorded 64 going right.
void SizeSubset(const CvDTreeTrainData& data, CvDTreeSplit& split) {
  // The caller must have checked var_idx against var_count, since it is used as an index here.
  const int ci = data.get_var_type(split.var_idx);
  // An empty subset is what marks a split as ordered when it is saved again, so the two words that
  // loading put there have to go.
  if (ci < 0) {
    split.subset.clear();
    return;
  }
  const int c = data.category_count(ci);
  // With 100 categories the two loaded words grow to four, the new ones zero. With 10 categories
  // both words stay for now, so that the loop can clear bits 10 to 63 before the subset shrinks to
  // one word.
  split.subset.resize(std::max<std::size_t>((c + 31) / 32, 2), 0u);
  for (int j = c; j < static_cast<int>(split.subset.size()) * 32; ++j) {
    split.subset[j >> 5] &= ~(1u << (j & 31));
  }
  split.subset.resize((c + 31) / 32);
  // Loading also read the two subset words as a threshold and a split point, which mean nothing
  // for a categorical split.
  split.ord = CvDTreeSplit::Ordered();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// QmRTrees

template <class Archive>
void QmRTrees::serialize(Archive& ar, unsigned int version) {
  boost::serialization::split_member(ar, *this, version);
}

template <class Archive>
void QmRTrees::save(Archive& ar, unsigned int /*version*/) const {
  // Loading refuses a forest with no trees, so such a record is not written in the first place.
  if (ntrees < 1 || data == nullptr) {
    TAVLIX_THROW(RuntimeError, "Cannot serialize a QmRTrees without trees.");
  }
  ar << make_nvp("nclasses", nclasses);
  ar << make_nvp("nsamples", nsamples);
  SaveCvMatPtr(ar, active_var_mask);
  ar << make_nvp("oob_error", oob_error);
  ar << make_nvp("ntrees", ntrees);
  // Where the importances once were, the mask is written a second time; readers expect it.
  SaveCvMatPtr(ar, active_var_mask);
  // The trees come before the data because loading takes ownership of the data from the first
  // tree, then expects the closing pointer to lead to the same object.
  for (const auto& tree : trees) SaveExactPointer<QmForestTree>(ar, tree.get());
  SaveExactPointer<CvDTreeTrainData>(ar, data.get());
}

template <class Archive>
void QmRTrees::load(Archive& ar, unsigned int /*version*/) {
  clear();
  try {
    // Kept apart from the member ntrees, which is set only as trees are actually added. The count
    // from the file is not yet checked.
    int tree_count = 0;
    ar >> make_nvp("nclasses", nclasses);
    ar >> make_nvp("nsamples", nsamples);
    LoadCvMatPtr(ar, active_var_mask);
    ar >> make_nvp("oob_error", oob_error);
    ar >> make_nvp("ntrees", tree_count);
    // Read into the same member again: the second copy has to be consumed to reach the trees, and
    // its value is the one that stays.
    LoadCvMatPtr(ar, active_var_mask);
    // Zero classes is valid and stands for regression; negative counts are not.
    if (nsamples < 1 || nclasses < 0 || tree_count < 1 || oob_error < 0) {
      TAVLIX_THROW(RuntimeError, kInvalidForest);
    }
    // Each tree takes at least a byte: a damaged count cannot reserve more than the file holds.
    trees.reserve(static_cast<std::size_t>(
        std::min<std::uintmax_t>(static_cast<std::uintmax_t>(tree_count), BytesLeft(ar))));
    for (int i = 0; i < tree_count; ++i) {
      QmForestTree* tree = LoadExactPointer<QmForestTree>(ar, kInvalidForest);
      if (tree == nullptr) TAVLIX_THROW(RuntimeError, kInvalidForest, ": tree ", i, " is null.");
      // This has to be caught before the tree is added, because two owners of one tree would
      // delete it twice.
      if (std::any_of(trees.begin(), trees.end(),
                      [tree](const auto& earlier) { return earlier.get() == tree; })) {
        TAVLIX_THROW(RuntimeError, kInvalidForest, ": tree ", i, " repeats an earlier tree.");
      }
      // The forest takes ownership before the remaining checks, so a tree that fails one of them
      // is not leaked.
      trees.emplace_back(tree);
      ntrees = static_cast<int>(trees.size());
      if (tree->forest != this) {
        TAVLIX_THROW(RuntimeError, kInvalidForest, ": tree ", i, " belongs to another forest.");
      }
      if (tree->root == nullptr || tree->data == nullptr) {
        TAVLIX_THROW(RuntimeError, kInvalidForest, ": tree ", i, " is empty.");
      }
      // The first tree brought the training data; the forest owns it from now on.
      if (data == nullptr) data = ClaimTrainData(ar, tree->data, kInvalidForest);
      // Only the first tree's data is claimed. Another tree that brought its own leaves it with
      // the archive's helper, which deletes it, so the forest must not keep that pointer.
      if (tree->data != data.get()) {
        TAVLIX_THROW(RuntimeError, kInvalidForest, ": tree ", i,
                     " does not share the training data of the others.");
      }
    }
    // At least one tree has been read by now, so data is set and a null pointer fails here as
    // well.
    if (LoadExactPointer<CvDTreeTrainData>(ar, kInvalidForest) != data.get()) {
      TAVLIX_THROW(RuntimeError, kInvalidForest,
                   ": the forest's training data is not that of its trees.");
    }
    if (nclasses != data->get_num_classes()) {
      TAVLIX_THROW(RuntimeError, kInvalidForest, ": ", nclasses,
                   " classes, but the training data has ", data->get_num_classes(), ".");
    }
    // The generator is not part of the record. cv::theRNG() gives the default generator of the
    // calling thread, so the forest is tied to the one of the thread that loads it.
    rng = &cv::theRNG();
  } catch (...) {
    // A failed load leaves the forest empty, not holding the trees read so far.
    clear();
    throw;
  }
}

// ---------------------------------------------------------------------------------------------
// QmForestTree and QmDTree

template <class Archive>
void QmForestTree::serialize(Archive& ar, unsigned int /*version*/) {
  // The base record comes first and brings the training data and nodes; the link to the forest
  // follows it.
  ar& make_nvp("QmDTree", boost::serialization::base_object<QmDTree>(*this));
  // Always a reference to the forest that is being read: a forest of its own there would claim
  // trees that this forest owns.
  if constexpr (Archive::is_loading::value) {
    LoadReference(ar, "forest", forest);
  } else {
    ar& make_nvp("forest", forest);
  }
}

template <class Archive>
void QmDTree::serialize(Archive& ar, unsigned int version) {
  boost::serialization::split_member(ar, *this, version);
}

template <class Archive>
void QmDTree::save(Archive& ar, unsigned int /*version*/) const {
  // A record without nodes or data would not read back.
  if (root == nullptr || data == nullptr) {
    TAVLIX_THROW(RuntimeError, "Cannot serialize a QmDTree without nodes.");
  }
  // The data leads the record because loading needs its class count and variable types to check
  // and size what follows.
  SaveExactPointer<CvDTreeTrainData>(ar, data);
  ar << make_nvp("pruned_tree_idx", pruned_tree_idx);
  SaveCvMatObjectPointer(ar, var_importance, "var_importance");
  // Pre-order is what lets loading restore the left and right links, which the node record does
  // not contain.
  const std::vector<const CvDTreeNode*> order = nodes_in_preorder();
  const int n_nodes = static_cast<int>(order.size());
  ar << make_nvp("n_nodes", n_nodes);
  for (const CvDTreeNode* node : order) {
    ar << make_nvp("node", *node);
    // A node whose branches pruning dropped is a leaf, and is recorded as one.
    const CvDTreeSplit* first = node->left != nullptr ? node->split : nullptr;
    int n_splits = 0;
    // Loading needs the length of the chain before its records, so the chain is walked twice.
    for (const CvDTreeSplit* split = first; split != nullptr; split = split->next) ++n_splits;
    ar << make_nvp("n_splits", n_splits);
    for (const CvDTreeSplit* split = first; split != nullptr; split = split->next) {
      const std::vector<unsigned>& subset = split->subset;
      // The record has room for two words. A subset for 100 categories has four, and a bit set in
      // the third or fourth would be lost, sending its category right after loading. For an
      // ordered split the subset is empty and so is the range.
      if (std::any_of(subset.begin() + std::min<std::size_t>(subset.size(), 2), subset.end(),
                      [](unsigned word) { return word != 0; })) {
        TAVLIX_THROW(RuntimeError, "Cannot serialize a split that sends a category beyond the ",
                     CvDTreeSplit::MAX_RECORDED_CATEGORIES, "th to the left.");
      }
      ar << make_nvp("split", *split);
    }
  }
}

template <class Archive>
void QmDTree::load(Archive& ar, unsigned int version) {
  clear();
  try {
    load_nodes(ar, version);
  } catch (...) {
    // A tree that fails to read is left empty; the archive keeps the data it read.
    clear();
    throw;
  }
}

template <class Archive>
void QmDTree::load_nodes(Archive& ar, unsigned int /*version*/) {
  data = LoadExactPointer<CvDTreeTrainData>(ar, kInvalidTree);
  if (data == nullptr) TAVLIX_THROW(RuntimeError, kInvalidTree, ": no training data.");
  // Provisional: a forest keeps it, while a tree on its own sets it back to false once it has
  // claimed the data.
  data->shared = true;
  ar >> make_nvp("pruned_tree_idx", pruned_tree_idx);
  LoadCvMatObjectPointer(ar, var_importance, "var_importance");
  int n_nodes = 0;
  ar >> make_nvp("n_nodes", n_nodes);
  if (n_nodes < 1) TAVLIX_THROW(RuntimeError, kInvalidTree, ": ", n_nodes, " nodes.");

  // The nodes come in pre-order: each one is the left child of the last split node, or else the
  // right child of the nearest one whose right child is still missing.
  const int classes = data->get_num_classes();
  // The split node that still waits for a child; null before the root and again once the tree is
  // complete. For the records A (split), B (split), C, D, E, the leaves C and D become B's left
  // and right child. B is then full, the climb stops at A, E becomes A's right child, and the next
  // climb ends at null.
  CvDTreeNode* parent = nullptr;
  for (int i = 0; i < n_nodes; ++i) {
    // Reached when the tree is already complete but the count promises more, as with a leaf root
    // and n_nodes = 2.
    if (i > 0 && parent == nullptr) {
      TAVLIX_THROW(RuntimeError, kInvalidTree, ": ", n_nodes,
                   " nodes, but the splits of the first ", i, " leave room for no more.");
    }
    CvDTreeNode* node = new_node(parent, 0, 0, 0);
    ar >> make_nvp("node", *node);
    // The loaded parent replaces the one passed to new_node. It must match the position in
    // pre-order, because the climb at the end of the loop follows these links.
    if (node->parent != parent) {
      TAVLIX_THROW(RuntimeError, kInvalidTree, ": node ", i,
                   " names another parent than the one it follows.");
    }
    // class_idx is checked for classifiers only, as regression has no class labels to index.
    if (data->is_classifier && (node->class_idx < 0 || node->class_idx >= classes)) {
      TAVLIX_THROW(RuntimeError, "Invalid class index deserialized: ", node->class_idx,
                   "( classes=", classes, ")");
    }
    int n_splits = 0;
    ar >> make_nvp("n_splits", n_splits);
    if (n_splits < 0) TAVLIX_THROW(RuntimeError, kInvalidTree, ": ", n_splits, " splits.");
    CvDTreeSplit* last = nullptr;
    for (int j = 0; j < n_splits; ++j) {
      // The nodes and the chain refer to the split by plain pointer, so splits_ must keep its
      // elements in place while it grows.
      CvDTreeSplit& split = splits_.emplace_back();
      ar >> make_nvp("split", split);
      // This must precede SizeSubset, which looks up the variable's type by this index.
      if (split.var_idx < 0 || split.var_idx >= data->var_count) {
        TAVLIX_THROW(RuntimeError, "Invalid variable index deserialized: ", split.var_idx,
                     "( data->var_count=", data->var_count, ")");
      }
      SizeSubset(*data, split);
      // `next` is not recorded. The order of the records restores the chain: the first is the
      // node's own test, the later ones its surrogates.
      split.next = nullptr;
      (last == nullptr ? node->split : last->next) = &split;
      last = &split;
    }

    if (parent == nullptr) {
      root = node;
    } else if (parent->left == nullptr) {
      parent->left = node;
    } else {
      parent->right = node;
    }
    // A split node expects its left child next. After a leaf, the loop climbs past every ancestor
    // that already has its right child.
    if (node->split != nullptr) {
      parent = node;
    } else {
      while (parent != nullptr && parent->right != nullptr) parent = parent->parent;
    }
  }
  // Some split still lacks a child, for example a split root recorded with n_nodes = 2.
  if (parent != nullptr) {
    TAVLIX_THROW(RuntimeError, kInvalidTree, ": ", n_nodes,
                 " nodes are too few for the tree's splits.");
  }
  // A tree of its own owns its data; a forest claims its trees' data.
  if (!is_forest_tree()) {
    // This fails if something else has already claimed the data, so two separate trees cannot both
    // own one description.
    own_data_ = ClaimTrainData(ar, data, kInvalidTree);
    own_data_->shared = false;
  }
}

}  // namespace tavlix

// ---------------------------------------------------------------------------------------------
// The plain structures

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, tavlix::CvDTreeParams& params, unsigned int /*version*/) {
  // The record has no field for this matrix, so a filled one is refused instead of being dropped
  // silently. The training description writes its own priors separately.
  if (!params.priors.empty()) {
    TAVLIX_THROW(tavlix::RuntimeError, "Serialization of priors is currently not supported.");
  }
  ar& make_nvp("params.max_categories", params.max_categories);
  ar& make_nvp("params.max_depth", params.max_depth);
  ar& make_nvp("params.min_sample_count", params.min_sample_count);
  ar& make_nvp("params.cv_folds", params.cv_folds);
  ar& make_nvp("params.use_surrogates", params.use_surrogates);
  ar& make_nvp("params.use_1se_rule", params.use_1se_rule);
  ar& make_nvp("params.truncate_pruned_tree", params.truncate_pruned_tree);
  ar& make_nvp("params.regression_accuracy", params.regression_accuracy);
}

// The child pointers, the split chain and the per-fold pruning vectors are not recorded; QmDTree's
// loading restores the first two. Archives that store no element names depend on the order of
// these lines alone.
template <class Archive>
void serialize(Archive& ar, tavlix::CvDTreeNode& node, unsigned int /*version*/) {
  ar& make_nvp("node.class_idx", node.class_idx);
  ar& make_nvp("node.Tn", node.Tn);
  ar& make_nvp("node.value", node.value);
  if constexpr (Archive::is_loading::value) {
    LoadReference(ar, "node.parent", node.parent);  // null or a node read before
  } else {
    ar& make_nvp("node.parent", node.parent);
  }
  ar& make_nvp("node.sample_count", node.sample_count);
  ar& make_nvp("node.depth", node.depth);
  ar& make_nvp("node.offset", node.offset);
  ar& make_nvp("node.buf_idx", node.buf_idx);
  ar& make_nvp("node.maxlr", node.maxlr);
  ar& make_nvp("node.complexity", node.complexity);
  ar& make_nvp("node.alpha", node.alpha);
  ar& make_nvp("node.node_risk", node.node_risk);
  ar& make_nvp("node.tree_risk", node.tree_risk);
  ar& make_nvp("node.tree_error", node.tree_error);
}

template <class Archive>
void serialize(Archive& ar, tavlix::CvDTreeSplit& split, unsigned int /*version*/) {
  ar& make_nvp("split.var_idx", split.var_idx);
  ar& make_nvp("split.quality", split.quality);
  ar& make_nvp("split.inversed", split.inversed);
  ar& make_nvp("split.condensed_idx", split.condensed_idx);
  // The two words of OpenCV's split union, as boost's record of an int[2]: an ordered split's
  // threshold bits and split point, or the first 64 bits of a categorical split's subset. Which
  // one a loaded record holds, the tree tells from the variable's type.
  int subset[2] = {0, split.ord.split_point};
  static_assert(sizeof(float) == sizeof(int) && sizeof(unsigned) == sizeof(int));
  // While loading, the values set here are only placeholders that the archive overwrites.
  if (split.subset.empty()) {
    // Copies the bits, not the value: a threshold of 1.0f is recorded as the integer 1065353216.
    std::memcpy(&subset[0], &split.ord.c, sizeof(int));
  } else {
    std::memcpy(&subset[0], &split.subset[0], sizeof(int));
    // Replaces the split point set above, so a subset of a single word is recorded with a zero
    // second word.
    subset[1] = 0;
    if (split.subset.size() > 1) std::memcpy(&subset[1], &split.subset[1], sizeof(int));
  }
  ar& make_nvp("split.subset", subset);
  if constexpr (Archive::is_loading::value) {
    // The variable's type is not known here, so both readings of the words are filled in.
    // SizeSubset later discards the one that does not apply.
    std::memcpy(&split.ord.c, &subset[0], sizeof(int));
    split.ord.split_point = subset[1];
    split.subset.assign(2, 0u);
    std::memcpy(split.subset.data(), subset, sizeof(subset));
  }
}

// Only the description is written; the samples, codes, responses and ranks used in training are
// left out.
template <class Archive>
void save(Archive& ar, const tavlix::CvDTreeTrainData& data, unsigned int /*version*/) {
  ar << make_nvp("data.is_classifier", data.is_classifier);
  ar << make_nvp("data.var_all", data.var_all);
  ar << make_nvp("data.var_count", data.var_count);
  ar << make_nvp("data.ord_var_count", data.ord_var_count);
  ar << make_nvp("data.cat_var_count", data.cat_var_count);
  ar << make_nvp("data.params", data.params);
  tavlix::SaveCvMatPtr(ar, data.priors);
  tavlix::SaveCvMatPtr(ar, data.var_idx);
  // Loading repeats this test to know whether the lists follow, so both fields it uses must be
  // written before this point.
  if (data.cat_var_count > 0 || data.is_classifier) {
    tavlix::SaveCvMatPtr(ar, data.cat_count);
    tavlix::SaveCvMatPtr(ar, data.cat_map);
    tavlix::SaveCvMatPtr(ar, data.cat_ofs);
    ar << make_nvp("data.max_c_count", data.max_c_count);
  }
  tavlix::SaveCvMatPtr(ar, data.var_type);
}

template <class Archive>
void load(Archive& ar, tavlix::CvDTreeTrainData& data, unsigned int /*version*/) {
  ar >> make_nvp("data.is_classifier", data.is_classifier);
  ar >> make_nvp("data.var_all", data.var_all);
  ar >> make_nvp("data.var_count", data.var_count);
  ar >> make_nvp("data.ord_var_count", data.ord_var_count);
  ar >> make_nvp("data.cat_var_count", data.cat_var_count);
  ar >> make_nvp("data.params", data.params);
  tavlix::LoadCvMatPtr(ar, data.priors);
  tavlix::LoadCvMatPtr(ar, data.var_idx);
  // Without category lists the record has no such field, and the member must not keep an older
  // value.
  data.max_c_count = 0;
  if (data.cat_var_count > 0 || data.is_classifier) {
    tavlix::LoadCvMatPtr(ar, data.cat_count);
    tavlix::LoadCvMatPtr(ar, data.cat_map);
    tavlix::LoadCvMatPtr(ar, data.cat_ofs);
    ar >> make_nvp("data.max_c_count", data.max_c_count);
  }
  tavlix::LoadCvMatPtr(ar, data.var_type);
  // The check runs before the object is registered, so the archive's helper never owns a
  // description that failed it.
  tavlix::CheckTrainData(data);
  // Read only through pointers, so built on the heap; a forest takes it from the archive.
  tavlix::ReadTrainData(ar).unclaimed.emplace(&data, &data);
}

// The macros' argument is an archive type, which takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVLIX_INSTANTIATE_FOREST_STRUCTURES(Archive)                      \
  template void serialize(Archive&, tavlix::CvDTreeParams&, unsigned int); \
  template void serialize(Archive&, tavlix::CvDTreeNode&, unsigned int);   \
  template void serialize(Archive&, tavlix::CvDTreeSplit&, unsigned int);
#define TAVLIX_INSTANTIATE_TRAIN_DATA_SAVE(Archive) \
  template void save(Archive&, const tavlix::CvDTreeTrainData&, unsigned int);
#define TAVLIX_INSTANTIATE_TRAIN_DATA_LOAD(Archive) \
  template void load(Archive&, tavlix::CvDTreeTrainData&, unsigned int);
// The templates are defined in a source file, so other source files can link to them only for the
// archive types instantiated here. Save and load of the training data are separate functions, each
// instantiated just for the archives of its direction.
TAVLIX_FOR_EACH_ARCHIVE(TAVLIX_INSTANTIATE_FOREST_STRUCTURES)
TAVLIX_FOR_EACH_OARCHIVE(TAVLIX_INSTANTIATE_TRAIN_DATA_SAVE)
TAVLIX_FOR_EACH_IARCHIVE(TAVLIX_INSTANTIATE_TRAIN_DATA_LOAD)
#undef TAVLIX_INSTANTIATE_FOREST_STRUCTURES
#undef TAVLIX_INSTANTIATE_TRAIN_DATA_SAVE
#undef TAVLIX_INSTANTIATE_TRAIN_DATA_LOAD
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace boost::serialization

namespace tavlix {
// The macros' argument is an archive type, which takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVLIX_INSTANTIATE_FOREST_RECORDS(Archive)               \
  template void QmRTrees::serialize(Archive&, unsigned int);     \
  template void QmForestTree::serialize(Archive&, unsigned int); \
  template void QmDTree::serialize(Archive&, unsigned int);
// The same holds for these member templates: a new archive type has to be in the macro's list
// before forests can use it.
TAVLIX_FOR_EACH_ARCHIVE(TAVLIX_INSTANTIATE_FOREST_RECORDS)
#undef TAVLIX_INSTANTIATE_FOREST_RECORDS
// NOLINTEND(bugprone-macro-parentheses)
}  // namespace tavlix

// Registers the classes under their export keys, by which Boost finds the type of an object behind
// a polymorphic pointer. It has to follow the inclusion of the archive headers, as it generates
// code for the archive types known at this point.
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::QmRTrees)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::QmForestTree)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::QmDTree)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::CvDTreeTrainData)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::CvDTreeParams)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::CvDTreeNode)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::CvDTreeSplit)
