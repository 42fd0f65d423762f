// The parts of a decision tree and the description of its training data, under the names and with
// the fields of OpenCV's old decision-tree interface, which the forest's model files keep.
//
// A node sends a sample left when its value of an ordered variable is at most the threshold
// `ord.c`, or when its category of a categorical variable is in the split's `subset`. A sample
// missing the variable takes the first split of the chain (the surrogates) whose variable it has.
#pragma once

#include <algorithm>
#include <climits>
#include <utility>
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

// One test of a node. The record keeps the two 32-bit words of OpenCV's split union: for an
// ordered variable the bits of `ord.c`, then `ord.split_point`; for a categorical one the first
// 64 bits of `subset`.
struct CvDTreeSplit {
  // Categories up to this many fit the split's record.
  static constexpr int MAX_RECORDED_CATEGORIES = 64;

  struct Ordered {
    float c = 0;          // threshold: left when value <= c
    int split_point = 0;  // position of the last left sample in the node's sorted order
  };

  // Categorical: whether category code `code` goes left (bit code of `subset`).
  bool in_subset(int code) const { return ((subset[code >> 5] >> (code & 31)) & 1) != 0; }
  void add_to_subset(int code) { subset[code >> 5] |= 1u << (code & 31); }

  int var_idx = 0;  // index among the used variables (0 .. var_count - 1)
  int condensed_idx = 0;
  int inversed = 0;  // 1: the directions are swapped
  float quality = 0;
  CvDTreeSplit* next = nullptr;  // the next split of the chain, used when a value is missing
  Ordered ord;
  // Categorical: one bit per category code, set for those going left; sized to the variable's
  // category count (in 32-bit words), empty for an ordered split.
  std::vector<unsigned> subset;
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
  double node_risk = 0;  // misclassified samples (weights with priors), or the summed squared
                         // deviation
  double tree_risk = 0;
  double tree_error = 0;
  // Pruning by cross-validation, per fold (training only): the fold's sequence number and the
  // risk and error of the node grown without the fold's samples.
  std::vector<int> cv_Tn;
  std::vector<double> cv_node_risk;
  std::vector<double> cv_node_error;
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
  // and samples (CV_32SC1 index lists in any order or 8-bit masks; empty for all). var_type
  // (8-bit) gives each used variable's type and, last, the response's: CV_VAR_CATEGORICAL for
  // classes (the default when empty), CV_VAR_ORDERED for regression; it has var_all + 1 entries,
  // or var_count + 1 with a var_idx. Class labels and categories must be integers. A value is
  // missing where missing_mask (8-bit, the training data's size) is non-zero, where its magnitude
  // is FLT_MAX / 2 or more, or where it is NaN. priors: one positive weight per class. Raises
  // ConfigurationError or RuntimeError for bad input.
  void set_data(const cv::Mat& train_data, int tflag, const cv::Mat& responses,
                const cv::Mat& var_idx, const cv::Mat& sample_idx, const cv::Mat& var_type,
                const cv::Mat& missing_mask, const CvDTreeParams& params, bool shared);

  // Classes of a classifier, 0 for regression.
  int get_num_classes() const;
  // Negative for an ordered variable (-1 - its index among the ordered ones), else the index among
  // the categorical ones; the response's entry (vi = var_count) is cat_var_count.
  int get_var_type(int vi) const { return var_type.at<int>(vi); }
  // Categories of the categorical variable ci (cat_var_count: the classes).
  int category_count(int ci) const { return cat_count.at<int>(ci); }
  // The category code of `value` for categorical variable ci, or -1 when it is no training
  // category. cv::Exception StsBadArg for a value that is no integer.
  int category_code(int ci, float value) const;
  bool have_priors() const { return has_priors; }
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
  CvDTreeParams params;   // its priors are kept in `priors`
  bool has_priors = false;
  cv::Mat priors;   // classification: 1 x k CV_64F, the priors scaled to sum 1 (all 1 without)
  cv::Mat var_idx;  // 1 x var_count CV_32S, ascending; empty when all variables are used
  // Per categorical variable, then the classes of a classifier: the count of categories, where
  // they start in cat_map, and their raw values ascending (CV_32S rows).
  cv::Mat cat_count;
  cv::Mat cat_map;
  cv::Mat cat_ofs;
  // 1 x (var_count + 2) CV_32S: per used variable its type (see get_var_type), then
  // cat_var_count and cat_var_count + 1.
  cv::Mat var_type;

  // Training samples: sample_count x var_count floats (used variables only, raw values), which of
  // them are missing (sample_count x var_count bytes, 1 = missing), the category codes of the
  // categorical ones (sample_count x var_count ints, -1 where missing or ordered), their responses
  // (the label for a classifier) and, for a classifier, their class indices. Per ordered variable
  // (by its ordered index), each sample's rank in ascending order of value, the missing ones
  // last, equal values in the order of OpenCV's sort.
  int sample_count = 0;
  cv::Mat samples;
  cv::Mat missing;
  cv::Mat codes;
  std::vector<float> responses;
  std::vector<int> class_indices;
  std::vector<std::vector<int>> sample_ranks;

 private:
  // Rounds a classifier's responses to their integer labels and numbers the distinct labels in
  // ascending order; `selected` names the samples in the error for a label that is no integer.
  void NumberClasses(const std::vector<int>& selected, std::vector<int>& cat_counts,
                     std::vector<int>& cat_values);
  // Numbers the categories of the categorical variables and sorts the ordered ones.
  void DescribeVariables(const std::vector<int>& selected, const std::vector<int>& vars,
                         const std::vector<bool>& categorical, std::vector<int>& cat_counts,
                         std::vector<int>& cat_values);
};

// OpenCV 2.4's quicksort (Bentley and McIlroy's three-way partition, insertion sort below eight
// elements), whose order of equal keys the trees depend on: sorts `items` by `less`.
template <class T, class Less>
void OpenCVSort(T* items, int n, Less less) {
  constexpr int kInsertionSortMax = 7;
  // The median of three positions.
  const auto median = [&](int a, int b, int c) {
    return less(items[a], items[b])
               ? (less(items[b], items[c]) ? b : (less(items[a], items[c]) ? c : a))
               : (less(items[c], items[b]) ? b : (less(items[a], items[c]) ? a : c));
  };
  const auto insertion_sort = [&](int lo, int hi) {
    for (int i = lo + 1; i <= hi; ++i) {
      for (int j = i; j > lo && less(items[j], items[j - 1]); --j)
        std::swap(items[j], items[j - 1]);
    }
  };
  if (n <= 1) return;
  std::vector<std::pair<int, int>> pending = {{0, n - 1}};
  while (!pending.empty()) {
    auto [lo, hi] = pending.back();
    pending.pop_back();
    for (;;) {
      const int count = hi - lo + 1;
      if (count <= kInsertionSortMax) {
        insertion_sort(lo, hi);
        break;
      }
      // The pivot, a median of medians for long ranges, goes to the front.
      int first = lo;
      int middle = lo + count / 2;
      int last = hi;
      if (count > 40) {
        const int d = count / 8;
        first = median(lo, lo + d, lo + 2 * d);
        middle = median(middle - d, middle, middle + d);
        last = median(hi - 2 * d, hi - d, hi);
      }
      const int pivot_at = median(first, middle, last);
      if (pivot_at != lo) std::swap(items[pivot_at], items[lo]);
      const int pivot = lo;
      // Keys equal to the pivot are parked at both ends, [lo + 1, left_equal) and
      // (right_equal, hi].
      int left = lo + 1;
      int left_equal = left;
      int right = hi;
      int right_equal = hi;
      bool swapped = false;
      for (;;) {
        while (left <= right && !less(items[pivot], items[left])) {
          if (!less(items[left], items[pivot])) {
            if (left > left_equal) std::swap(items[left_equal], items[left]);
            swapped = true;
            ++left_equal;
          }
          ++left;
        }
        while (left <= right && !less(items[right], items[pivot])) {
          if (!less(items[pivot], items[right])) {
            if (right < right_equal) std::swap(items[right_equal], items[right]);
            swapped = true;
            --right_equal;
          }
          --right;
        }
        if (left > right) break;
        std::swap(items[left], items[right]);
        swapped = true;
        ++left;
        --right;
      }
      if (!swapped) {
        insertion_sort(lo, hi);
        break;
      }
      // The parked keys move to the middle; the two unequal parts remain.
      int k = std::min(left_equal - lo, left - left_equal);
      for (int i = 0; i < k; ++i) std::swap(items[lo + i], items[left - k + i]);
      k = std::min(hi - right_equal, right_equal - right);
      for (int i = 0; i < k; ++i) std::swap(items[left + i], items[hi - k + 1 + i]);
      const int below = left - left_equal;
      const int above = right_equal - right;
      if (below > 1 && above > 1) {
        // The larger part waits; the smaller one is sorted first.
        if (below > above) {
          pending.emplace_back(lo, lo + below - 1);
          lo = hi - above + 1;
        } else {
          pending.emplace_back(hi - above + 1, hi);
          hi = lo + below - 1;
        }
      } else if (below > 1) {
        hi = lo + below - 1;
      } else if (above > 1) {
        lo = hi - above + 1;
      } else {
        break;
      }
    }
  }
}

}  // namespace tavlix
