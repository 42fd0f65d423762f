#include "ml/rtrees_data.h"

#include <algorithm>
#include <cfloat>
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
    for (int i = 0; i < size; ++i) {
      if (flat.at<uchar>(i) != 0) selected.push_back(i);
    }
  } else if (flat.type() == CV_32SC1) {
    selected.assign(flat.ptr<int>(), flat.ptr<int>() + flat.cols);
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
  if (selected.empty()) TAVLIX_THROW(RuntimeError, "The ", what, " selects nothing.");
  return selected;
}

// OpenCV's checks and normalisation of the tree parameters, with what the engine's trees do not
// support refused.
CvDTreeParams CheckedParams(const CvDTreeParams& given) {
  CvDTreeParams params = given;
  if (params.max_categories < 2) {
    TAVLIX_THROW(ConfigurationError, "params.max_categories should be >= 2");
  }
  params.max_categories = std::min(params.max_categories, kMaxCategoriesCap);
  if (params.max_depth < 0) TAVLIX_THROW(ConfigurationError, "params.max_depth should be positive");
  params.max_depth = std::min(params.max_depth, kMaxDepthCap);
  params.min_sample_count = std::max(params.min_sample_count, 1);
  if (params.cv_folds < 0) {
    TAVLIX_THROW(ConfigurationError,
                 "params.cv_folds should be =0 (the tree is not pruned) or n>0 (tree is pruned "
                 "using n-fold cross-validation)");
  }
  if (params.cv_folds == 1) params.cv_folds = 0;
  if (params.regression_accuracy < 0) {
    TAVLIX_THROW(ConfigurationError, "params.regression_accuracy should be >= 0");
  }
  if (params.cv_folds > 1) {
    TAVLIX_THROW(NotImplementedError,
                 "Random forest training does not support pruning (cv_folds > 1).");
  }
  if (params.use_surrogates) {
    TAVLIX_THROW(NotImplementedError, "Random forest training does not support surrogate splits.");
  }
  if (!params.priors.empty()) {
    TAVLIX_THROW(NotImplementedError, "Random forest training does not support class priors.");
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

// The variable types as a row of variables_all + 1 bytes, or empty when none are given.
cv::Mat VariableTypes(const cv::Mat& var_type, int variables_all) {
  if (var_type.empty()) return {};
  if (!IsVector(var_type) || var_type.depth() > CV_8S || var_type.channels() != 1 ||
      static_cast<int>(var_type.total()) != variables_all + 1) {
    TAVLIX_THROW(RuntimeError, "The variable types must be an 8-bit vector of ", variables_all + 1,
                 " entries (the variables, then the response).");
  }
  return var_type.reshape(1, 1).clone();
}

void RequireNoMissingMask(const cv::Mat& missing_mask, const cv::Size& data_size) {
  if (missing_mask.empty()) return;
  if (missing_mask.size() != data_size || missing_mask.depth() > CV_8S ||
      missing_mask.channels() != 1) {
    TAVLIX_THROW(RuntimeError,
                 "The missing mask must be an 8-bit matrix of the training data's size.");
  }
  if (cv::countNonZero(missing_mask) != 0) {
    TAVLIX_THROW(NotImplementedError, "Random forest training does not support missing values.");
  }
}

void RequireOrderedVariables(const cv::Mat& types, const std::vector<int>& vars) {
  if (types.empty()) return;
  for (const int vi : vars) {
    if (types.at<uchar>(vi) != CV_VAR_ORDERED) {
      TAVLIX_THROW(NotImplementedError,
                   "Random forest training does not support categorical variables: variable ", vi,
                   " is categorical.");
    }
  }
}

// The used variables of the selected samples, and their responses.
void CopySelectedSamples(const cv::Mat& rows, const cv::Mat& all_responses,
                         const std::vector<int>& selected, const std::vector<int>& vars,
                         cv::Mat& samples, std::vector<float>& responses) {
  const int sample_count = static_cast<int>(selected.size());
  const int var_count = static_cast<int>(vars.size());
  samples.create(sample_count, var_count, CV_32F);
  responses.resize(sample_count);
  for (int s = 0; s < sample_count; ++s) {
    const float* row = rows.ptr<float>(selected[s]);
    float* out = samples.ptr<float>(s);
    for (int v = 0; v < var_count; ++v) {
      const float value = row[vars[v]];
      // NaN fails this test too.
      if (!(std::fabs(value) < kMissingMagnitude)) {
        TAVLIX_THROW(NotImplementedError,
                     "Random forest training does not support missing values: sample ", selected[s],
                     " has ", value, " for variable ", vars[v], ".");
      }
      out[v] = value;
    }
    responses[s] = all_responses.at<float>(selected[s]);
  }
}

}  // namespace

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

void CvDTreeTrainData::set_data(const cv::Mat& train_data, int tflag, const cv::Mat& responses_in,
                                const cv::Mat& var_idx_in, const cv::Mat& sample_idx_in,
                                const cv::Mat& var_type_in, const cv::Mat& missing_mask,
                                const CvDTreeParams& params_in, bool shared_in) {
  const cv::Mat rows = SampleRows(train_data, tflag);
  const int sample_all = rows.rows;
  const int variables_all = rows.cols;
  const cv::Mat all_responses = ResponseRow(responses_in, sample_all);
  const cv::Mat types = VariableTypes(var_type_in, variables_all);
  RequireNoMissingMask(missing_mask, train_data.size());
  params = CheckedParams(params_in);
  const std::vector<int> vars = SelectedIndices(var_idx_in, variables_all, "var_idx", false);
  const std::vector<int> selected = SelectedIndices(sample_idx_in, sample_all, "sample_idx", true);
  RequireOrderedVariables(types, vars);

  shared = shared_in;
  is_classifier = types.empty() || types.at<uchar>(variables_all) != CV_VAR_ORDERED;
  var_all = variables_all;
  var_count = static_cast<int>(vars.size());
  ord_var_count = var_count;
  cat_var_count = 0;
  var_idx = var_count < var_all ? IntRow(vars) : cv::Mat();
  sample_count = static_cast<int>(selected.size());
  CopySelectedSamples(rows, all_responses, selected, vars, samples, responses);

  std::vector<int> var_types(var_count + 2);
  for (int v = 0; v < var_count; ++v) var_types[v] = -(v + 1);
  var_types[var_count] = cat_var_count;
  var_types[var_count + 1] = cat_var_count + 1;
  var_type = IntRow(var_types);

  max_c_count = 1;
  if (is_classifier) NumberClasses(selected);
}

void CvDTreeTrainData::NumberClasses(const std::vector<int>& selected) {
  std::vector<int> labels(sample_count);
  for (int s = 0; s < sample_count; ++s) {
    const float response = responses[s];
    const int label = cvRound(response);
    if (!(std::fabs(response - static_cast<float>(label)) <= FLT_EPSILON)) {
      TAVLIX_THROW(RuntimeError, selected[s], "-th value of ", var_all,
                   "-th (categorical) variable is not an integer");
    }
    labels[s] = label;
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
  cat_map = IntRow(classes);
  cat_count = IntRow({k});
  cat_ofs = IntRow({0});
  priors = cv::Mat(1, k, CV_64F, cv::Scalar(1.0));
  max_c_count = std::max(max_c_count, k);
}

int CvDTreeTrainData::get_num_classes() const {
  return is_classifier ? cat_count.at<int>(cat_var_count) : 0;
}

int CvDTreeTrainData::class_label(int k) const {
  return cat_map.at<int>(cat_ofs.at<int>(cat_var_count) + k);
}

void CvDTreeTrainData::free_train_data() {
  sample_count = 0;
  samples.release();
  responses.clear();
  class_indices.clear();
}

}  // namespace tavlix
