/*
 * Turns a caller's training matrix into the tables that tree growing reads. set_data runs first:
 * the helpers validate the input and reduce it to the selected samples and used variables,
 * DescribeVariables ranks ordered values and codes categorical ones, and for a classifier
 * NumberClasses appends the class labels as one more categorical variable. The category counts,
 * offsets and values end up in cat_count, cat_ofs and cat_map, which get_num_classes,
 * category_code and class_label read. free_train_data drops the per-sample tables but leaves those
 * three, so the lookups still work afterwards.
 */
#include "ml/rtrees_data.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>

#include "utils/errors.h"

namespace tavlix {
namespace {

// OpenCV took an ordered value of this magnitude or more for a missing one.
constexpr float kMissingMagnitude = FLT_MAX * 0.5f;
// OpenCV's caps on the tree parameters.
constexpr int kMaxDepthCap = 25;
constexpr int kMaxCategoriesCap = 15;

bool IsVector(const cv::Mat& m) { return m.dims == 2 && (m.rows == 1 || m.cols == 1); }

// The positions that an index list or an 8-bit mask selects out of `size`, ascending. Indices
// must lie in range; duplicates are refused unless `allow_duplicates`.
std::vector<int> SelectedIndices(const cv::Mat& selection, int size, const char* what,
                                 bool allow_duplicates) {
  // An empty selection stands for everything: positions 0 to size - 1.
  std::vector<int> selected;
  if (selection.empty()) {
    selected.resize(size);
    for (int i = 0; i < size; ++i) selected[i] = i;
    return selected;
  }
  if (!IsVector(selection)) TAVLIX_THROW(RuntimeError, "The ", what, " must be a vector.");
  const cv::Mat flat = selection.reshape(1, 1).clone();
  if (flat.type() == CV_8UC1 || flat.type() == CV_8SC1) {
    if (flat.cols != size) {
      TAVLIX_THROW(RuntimeError, "The ", what, " mask has ", flat.cols, " entries instead of ",
                   size, ".");
    }
    // Bytes are read unsigned, so a signed -1 selects as well. The mask {0, 1, 0, 255} gives
    // positions {1, 3}.
    for (int i = 0; i < size; ++i) {
      if (flat.at<uchar>(i) != 0) selected.push_back(i);
    }
  } else if (flat.type() == CV_32SC1) {
    selected.assign(flat.ptr<int>(), flat.ptr<int>() + flat.cols);
    // Sorting lets the range check look at the two ends only and puts duplicates side by side for
    // adjacent_find. It also means that the result follows ascending index, not the caller's
    // order.
    std::sort(selected.begin(), selected.end());
    if (selected.front() < 0 || selected.back() >= size) {
      TAVLIX_THROW(RuntimeError, "The ", what, " holds an index outside 0 to ", size - 1, ".");
    }
    if (!allow_duplicates &&
        std::adjacent_find(selected.begin(), selected.end()) != selected.end()) {
      TAVLIX_THROW(RuntimeError, "The ", what, " holds an index twice.");
    }
  } else {
    TAVLIX_THROW(RuntimeError, "The ", what,
                 " must be a list of indices (CV_32SC1) or a mask (CV_8UC1).");
  }
  // Reached with nothing selected only by a mask of zeros, since an empty selection returned
  // above.
  if (selected.empty()) TAVLIX_THROW(RuntimeError, "The ", what, " selects nothing.");
  return selected;
}

// OpenCV's checks and normalisation of the tree parameters.
CvDTreeParams CheckedParams(const CvDTreeParams& given) {
  CvDTreeParams params = given;
  if (params.max_categories < 2) {
    TAVLIX_THROW(ConfigurationError, "params.max_categories should be >= 2");
  }
  // Values above the caps are lowered silently, while values that are too small throw, except
  // min_sample_count, which is raised to 1.
  params.max_categories = std::min(params.max_categories, kMaxCategoriesCap);
  if (params.max_depth < 0) TAVLIX_THROW(ConfigurationError, "params.max_depth should be positive");
  params.max_depth = std::min(params.max_depth, kMaxDepthCap);
  params.min_sample_count = std::max(params.min_sample_count, 1);
  if (params.cv_folds < 0) {
    TAVLIX_THROW(ConfigurationError,
                 "params.cv_folds should be =0 (the tree is not pruned) or n>0 (tree is pruned "
                 "using n-fold cross-validation)");
  }
  // With a single fold there would be no other fold to grow on, so 1 is treated like 0, no
  // pruning.
  if (params.cv_folds == 1) params.cv_folds = 0;
  if (params.regression_accuracy < 0) {
    TAVLIX_THROW(ConfigurationError, "params.regression_accuracy should be >= 0");
  }
  return params;
}

cv::Mat IntRow(const std::vector<int>& values) {
  cv::Mat row(1, static_cast<int>(values.size()), CV_32SC1);
  std::copy(values.begin(), values.end(), row.ptr<int>());
  return row;
}

// The samples as rows, whichever layout `tflag` names.
cv::Mat SampleRows(const cv::Mat& train_data, int tflag) {
  if (train_data.empty() || train_data.dims != 2 || train_data.type() != CV_32FC1) {
    TAVLIX_THROW(RuntimeError, "The training data must be a non-empty matrix of floats.");
  }
  if (tflag != CV_ROW_SAMPLE && tflag != CV_COL_SAMPLE) {
    TAVLIX_THROW(RuntimeError, "Unknown sample layout: ", tflag);
  }
  // Row layout shares the caller's buffer and column layout makes a transposed copy. Sharing does
  // not outlast set_data, because CopySelectedSamples copies the values it needs.
  return tflag == CV_ROW_SAMPLE ? train_data : cv::Mat(train_data.t());
}

// One float response per sample, as a row.
cv::Mat ResponseRow(const cv::Mat& responses, int sample_all) {
  if (!IsVector(responses) || static_cast<int>(responses.total()) != sample_all ||
      (responses.type() != CV_32FC1 && responses.type() != CV_32SC1)) {
    TAVLIX_THROW(RuntimeError, "The responses must be a vector of ", sample_all,
                 " floats or integers, one per sample.");
  }
  cv::Mat row;
  responses.reshape(1, 1).convertTo(row, CV_32F);
  return row;
}

// The variable types as a row of `entries` bytes (the used variables, then the response), or
// empty when none are given.
cv::Mat VariableTypes(const cv::Mat& var_type, int entries) {
  if (var_type.empty()) return {};
  if (!IsVector(var_type) || var_type.depth() > CV_8S || var_type.channels() != 1) {
    TAVLIX_THROW(RuntimeError, "The variable types must be an 8-bit vector.");
  }
  if (static_cast<int>(var_type.total()) != entries) {
    TAVLIX_THROW(RuntimeError, "type mask must be of <input var count> + 1 size");
  }
  return var_type.reshape(1, 1).clone();
}

// The missing mask as rows of bytes like the samples, or empty when none is given.
cv::Mat MissingRows(const cv::Mat& missing_mask, const cv::Size& data_size, int tflag) {
  if (missing_mask.empty()) return {};
  // The mask is compared with the data as the caller laid it out, so it has to use the same layout
  // and is transposed along with the data.
  if (missing_mask.size() != data_size || missing_mask.depth() > CV_8S ||
      missing_mask.channels() != 1) {
    TAVLIX_THROW(RuntimeError,
                 "The missing mask must be an 8-bit matrix of the training data's size.");
  }
  return tflag == CV_ROW_SAMPLE ? missing_mask : cv::Mat(missing_mask.t());
}

// The used variables of the selected samples, which of them are missing, and their responses.
void CopySelectedSamples(const cv::Mat& rows, const cv::Mat& missing_rows,
                         const cv::Mat& all_responses, const std::vector<int>& selected,
                         const std::vector<int>& vars, cv::Mat& samples, cv::Mat& missing,
                         std::vector<float>& responses) {
  const int sample_count = static_cast<int>(selected.size());
  const int var_count = static_cast<int>(vars.size());
  samples.create(sample_count, var_count, CV_32F);
  missing = cv::Mat::zeros(sample_count, var_count, CV_8U);
  responses.resize(sample_count);
  // Row s of the outputs belongs to input row selected[s]. An index listed twice therefore becomes
  // two separate samples.
  for (int s = 0; s < sample_count; ++s) {
    const float* row = rows.ptr<float>(selected[s]);
    const uchar* mask = missing_rows.empty() ? nullptr : missing_rows.ptr<uchar>(selected[s]);
    float* out = samples.ptr<float>(s);
    for (int v = 0; v < var_count; ++v) {
      const float value = row[vars[v]];
      // NaN fails this test too.
      const bool absent =
          (mask != nullptr && mask[vars[v]] != 0) || !(std::fabs(value) < kMissingMagnitude);
      // The 0 is only a placeholder. Code reading `samples` must consult `missing` first, or an
      // absent value looks like a real zero.
      out[v] = absent ? 0.f : value;
      missing.at<uchar>(s, v) = absent ? 1 : 0;
    }
    responses[s] = all_responses.at<float>(selected[s]);
  }
}

// Class priors scaled to sum 1, as doubles.
cv::Mat ScaledPriors(const cv::Mat& given, int classes) {
  // One prior per class index, and so in ascending order of label. The priors {1, 3} become {0.25,
  // 0.75}.
  if (!IsVector(given) || static_cast<int>(given.total()) != classes || given.type() != CV_32FC1) {
    TAVLIX_THROW(RuntimeError, "The priors must be a vector of ", classes,
                 " floats, one per class.");
  }
  cv::Mat priors(1, classes, CV_64F);
  const cv::Mat flat = given.reshape(1, 1);
  double sum = 0;
  for (int k = 0; k < classes; ++k) {
    const double value = flat.at<float>(k);
    // Written as a negation so that NaN is refused along with zero and negative weights.
    if (!(value > 0)) TAVLIX_THROW(RuntimeError, "Every class weight should be positive");
    priors.at<double>(k) = value;
    sum += value;
  }
  if (std::fabs(sum - 1) > FLT_EPSILON) priors /= sum;
  return priors;
}

}  // namespace

// Stores the values as given; limits are checked by CheckedParams when set_data runs.
CvDTreeParams::CvDTreeParams(int max_depth, int min_sample_count, float regression_accuracy,
                             bool use_surrogates, int max_categories, int cv_folds,
                             bool use_1se_rule, bool truncate_pruned_tree, const cv::Mat& priors)
    : max_categories(max_categories),
      max_depth(max_depth),
      min_sample_count(min_sample_count),
      cv_folds(cv_folds),
      use_surrogates(use_surrogates),
      use_1se_rule(use_1se_rule),
      truncate_pruned_tree(truncate_pruned_tree),
      regression_accuracy(regression_accuracy),
      priors(priors) {}

// The steps depend on each other: the copied samples and the missing table must exist before
// DescribeVariables, the class labels must be appended before the offsets are computed, and
// cat_count must be stored before get_num_classes is asked for the size of the priors.
void CvDTreeTrainData::set_data(const cv::Mat& train_data, int tflag, const cv::Mat& responses_in,
                                const cv::Mat& var_idx_in, const cv::Mat& sample_idx_in,
                                const cv::Mat& var_type_in, const cv::Mat& missing_mask,
                                const CvDTreeParams& params_in, bool shared_in) {
  const cv::Mat rows = SampleRows(train_data, tflag);
  const int sample_all = rows.rows;
  const int variables_all = rows.cols;
  const cv::Mat all_responses = ResponseRow(responses_in, sample_all);
  const cv::Mat missing_rows = MissingRows(missing_mask, train_data.size(), tflag);
  params = CheckedParams(params_in);
  const std::vector<int> vars = SelectedIndices(var_idx_in, variables_all, "var_idx", false);
  const std::vector<int> selected = SelectedIndices(sample_idx_in, sample_all, "sample_idx", true);
  const int used = static_cast<int>(vars.size());
  const cv::Mat types = VariableTypes(var_type_in, (var_idx_in.empty() ? variables_all : used) + 1);

  shared = shared_in;
  // The last type byte describes the response. Without types, the response is categorical and
  // every variable is ordered.
  is_classifier = types.empty() || types.at<uchar>(types.cols - 1) != CV_VAR_ORDERED;
  var_all = variables_all;
  var_count = used;
  // Left empty when all variables are used, so an empty var_idx means that positions and original
  // variable numbers agree.
  var_idx = var_count < var_all ? IntRow(vars) : cv::Mat();
  sample_count = static_cast<int>(selected.size());
  CopySelectedSamples(rows, missing_rows, all_responses, selected, vars, samples, missing,
                      responses);

  std::vector<bool> categorical(var_count, false);
  for (int v = 0; v < var_count && !types.empty(); ++v) {
    // Without a variable subset the types are indexed by original variable; with one, by position
    // in the ascending subset. For var_idx {5, 2}, the first type byte describes variable 2.
    categorical[v] = types.at<uchar>(var_idx_in.empty() ? vars[v] : v) != CV_VAR_ORDERED;
  }
  std::vector<int> cat_counts;
  std::vector<int> cat_values;
  DescribeVariables(selected, vars, categorical, cat_counts, cat_values);

  // The sign tells the kinds apart: a categorical variable gets its index among the categorical
  // ones from 0, an ordered one gets -1, -2 and so on. Ordered, categorical, ordered gives {-1, 0,
  // -2}, followed by the two closing entries 1 and 2. An ordered variable of type t has its ranks
  // in sample_ranks[-t - 1].
  std::vector<int> var_types(var_count + 2);
  ord_var_count = 0;
  cat_var_count = 0;
  for (int v = 0; v < var_count; ++v) {
    var_types[v] = categorical[v] ? cat_var_count++ : -(++ord_var_count);
  }
  var_types[var_count] = cat_var_count;
  var_types[var_count + 1] = cat_var_count + 1;
  var_type = IntRow(var_types);

  max_c_count = 1;
  for (const int count : cat_counts) max_c_count = std::max(max_c_count, count);
  // Must precede the offsets below, because it appends the classes to both lists. They land at
  // index cat_var_count, right after the categorical variables.
  if (is_classifier) NumberClasses(selected, cat_counts, cat_values);
  // Each variable's categories form one slice of cat_map: counts {3, 2} give offsets {0, 3}.
  // Regression on ordered variables alone has no lists and skips this.
  if (!cat_counts.empty()) {
    std::vector<int> offsets(cat_counts.size());
    for (std::size_t i = 1; i < offsets.size(); ++i)
      offsets[i] = offsets[i - 1] + cat_counts[i - 1];
    cat_count = IntRow(cat_counts);
    cat_ofs = IntRow(offsets);
    cat_map = IntRow(cat_values);
  }
  // Given priors replace the ones of 1.0 that NumberClasses set; regression ignores them.
  has_priors = is_classifier && !params.priors.empty();
  if (has_priors) priors = ScaledPriors(params.priors, get_num_classes());
  // Drops the reference to the caller's matrix; has_priors and `priors` carry what is needed from
  // here on.
  params.priors.release();
}

// Handles one variable at a time, appending to sample_ranks for an ordered one and to cat_counts
// and cat_values for a categorical one. Those appends follow variable order, which is what the
// numbering in var_type relies on.
void CvDTreeTrainData::DescribeVariables(const std::vector<int>& selected,
                                         const std::vector<int>& vars,
                                         const std::vector<bool>& categorical,
                                         std::vector<int>& cat_counts,
                                         std::vector<int>& cat_values) {
  // The code -1 stays for missing values and for the whole column of an ordered variable.
  codes = cv::Mat(sample_count, var_count, CV_32S, cv::Scalar(-1));
  sample_ranks.clear();
  for (int v = 0; v < var_count; ++v) {
    if (!categorical[v]) {
      // Missing values sort last.
      std::vector<float> keys(sample_count);
      // Present values are strictly below kMissingMagnitude in size, so this key places the
      // missing ones after all of them.
      for (int s = 0; s < sample_count; ++s) {
        keys[s] = missing.at<uchar>(s, v) != 0 ? kMissingMagnitude : samples.at<float>(s, v);
      }
      std::vector<int> order(sample_count);
      for (int s = 0; s < sample_count; ++s) order[s] = s;
      OpenCVSort(order.data(), sample_count, [&](int a, int b) { return keys[a] < keys[b]; });
      std::vector<int>& rank = sample_ranks.emplace_back(sample_count);
      // Inverts the order: `order` lists samples by position, `rank` gives each sample's position.
      // Values 5, 1, 3 give order {1, 2, 0} and rank {2, 0, 1}.
      for (int i = 0; i < sample_count; ++i) rank[order[i]] = i;
      continue;
    }
    std::vector<int> values;
    for (int s = 0; s < sample_count; ++s) {
      if (missing.at<uchar>(s, v) != 0) continue;
      const float value = samples.at<float>(s, v);
      // Rounding a float outside the range of int has no usable result, so large values take
      // category 0 instead. They then differ from it by far more than FLT_EPSILON and are refused
      // by the next test.
      const int category = std::fabs(value) <= static_cast<float>(INT_MAX / 2) ? cvRound(value) : 0;
      if (!(std::fabs(value - static_cast<float>(category)) <= FLT_EPSILON)) {
        TAVLIX_THROW(RuntimeError, selected[s], "-th value of ", vars[v],
                     "-th (categorical) variable is not an integer");
      }
      values.push_back(category);
    }
    // A category's code is its position among the sorted distinct values. Values 7, 3, 7 and a
    // missing one give the categories {3, 7} and the codes 1, 0, 1, -1.
    std::vector<int> distinct = values;
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    for (int s = 0; s < sample_count; ++s) {
      if (missing.at<uchar>(s, v) != 0) continue;
      const int category = cvRound(samples.at<float>(s, v));
      codes.at<int>(s, v) = static_cast<int>(
          std::lower_bound(distinct.begin(), distinct.end(), category) - distinct.begin());
    }
    // A variable whose values are all missing adds a count of 0 and no categories.
    cat_counts.push_back(static_cast<int>(distinct.size()));
    cat_values.insert(cat_values.end(), distinct.begin(), distinct.end());
  }
}

// Gives each distinct label an index in ascending order, so labels -1 and 1 become classes 0 and
// 1. The labels are stored in the same form as a variable's categories, which lets class_label
// look them up in cat_map.
void CvDTreeTrainData::NumberClasses(const std::vector<int>& selected, std::vector<int>& cat_counts,
                                     std::vector<int>& cat_values) {
  std::vector<int> labels(sample_count);
  for (int s = 0; s < sample_count; ++s) {
    const float response = responses[s];
    const int label = cvRound(response);
    if (!(std::fabs(response - static_cast<float>(label)) <= FLT_EPSILON)) {
      TAVLIX_THROW(RuntimeError, selected[s], "-th value of ", var_all,
                   "-th (categorical) variable is not an integer");
    }
    labels[s] = label;
    // Snaps a response within FLT_EPSILON of an integer to that integer, so that it equals its
    // label exactly.
    responses[s] = static_cast<float>(label);
  }
  std::vector<int> classes = labels;
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  class_indices.resize(sample_count);
  for (int s = 0; s < sample_count; ++s) {
    class_indices[s] = static_cast<int>(
        std::lower_bound(classes.begin(), classes.end(), labels[s]) - classes.begin());
  }
  const int k = static_cast<int>(classes.size());
  cat_counts.push_back(k);
  cat_values.insert(cat_values.end(), classes.begin(), classes.end());
  // Equal weights until set_data puts given priors in their place.
  priors = cv::Mat(1, k, CV_64F, cv::Scalar(1.0));
  max_c_count = std::max(max_c_count, k);
}

// The class count is the entry after the categorical variables, present only once set_data has
// stored cat_count; regression gives 0.
int CvDTreeTrainData::get_num_classes() const {
  return is_classifier ? cat_count.at<int>(cat_var_count) : 0;
}

// Maps a value to the code that training gave it, or -1 for an integer it never saw. With
// categories {3, 7}, 7 gives 1, 5 gives -1 and 7.5 throws. Unlike training, this accepts no
// rounding tolerance.
int CvDTreeTrainData::category_code(int ci, float value) const {
  // NaN and values beyond the range of int fail the first test.
  if (!(std::fabs(value) <= static_cast<float>(INT_MAX / 2)) ||
      static_cast<float>(cvRound(value)) != value) {
    CV_Error(cv::Error::StsBadArg, "one of input categorical variable is not an integer");
  }
  const int category = cvRound(value);
  const int* first = cat_map.ptr<int>() + cat_ofs.at<int>(ci);
  const int* last = first + cat_count.at<int>(ci);
  // The binary search relies on each slice of cat_map being ascending, as DescribeVariables leaves
  // it.
  const int* found = std::lower_bound(first, last, category);
  return found != last && *found == category ? static_cast<int>(found - first) : -1;
}

// The inverse of class_indices, for classifiers only: k must lie in 0 to get_num_classes() - 1, as
// nothing is checked here.
int CvDTreeTrainData::class_label(int k) const {
  return cat_map.at<int>(cat_ofs.at<int>(cat_var_count) + k);
}

// Clears what grows with the number of samples. The variable types, category tables, priors and
// parameters stay.
void CvDTreeTrainData::free_train_data() {
  sample_count = 0;
  samples.release();
  missing.release();
  codes.release();
  responses.clear();
  class_indices.clear();
  sample_ranks.clear();
}

}  // namespace tavlix
