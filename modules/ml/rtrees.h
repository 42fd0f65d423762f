// The random forest behind the RandomForest mapper: OpenCV's old random trees (CvRTrees), with
// trees of our own so that the forest is stored as the archive records of
// ml/rtrees_serialization.h.
//
//   QmRTrees forest;
//   CvRTParams params;  // depth 5, 10 samples to split, 50 trees or an out-of-bag error < 0.1
//   forest.train(samples, CV_ROW_SAMPLE, labels, {}, {}, {}, {}, params);
//   float share = forest.predict_prob(sample);  // share of the trees voting for the larger label
//
// Training grows each tree on a bootstrap sample of the training rows, drawn from OpenCV's
// generator cv::theRNG(); at every node a fresh random choice of `nactive_vars` variables competes
// for the split, so a forest is reproducible from the generator's state. Growing, the split
// search, the out-of-bag error and the importances follow OpenCV 2.4 node for node, but for the
// faults of 2.4 that ml/rtrees_tree.cpp and ml/rtrees.cpp name mended.
//
// A trained or loaded forest is only read by prediction (every prediction function is const and
// keeps its scratch local), so one forest serves every face on every thread. Training is
// exclusive: it uses the calling thread's generator and rebuilds everything.
//
// Errors that OpenCV raised keep its form: cv::Exception with OpenCV's code and message.
#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/ml.hpp>

#include "ml/rtrees_data.h"
#include "ml/term_criteria.h"
#include "utils/CvMat.h"

namespace boost::serialization {
class access;
}  // namespace boost::serialization

namespace tavlix {

class QmRTrees;
struct DTreeNodeView;

// Which samples calc_error measures: those of the test split or those of the training split.
inline constexpr int CV_TEST_ERROR = 0;
inline constexpr int CV_TRAIN_ERROR = 1;

struct CvRTParams : CvDTreeParams {
  // Depth 5, 10 samples to split, regression accuracy 0, no surrogates, 10 categories, no
  // pruning, no priors, no importances, sqrt(var_count) active variables, and growing stops at
  // 50 trees or when the out-of-bag error falls below 0.1.
  CvRTParams();
  CvRTParams(int max_depth, int min_sample_count, float regression_accuracy, bool use_surrogates,
             int max_categories, const cv::Mat& priors, bool calc_var_importance, int nactive_vars,
             int max_num_of_trees_in_the_forest, float forest_accuracy, int termcrit_type);

  bool calc_var_importance = false;  // importances by permuting out-of-bag samples
  int nactive_vars = 0;              // variables tried at a node; 0: sqrt(var_count)
  CvTermCriteria term_crit;          // max_iter trees, or stop once the out-of-bag error < epsilon
};

// A binary decision tree: the nodes, the splits and the description of the training data, which
// the tree owns when trained on its own and the forest owns for its trees (QmForestTree).
//
//   QmDTree tree;
//   CvDTreeParams params;  // 10-fold pruning, surrogates, the 1-SE rule, truncation
//   params.max_depth = 6;
//   tree.train(samples, CV_ROW_SAMPLE, labels, {}, {}, var_type, missing, params);
//   double label = tree.predict(sample, sample_missing)->value;
class QmDTree {
 public:
  QmDTree() = default;
  virtual ~QmDTree() = default;
  QmDTree(const QmDTree&) = delete;
  QmDTree& operator=(const QmDTree&) = delete;

  // Removes the nodes and forgets (or deletes, when its own) the data.
  virtual void clear();

  // Trains the tree on its own data (see CvDTreeTrainData::set_data for the arguments; empty
  // matrices stand for none). With params.cv_folds K > 1 the grown tree is pruned: the samples
  // are dealt into K folds from cv::theRNG(), each fold measures the errors of the sequence of
  // subtrees grown without it, and pruned_tree_idx becomes the subtree of least error (with the
  // 1-SE rule, of classifiers only, the smallest within one standard error of it);
  // truncate_pruned_tree drops the branches it cuts. Returns true; cv::Exception or the errors
  // of set_data for bad input.
  bool train(const cv::Mat& train_data, int tflag, const cv::Mat& responses, const cv::Mat& var_idx,
             const cv::Mat& sample_idx, const cv::Mat& var_type, const cv::Mat& missing_mask,
             const CvDTreeParams& params);

  // The node a sample reaches: descend while the node has children and Tn > pruned_tree_idx,
  // taking the first split of the chain whose variable is not missing; with none, the child that
  // had more training samples (the right one on a tie). `sample` is a CV_32FC1 vector of var_all
  // values, or of var_count values when `preprocessed_input` (the used variables only, in order);
  // `missing`, when given, an 8-bit vector of the same size whose non-zero entries are missing.
  // A categorical value that training never saw counts as missing. cv::Exception: StsError for
  // an untrained tree, StsBadArg for a sample or mask of another form or a categorical value
  // that is no integer.
  const CvDTreeNode* predict(const cv::Mat& sample, const cv::Mat& missing = cv::Mat(),
                             bool preprocessed_input = false) const;

  const CvDTreeNode* get_root() const { return root; }
  int get_pruned_tree_idx() const { return pruned_tree_idx; }
  const CvDTreeTrainData* get_data() const { return data; }
  // The importances a record brought; a tree of a forest has none.
  const cv::Mat& get_var_importance() const { return var_importance; }
  // Nodes in pre-order: a node, its left subtree, its right subtree.
  std::vector<const CvDTreeNode*> nodes_in_preorder() const;
  // One step of a pruning sequence: the main one (fold -1) or a fold's.
  struct PruningStep {
    int fold;
    int T;             // the step's number
    double min_alpha;  // the least complexity of an inner node, cut at this step
    int leaves;        // of the subtree before the cut
    double tree_risk;  // the subtree's risk and (in a fold) error, summed over its leaves
    double tree_error;
    bool root_cut;  // the last step of its sequence
  };

  // The fold of each training sample, and the steps of every sequence, when training pruned the
  // tree.
  const std::vector<int>& get_folds() const { return fold_of_; }
  const std::vector<PruningStep>& get_pruning_steps() const { return pruning_steps_; }

  // OpenCV's file-storage form of the tree's content ("best_tree_idx", "nodes"), written inside
  // the caller's map.
  void write(cv::FileStorage& fs) const;

 protected:
  struct NodeSamples;

  // Grows the tree from the data's samples at `subsample_idx` (duplicates count as samples); the
  // nodes record `buffer_index` as their training buffer.
  void do_train(const std::vector<int>& subsample_idx, int buffer_index);
  // do_train(), then, given the fold of each of the data's samples (for the data's cv_folds
  // K > 0), the pruning of the grown tree; a tree of a forest leaves the folds to the forest.
  void grow_and_prune(const std::vector<int>& subsample_idx, int buffer_index,
                      std::vector<int> folds);
  // The best split of a node, or null: QmDTree's own search tries every variable.
  virtual CvDTreeSplit* find_best_split(CvDTreeNode* node, NodeSamples& samples);
  // The best split among the variables whose mask byte is set (every variable for a null mask);
  // clustering categories draws from `rng`.
  CvDTreeSplit* find_best_split_among(const CvDTreeNode* node, NodeSamples& samples,
                                      const uchar* active_mask, cv::RNG* rng);

  CvDTreeNode* new_node(CvDTreeNode* parent, int count, int storage_idx, int offset);
  // A copy of `split`, not linked to others.
  CvDTreeSplit* new_split(const CvDTreeSplit& split);

  CvDTreeNode* root = nullptr;
  CvMat var_importance;              // a tree of a forest has none
  CvDTreeTrainData* data = nullptr;  // the forest's, or own_data_
  int pruned_tree_idx = -1;
  cv::RNG* rng_ = nullptr;  // while training

 private:
  friend class boost::serialization::access;
  friend class QmRTrees;  // checks the trees it loads

  // Records (ml/rtrees_serialization.cpp).
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);
  template <class Archive>
  void load_nodes(Archive& ar, unsigned int version);

  DTreeNodeView view_of(const CvDTreeNode& node, NodeSamples& samples) const;
  // False for a tree of a forest, whose data the forest owns.
  virtual bool is_forest_tree() const { return false; }
  void try_split_node(CvDTreeNode* node, NodeSamples& samples);
  void calc_node_value(CvDTreeNode* node, NodeSamples& samples);
  // The side (-1 left, 1 right, 0 missing) the node's split sends each sample to; sets maxlr and
  // gives the weight of the samples routed.
  std::vector<int> calc_node_dir(CvDTreeNode* node, const DTreeNodeView& view,
                                 double& routed_weight) const;
  // Routes the samples missing the split's variable: by the surrogates, else to the larger side.
  void complete_node_dir(const CvDTreeNode* node, const DTreeNodeView& view,
                         std::vector<int>& dir) const;
  // Divides the node's samples between two new children by `dir`.
  void split_node_data(CvDTreeNode* node, const NodeSamples& samples, const std::vector<int>& dir,
                       NodeSamples& left, NodeSamples& right);
  // The folds of n samples for K-fold pruning: sample i in fold i mod K, then n swaps of two
  // positions drawn from `rng`.
  static std::vector<int> draw_folds(cv::RNG& rng, int sample_count, int fold_count);
  // Pruning: the leaf counts, risks and errors of step T of the main sequence (fold -1) or of a
  // fold's, returning the least alpha; then the cut of the nodes of that alpha (true when the
  // root is cut); then the whole choice.
  double update_tree_rnc(int T, int fold);
  bool cut_tree(int T, int fold, double min_alpha);
  void prune_cv();
  bool is_reachable(const CvDTreeNode* node) const;
  const CvDTreeNode* predict_node(const float* sample, std::ptrdiff_t step, const uchar* missing,
                                  std::ptrdiff_t missing_step, bool preprocessed_input) const;

  // Nodes and splits stay where they were made: records and parent pointers refer to them.
  std::deque<CvDTreeNode> nodes_;
  std::deque<CvDTreeSplit> splits_;
  std::unique_ptr<CvDTreeTrainData> own_data_;  // a tree trained or read on its own
  std::vector<double> class_weights_;           // training: per class, from the priors
  std::vector<int> fold_of_;                    // pruning: each training sample's fold
  std::vector<PruningStep> pruning_steps_;
  int fold_count_ = 0;  // while training
  int buffer_index_ = 0;
};

// A tree of a forest: each node's split is searched among a random choice of the forest's
// variables.
class QmForestTree : public QmDTree {
 public:
  QmForestTree() = default;

  // Grows the tree on the data's samples at `subsample_idx`; the data is the forest's (marked
  // shared). With the data's cv_folds K > 0 the grown tree is pruned as a tree of its own is, with
  // the forest's folds of the samples in its bag; the branches it cuts are kept. Returns true.
  bool train(CvDTreeTrainData* data, const std::vector<int>& subsample_idx, QmRTrees* forest);
  void clear() override;

  // The data's variable count, 0 without data.
  int get_var_count() const { return data != nullptr ? data->var_count : 0; }
  const QmRTrees* get_forest() const { return forest; }

 protected:
  // Shuffles the forest's active-variable mask (var_count swaps of two positions drawn from the
  // forest's generator), then searches the variables it leaves active.
  CvDTreeSplit* find_best_split(CvDTreeNode* node, NodeSamples& samples) override;
  bool is_forest_tree() const override { return true; }

 private:
  friend class boost::serialization::access;
  friend class QmRTrees;
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);

  QmRTrees* forest = nullptr;
};

class QmRTrees {
 public:
  static constexpr char DEFAULT_MODEL_NAME[] = "my_random_trees";
  // Vote counters up to this many classes live on the stack.
  static constexpr int STACK_VOTE_CLASSES = 1032;

  // Empty; draws from cv::theRNG().
  QmRTrees();
  virtual ~QmRTrees();
  QmRTrees(const QmRTrees&) = delete;
  QmRTrees& operator=(const QmRTrees&) = delete;

  // Deletes the trees, the data, the importances and the mask.
  virtual void clear();

  // Trains a new forest (see CvDTreeTrainData::set_data for the arguments; empty matrices stand
  // for none) and returns true. nactive_vars above var_count becomes var_count and 0 becomes
  // sqrt(var_count); a negative count is cv::Exception StsBadArg "<nactive_vars> must be
  // non-negative". A criteria count below 1 is a ConfigurationError. With cv_folds K > 1 the
  // samples are dealt into K folds once, before the first tree, and every tree is pruned with
  // them (QmForestTree::train); prediction, the out-of-bag error and the training error follow
  // the pruned trees, whose cut branches stay in place.
  bool train(const cv::Mat& train_data, int tflag, const cv::Mat& responses,
             const cv::Mat& var_idx = cv::Mat(), const cv::Mat& sample_idx = cv::Mat(),
             const cv::Mat& var_type = cv::Mat(), const cv::Mat& missing_mask = cv::Mat(),
             CvRTParams params = CvRTParams());
  // Trains on the samples, responses, variable types, variable subset, training split and missing
  // mask of `train_data`.
  bool train(const cv::ml::TrainData& train_data, CvRTParams params = CvRTParams());

  // Classification: the label with the most votes (the first to reach the top count); regression:
  // the mean of the trees' values. cv::Exception StsError for a forest without trees.
  float predict(const cv::Mat& sample, const cv::Mat& missing = cv::Mat()) const;
  // Two classes only: the share of trees voting for class index 1 (the larger label). Otherwise
  // cv::Exception StsBadArg "This function works for binary classification problems only...".
  float predict_prob(const cv::Mat& sample, const cv::Mat& missing = cv::Mat()) const;
  // The share of trees in which both samples reach the same node.
  float get_proximity(const cv::Mat& sample1, const cv::Mat& sample2,
                      const cv::Mat& missing1 = cv::Mat(),
                      const cv::Mat& missing2 = cv::Mat()) const;

  // 1 x var_count floats summing to 1 when training computed them, else empty.
  const cv::Mat& get_var_importance() const { return var_importance; }
  cv::Mat getVarImportance() const { return var_importance; }
  // The samples of `test_data`'s test (CV_TEST_ERROR) or training (CV_TRAIN_ERROR) split, all
  // samples for an empty training split: classification gives the percentage predicted wrongly,
  // regression the mean squared error; -FLT_MAX for no samples. `resp`, when given, receives the
  // predictions.
  float calc_error(const cv::ml::TrainData& test_data, int type,
                   std::vector<float>* resp = nullptr) const;
  // The share of training samples that a classifier predicts wrongly. cv::Exception StsBadArg for
  // regression; RuntimeError for a forest that keeps no training samples (a loaded one).
  float get_train_error() const;

  std::string getName() const { return "opencv-ml-random-trees"; }
  cv::RNG* get_rng() { return rng; }
  const cv::Mat& get_active_var_mask() const { return active_var_mask; }
  cv::Mat& get_active_var_mask() { return active_var_mask; }
  int get_tree_count() const { return ntrees; }
  // Null unless 0 <= i < get_tree_count().
  QmForestTree* get_tree(int i) const;
  int get_class_count() const { return nclasses; }
  int get_sample_count() const { return nsamples; }
  double get_oob_error() const { return oob_error; }
  const CvDTreeTrainData* get_data() const { return data.get(); }
  // Each training sample's pruning fold when the forest was trained with cv_folds, else empty.
  const std::vector<int>& get_folds() const { return folds; }

  // OpenCV's file-storage form of the forest, as a map `name` of type "opencv-ml-random-trees".
  // cv::Exception StsBadArg "Invalid CvRTrees object" without trees or samples.
  void write(cv::FileStorage& fs, const std::string& name) const;
  // Forests are not read from file storage: does nothing.
  void read(const cv::FileNode& node);
  // write() into a new file storage at `filename`, under `name` or DEFAULT_MODEL_NAME.
  void save(const std::string& filename, const char* name = nullptr) const;
  // Opens `filename` and read()s it, which leaves the forest as it was.
  void load(const std::string& filename, const char* name = nullptr);

 protected:
  // Grows trees until term_crit.max_iter of them, or until the out-of-bag error falls below
  // term_crit.epsilon when the criteria count it.
  bool grow_forest(const CvTermCriteria& term_crit);

 private:
  friend class boost::serialization::access;

  // Records (ml/rtrees_serialization.cpp).
  template <class Archive>
  void serialize(Archive& ar, unsigned int version);
  template <class Archive>
  void save(Archive& ar, unsigned int version) const;
  template <class Archive>
  void load(Archive& ar, unsigned int version);

  // cv::Exception StsError for a forest without trees.
  void check_trained() const;
  // predict() on a sample of var_all values, or of the used variables when preprocessed_input.
  float predict_row(const cv::Mat& sample, const cv::Mat& missing, bool preprocessed_input) const;

  std::vector<std::unique_ptr<QmForestTree>> trees;
  std::unique_ptr<CvDTreeTrainData> data;
  int ntrees = 0;
  int nclasses = 0;
  double oob_error = 0;
  cv::Mat var_importance;  // 1 x var_count CV_32F, when requested
  int nsamples = 0;
  cv::RNG* rng;
  cv::Mat active_var_mask;  // 1 x var_count CV_8U
  std::vector<int> folds;   // training with pruning: each sample's fold
};

}  // namespace tavlix
