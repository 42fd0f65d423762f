// The parts of a decision tree and the description of its training data, under the names and with
// the fields of OpenCV's old decision-tree interface, which the forest's model files keep.
//
// The engine's forests split on ordered variables only: a node sends a sample left when its value
// of the split's variable is at most the threshold `ord.c`. Categorical variables, missing values,
// class priors, surrogate splits and cross-validation pruning are not supported; training refuses
// them, and so does loading where a record would need them.
#pragma once

#include <climits>
#include <vector>

#include <opencv2/core.hpp>

namespace tavlix {

// Sample layouts of training matrices, and variable types as a var_type mask gives them.
inline constexpr int CV_COL_SAMPLE = 0;
inline constexpr int CV_ROW_SAMPLE = 1;
inline constexpr int CV_VAR_ORDERED = 0;
inline constexpr int CV_VAR_CATEGORICAL = 1;

struct CvDTreeParams {
  // No depth limit (trees stop at depth 25 regardless), at least 10 samples to split, 10-fold
  // pruning with surrogates, the 1-SE rule and truncation, regression accuracy 0.01.
  CvDTreeParams() = default;
  CvDTreeParams(int max_depth, int min_sample_count, float regression_accuracy, bool use_surrogates,
                int max_categories, int cv_folds, bool use_1se_rule, bool truncate_pruned_tree,
                const cv::Mat& priors);

  int max_categories = 10;
  int max_depth = INT_MAX;
  int min_sample_count = 10;
  int cv_folds = 10;  // 0 or 1: no pruning
  bool use_surrogates = true;
  bool use_1se_rule = true;
  bool truncate_pruned_tree = true;
  float regression_accuracy = 0.01f;
  cv::Mat priors;  // one float per class, empty for none
};

// One test of a node. The record keeps the threshold and split point as the two 32-bit words of
// OpenCV's split union: the bits of `ord.c`, then `ord.split_point`.
struct CvDTreeSplit {
  struct Ordered {
    float c = 0;          // threshold: left when value <= c
    int split_point = 0;  // position of the last left sample in the node's sorted order
  };

  int var_idx = 0;  // index among the used variables (0 .. var_count - 1)
  int condensed_idx = 0;
  int inversed = 0;  // 1: the directions are swapped
  float quality = 0;
  CvDTreeSplit* next = nullptr;  // the next split of the chain, used when a value is missing
  Ordered ord;
};

struct CvDTreeNode {
  int class_idx = 0;  // classification: index of the node's class among the sorted labels
  int Tn = 0;         // pruning sequence number; nodes with Tn <= pruned_tree_idx are leaves
  double value = 0;   // the class label, or the mean response of a regression node
  CvDTreeNode* parent = nullptr;
  CvDTreeNode* left = nullptr;
  CvDTreeNode* right = nullptr;
  CvDTreeSplit* split = nullptr;  // null for a leaf
  int sample_count = 0;  // training samples that reached the node, bootstrap duplicates included
  int depth = 0;
  int offset = 0;   // where the node's samples start in its training buffer
  int buf_idx = 0;  // which training buffer
  double maxlr = 0;
  int complexity = 0;
  double alpha = 0;
  double node_risk = 0;  // misclassified samples, or the summed squared deviation
  double tree_risk = 0;
  double tree_error = 0;
};

// What the trees of a forest share about their training data: the variables and their types, the
// class labels and the parameters, plus the samples themselves while the forest is trained (a
// loaded description has none). Polymorphic because records store it through a pointer with its
// class name.
class CvDTreeTrainData {
 public:
  CvDTreeTrainData() = default;
  virtual ~CvDTreeTrainData() = default;
  CvDTreeTrainData(const CvDTreeTrainData&) = delete;
  CvDTreeTrainData& operator=(const CvDTreeTrainData&) = delete;

  // Takes the samples (rows for CV_ROW_SAMPLE, columns for CV_COL_SAMPLE) of a CV_32FC1 matrix
  // and one response each (CV_32FC1 or CV_32SC1 vector). var_idx and sample_idx select variables
  // and samples (CV_32SC1 index lists or 8-bit masks; empty for all). var_type (8-bit, var_all +
  // 1 entries) gives each variable's type and, last, the response's: CV_VAR_CATEGORICAL for
  // classes (the default when empty), CV_VAR_ORDERED for regression. Class labels must be
  // integers. Raises NotImplementedError for categorical variables, missing values (a set mask
  // entry, or a value of magnitude FLT_MAX / 2 or more, which OpenCV took for missing, or NaN),
  // priors, surrogates and pruning, and ConfigurationError or RuntimeError for other bad input.
  void set_data(const cv::Mat& train_data, int tflag, const cv::Mat& responses,
                const cv::Mat& var_idx, const cv::Mat& sample_idx, const cv::Mat& var_type,
                const cv::Mat& missing_mask, const CvDTreeParams& params, bool shared);

  // Classes of a classifier, 0 for regression.
  int get_num_classes() const;
  // Negative for an ordered variable; the response's entry (vi = var_count) is cat_var_count.
  int get_var_type(int vi) const { return var_type.at<int>(vi); }
  // The label of class index k.
  int class_label(int k) const;
  // Drops the samples; the description stays.
  void free_train_data();

  bool is_classifier = false;
  int var_all = 0;        // length of a sample
  int var_count = 0;      // variables used (var_idx's length, or var_all)
  int ord_var_count = 0;  // of them ordered
  int cat_var_count = 0;  // of them categorical
  int max_c_count = 0;    // most categories of a variable (classes included)
  bool shared = false;    // owned by a forest and used by all its trees
  CvDTreeParams params;
  cv::Mat priors;     // classification: 1 x k CV_64F, all 1
  cv::Mat var_idx;    // 1 x var_count CV_32S, ascending; empty when all variables are used
  cv::Mat cat_count;  // classification: 1 x 1 CV_32S, k
  cv::Mat cat_map;    // classification: 1 x k CV_32S, the labels ascending
  cv::Mat cat_ofs;    // classification: 1 x 1 CV_32S, 0
  cv::Mat var_type;   // 1 x (var_count + 2) CV_32S: -1, -2, ..., -var_count, 0, 1

  // Training samples: sample_count x var_count floats (used variables only), their responses
  // (the label for a classifier) and, for a classifier, their class indices.
  int sample_count = 0;
  cv::Mat samples;
  std::vector<float> responses;
  std::vector<int> class_indices;

 private:
  // Rounds a classifier's responses to their integer labels and numbers the distinct labels in
  // ascending order; `selected` names the samples in the error for a label that is no integer.
  void NumberClasses(const std::vector<int>& selected);
};

}  // namespace tavlix
