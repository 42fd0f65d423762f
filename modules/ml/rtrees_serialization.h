// Archive records of the random forest. A forest model file holds one QmRTrees object record.
// Every class below is exported under its own name, tracked, and of version 1:
//
//   QmRTrees          "nclasses", "nsamples", the active-variable mask (matrix pointer record),
//                     "oob_error", "ntrees", the mask again (the importances are not stored),
//                     "ntrees" x "tree" (pointer to QmForestTree), "data" (pointer to
//                     CvDTreeTrainData)
//   QmForestTree      base "QmDTree", "forest" (pointer to QmRTrees: a reference to the forest)
//   QmDTree           "data" (pointer), "pruned_tree_idx", "var_importance" (pointer to CvMat,
//                     null for a forest's tree), "n_nodes", then per node in pre-order: "node",
//                     "n_splits" (0 for a leaf) and "n_splits" x "split"
//   CvDTreeNode       "node.class_idx", "node.Tn", "node.value" (double), "node.parent" (pointer:
//                     null for the root, else a reference to the parent's record),
//                     "node.sample_count", "node.depth", "node.offset", "node.buf_idx",
//                     "node.maxlr" (double), "node.complexity", then the doubles "node.alpha",
//                     "node.node_risk", "node.tree_risk", "node.tree_error"
//   CvDTreeSplit      "split.var_idx", "split.quality" (float), "split.inversed",
//                     "split.condensed_idx", "split.subset" (a count of 2, then two ints: the
//                     bits of ord.c and ord.split_point for an ordered variable, the first 64
//                     bits of the category subset for a categorical one)
//   CvDTreeParams     "params.max_categories", "params.max_depth", "params.min_sample_count",
//                     "params.cv_folds", the bools "params.use_surrogates", "params.use_1se_rule",
//                     "params.truncate_pruned_tree", the float "params.regression_accuracy"
//   CvDTreeTrainData  "data.is_classifier" (bool), "data.var_all", "data.var_count",
//                     "data.ord_var_count", "data.cat_var_count", "data.params", the matrix
//                     pointer records of the priors and the variable index, for a classifier
//                     (or with categorical variables) those of the category counts, map and
//                     offsets and "data.max_c_count", then the record of the variable types
//
// The trees and the training data are saved through pointers with their class names, so a forest
// file names "QmForestTree" and "CvDTreeTrainData" once each; the training data is stored once,
// inside the first tree, and every later mention of it or of the forest is a reference. A tree of
// its own is one QmDTree object record, which owns the training data it names. A node whose
// branches pruning dropped is written as a leaf. A split that sends a category beyond the 64th
// to the left, a forest without trees and a tree without nodes cannot be written (RuntimeError).
// Priors are kept as the description's priors
// matrix (scaled to sum 1), so the parameters record never holds any.
//
// Loading checks what prediction relies on and raises a RuntimeError for a file that breaks it:
// counts, the tree structure (each split node has two children, each node the parent it follows),
// variable and class indices (surrogates' too), the shape of the variable description (types
// numbered in order, category counts, offsets and strictly ascending category lists), and that
// every tree belongs to the forest and shares its data. A loaded subset covers exactly its
// variable's categories. A forest or a tree whose load fails is left empty.
//
// The records are instantiated for the archives of utils/archive_kinds.h, whose XML element names
// are those above; the matrix pointer records add none of their own.
//
// Only files that read or write archives include this header.
#pragma once

#include <boost/serialization/export.hpp>
#include <boost/serialization/split_free.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>

#include "ml/rtrees.h"
#include "utils/opencv_serialization.h"

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, tavlix::CvDTreeParams& params, unsigned int version);
template <class Archive>
void serialize(Archive& ar, tavlix::CvDTreeNode& node, unsigned int version);
template <class Archive>
void serialize(Archive& ar, tavlix::CvDTreeSplit& split, unsigned int version);
template <class Archive>
void save(Archive& ar, const tavlix::CvDTreeTrainData& data, unsigned int version);
template <class Archive>
void load(Archive& ar, tavlix::CvDTreeTrainData& data, unsigned int version);

}  // namespace boost::serialization

BOOST_SERIALIZATION_SPLIT_FREE(tavlix::CvDTreeTrainData)

#define TAVLIX_FOREST_RECORD(T, KEY)                          \
  BOOST_CLASS_VERSION(T, 1)                                   \
  BOOST_CLASS_TRACKING(T, boost::serialization::track_always) \
  BOOST_CLASS_EXPORT_KEY2(T, KEY)

TAVLIX_FOREST_RECORD(tavlix::QmRTrees, "QmRTrees")
TAVLIX_FOREST_RECORD(tavlix::QmForestTree, "QmForestTree")
TAVLIX_FOREST_RECORD(tavlix::QmDTree, "QmDTree")
TAVLIX_FOREST_RECORD(tavlix::CvDTreeTrainData, "CvDTreeTrainData")
TAVLIX_FOREST_RECORD(tavlix::CvDTreeParams, "CvDTreeParams")
TAVLIX_FOREST_RECORD(tavlix::CvDTreeNode, "CvDTreeNode")
TAVLIX_FOREST_RECORD(tavlix::CvDTreeSplit, "CvDTreeSplit")

#undef TAVLIX_FOREST_RECORD
