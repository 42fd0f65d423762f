#include "ml/rtrees.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <utility>

#include "utils/errors.h"

namespace tavlix {
namespace {

// The variable descriptions of OpenCV's file-storage form of a forest.
void WriteTrainParams(cv::FileStorage& fs, const CvDTreeTrainData& data) {
  fs << "is_classifier" << (data.is_classifier ? 1 : 0) << "var_all" << data.var_all << "var_count"
     << data.var_count << "ord_var_count" << data.ord_var_count << "cat_var_count"
     << data.cat_var_count;
  fs << "training_params"
     << "{";
  fs << "use_surrogates" << (data.params.use_surrogates ? 1 : 0);
  if (data.is_classifier) {
    fs << "max_categories" << data.params.max_categories;
  } else {
    fs << "regression_accuracy" << static_cast<double>(data.params.regression_accuracy);
  }
  fs << "max_depth" << data.params.max_depth << "min_sample_count" << data.params.min_sample_count
     << "cross_validation_folds" << data.params.cv_folds;
  if (data.params.cv_folds > 1) {
    fs << "use_1se_rule" << (data.params.use_1se_rule ? 1 : 0) << "truncate_pruned_tree"
       << (data.params.truncate_pruned_tree ? 1 : 0);
  }
  if (!data.priors.empty()) fs << "priors" << data.priors;
  fs << "}";
  if (!data.var_idx.empty()) fs << "var_idx" << data.var_idx;
  fs << "var_type"
     << "[:";
  for (int vi = 0; vi < data.var_count; ++vi) fs << (data.get_var_type(vi) >= 0 ? 1 : 0);
  fs << "]";
  if (!data.cat_count.empty() && (data.cat_var_count > 0 || data.is_classifier)) {
    fs << "cat_count" << data.cat_count << "cat_map" << data.cat_map;
  }
}

// The samples of a training-data set as rows, whatever its layout.
cv::Mat AsRows(const cv::ml::TrainData& data, const cv::Mat& m) {
  return data.getLayout() == cv::ml::ROW_SAMPLE || m.empty() ? m : cv::Mat(m.t());
}

}  // namespace

CvRTParams::CvRTParams() : CvDTreeParams(5, 10, 0, false, 10, 0, false, false, cv::Mat()) {
  term_crit.type = CvTermCriteria::ITER | CvTermCriteria::EPS;
  term_crit.max_iter = 50;
  term_crit.epsilon = 0.1;
}

CvRTParams::CvRTParams(int max_depth, int min_sample_count, float regression_accuracy,
                       bool use_surrogates, int max_categories, const cv::Mat& priors,
                       bool calc_var_importance, int nactive_vars,
                       int max_num_of_trees_in_the_forest, float forest_accuracy, int termcrit_type)
    : CvDTreeParams(max_depth, min_sample_count, regression_accuracy, use_surrogates,
                    max_categories, 0, false, false, priors),
      calc_var_importance(calc_var_importance),
      nactive_vars(nactive_vars) {
  term_crit.type = termcrit_type;
  term_crit.max_iter = max_num_of_trees_in_the_forest;
  term_crit.epsilon = forest_accuracy;
}

QmRTrees::QmRTrees() : rng(&cv::theRNG()) {}

QmRTrees::~QmRTrees() { QmRTrees::clear(); }

void QmRTrees::clear() {
  trees.clear();
  data.reset();
  var_importance.release();
  active_var_mask.release();
  ntrees = 0;
  nclasses = 0;
  nsamples = 0;
  oob_error = 0;
}

bool QmRTrees::train(const cv::Mat& train_data, int tflag, const cv::Mat& responses,
                     const cv::Mat& var_idx, const cv::Mat& sample_idx, const cv::Mat& var_type,
                     const cv::Mat& missing_mask, CvRTParams params) {
  clear();
  // The generator of the thread that trains: OpenCV's generator is one per thread.
  rng = &cv::theRNG();
  if (params.term_crit.max_iter < 1) {
    TAVLIX_THROW(ConfigurationError, "A forest needs at least one tree; term_crit.max_iter is ",
                 params.term_crit.max_iter, ".");
  }
  const CvDTreeParams tree_params(
      params.max_depth, params.min_sample_count, params.regression_accuracy, params.use_surrogates,
      params.max_categories, params.cv_folds, params.use_1se_rule, false, params.priors);
  auto new_data = std::make_unique<CvDTreeTrainData>();
  new_data->set_data(train_data, tflag, responses, var_idx, sample_idx, var_type, missing_mask,
                     tree_params, true);
  data = std::move(new_data);

  const int var_count = data->var_count;
  if (params.nactive_vars > var_count) {
    params.nactive_vars = var_count;
  } else if (params.nactive_vars == 0) {
    params.nactive_vars = static_cast<int>(std::sqrt(static_cast<double>(var_count)));
  } else if (params.nactive_vars < 0) {
    CV_Error(cv::Error::StsBadArg, "<nactive_vars> must be non-negative");
  }
  // The first nactive_vars variables are active; every node shuffles the mask before it searches.
  active_var_mask = cv::Mat::zeros(1, var_count, CV_8U);
  active_var_mask.colRange(0, params.nactive_vars).setTo(1);
  if (params.calc_var_importance) var_importance = cv::Mat::zeros(1, var_count, CV_32F);
  return grow_forest(params.term_crit);
}

bool QmRTrees::train(const cv::ml::TrainData& train_data, CvRTParams params) {
  const int tflag = train_data.getLayout() == cv::ml::ROW_SAMPLE ? CV_ROW_SAMPLE : CV_COL_SAMPLE;
  return train(train_data.getSamples(), tflag, train_data.getResponses(), train_data.getVarIdx(),
               train_data.getTrainSampleIdx(), train_data.getVarType(), train_data.getMissing(),
               std::move(params));
}

bool QmRTrees::grow_forest(const CvTermCriteria& term_crit) {
  const int max_ntrees = term_crit.max_iter;
  const double max_oob_err = term_crit.epsilon;
  const int dims = data->var_count;
  nsamples = data->sample_count;
  nclasses = data->get_num_classes();
  const bool is_oob_or_vimportance =
      (max_oob_err > 0 && term_crit.type != CvTermCriteria::ITER) || !var_importance.empty();

  const cv::Mat& samples = data->samples;
  const std::vector<float>& true_resp = data->responses;
  cv::Mat oob_sample_votes;                // classification: votes per sample and class
  std::vector<float> oob_predictions_sum;  // regression: summed predictions per sample
  std::vector<float> oob_num_of_predictions;
  float maximal_response = 0;
  if (is_oob_or_vimportance) {
    if (data->is_classifier) {
      oob_sample_votes = cv::Mat::zeros(nsamples, nclasses, CV_32SC1);
    } else {
      oob_predictions_sum.assign(nsamples, 0.f);
      oob_num_of_predictions.assign(nsamples, 0.f);
    }
    const auto [min_it, max_it] = std::minmax_element(true_resp.begin(), true_resp.end());
    maximal_response = std::max(std::fabs(*min_it), std::fabs(*max_it));
  }

  std::vector<int> sample_idx_for_tree(nsamples);
  std::vector<uchar> in_bag(nsamples);
  trees.reserve(std::min(max_ntrees, 1024));
  ntrees = 0;
  while (ntrees < max_ntrees) {
    std::fill(in_bag.begin(), in_bag.end(), 0);
    for (int i = 0; i < nsamples; ++i) {
      const int idx = static_cast<int>(rng->next() % static_cast<unsigned>(nsamples));
      sample_idx_for_tree[i] = idx;
      in_bag[idx] = 0xFF;
    }
    trees.push_back(std::make_unique<QmForestTree>());
    QmForestTree& tree = *trees.back();
    tree.train(data.get(), sample_idx_for_tree, this);

    if (is_oob_or_vimportance) {
      // The out-of-bag error of the forest so far, over this tree's out-of-bag samples.
      int oob_samples_count = 0;
      double ncorrect_responses = 0;  // this tree alone, for the importances
      oob_error = 0;
      for (int i = 0; i < nsamples; ++i) {
        if (in_bag[i] != 0) continue;
        const CvDTreeNode* predicted = tree.predict(samples.row(i), cv::Mat(), true);
        if (!data->is_classifier) {
          oob_predictions_sum[i] += static_cast<float>(predicted->value);
          oob_num_of_predictions[i] += 1;
          // The running average is a float; its error is taken in double.
          const double avg_resp =
              static_cast<double>(oob_predictions_sum[i] / oob_num_of_predictions[i]) -
              true_resp[i];
          oob_error += avg_resp * avg_resp;
          const double resp =
              maximal_response > 0 ? (predicted->value - true_resp[i]) / maximal_response : 0;
          ncorrect_responses += std::exp(-resp * resp);
        } else {
          int* votes = oob_sample_votes.ptr<int>(i);
          ++votes[predicted->class_idx];
          const int leading = static_cast<int>(std::max_element(votes, votes + nclasses) - votes);
          const double prdct_resp = data->class_label(leading);
          oob_error += std::fabs(prdct_resp - true_resp[i]) < FLT_EPSILON ? 0 : 1;
          ncorrect_responses += cvRound(predicted->value - true_resp[i]) == 0;
        }
        ++oob_samples_count;
      }
      if (oob_samples_count > 0) oob_error /= static_cast<double>(oob_samples_count);

      if (!var_importance.empty() && oob_samples_count > 0) {
        // Each variable's importance grows by the correct out-of-bag answers that permuting it
        // among the samples costs. The previous variable is put back before the next one is
        // permuted (OpenCV left the first variable permuted for all the others).
        cv::Mat permuted = samples.clone();
        for (int m = 0; m < dims; ++m) {
          double ncorrect_responses_permuted = 0;
          for (int i = 0; i < nsamples; ++i) {
            if (in_bag[i] != 0) continue;
            const int i1 = static_cast<int>(rng->next() % static_cast<unsigned>(nsamples));
            const int i2 = static_cast<int>(rng->next() % static_cast<unsigned>(nsamples));
            std::swap(permuted.at<float>(i1, m), permuted.at<float>(i2, m));
            if (m > 0) permuted.at<float>(i, m - 1) = samples.at<float>(i, m - 1);
          }
          for (int i = 0; i < nsamples; ++i) {
            if (in_bag[i] != 0) continue;
            const double predct_resp = tree.predict(permuted.row(i), cv::Mat(), true)->value;
            if (data->is_classifier) {
              ncorrect_responses_permuted += cvRound(true_resp[i] - predct_resp) == 0;
            } else {
              const double resp =
                  maximal_response > 0 ? (true_resp[i] - predct_resp) / maximal_response : 0;
              ncorrect_responses_permuted += std::exp(-resp * resp);
            }
          }
          var_importance.at<float>(m) +=
              static_cast<float>(ncorrect_responses - ncorrect_responses_permuted);
        }
      }
    }
    ++ntrees;
    if (term_crit.type != CvTermCriteria::ITER && oob_error < max_oob_err) break;
  }

  if (!var_importance.empty()) {
    cv::max(var_importance, 0, var_importance);
    cv::normalize(var_importance, var_importance, 1., 0, cv::NORM_L1);
  }
  return true;
}

QmForestTree* QmRTrees::get_tree(int i) const {
  return i >= 0 && i < ntrees ? trees[i].get() : nullptr;
}

void QmRTrees::check_trained() const {
  if (ntrees < 1) CV_Error(cv::Error::StsError, "The forest has not been trained yet");
}

float QmRTrees::predict(const cv::Mat& sample, const cv::Mat& missing) const {
  return predict_row(sample, missing, false);
}

float QmRTrees::predict_row(const cv::Mat& sample, const cv::Mat& missing,
                            bool preprocessed_input) const {
  check_trained();
  double result = -1;
  if (nclasses > 0) {
    cv::AutoBuffer<int, STACK_VOTE_CLASSES> votes(nclasses);
    std::fill(votes.data(), votes.data() + nclasses, 0);
    int max_nvotes = 0;
    for (int k = 0; k < ntrees; ++k) {
      const CvDTreeNode* predicted = trees[k]->predict(sample, missing, preprocessed_input);
      const int class_idx = predicted->class_idx;
      CV_Assert(0 <= class_idx && class_idx < nclasses);
      const int nvotes = ++votes[class_idx];
      if (nvotes > max_nvotes) {
        max_nvotes = nvotes;
        result = predicted->value;
      }
    }
  } else {
    result = 0;
    for (int k = 0; k < ntrees; ++k) {
      result += trees[k]->predict(sample, missing, preprocessed_input)->value;
    }
    result /= static_cast<double>(ntrees);
  }
  return static_cast<float>(result);
}

float QmRTrees::predict_prob(const cv::Mat& sample, const cv::Mat& missing) const {
  if (nclasses != 2) {
    CV_Error(cv::Error::StsBadArg,
             "This function works for binary classification problems only...");
  }
  int votes[2] = {0, 0};
  for (int k = 0; k < ntrees; ++k) {
    const int class_idx = trees[k]->predict(sample, missing)->class_idx;
    CV_Assert(0 <= class_idx && class_idx < nclasses);
    ++votes[class_idx];
  }
  return static_cast<float>(votes[1]) / ntrees;
}

float QmRTrees::get_proximity(const cv::Mat& sample1, const cv::Mat& sample2,
                              const cv::Mat& missing1, const cv::Mat& missing2) const {
  check_trained();
  float result = 0;
  for (int k = 0; k < ntrees; ++k) {
    result += trees[k]->predict(sample1, missing1) == trees[k]->predict(sample2, missing2) ? 1 : 0;
  }
  return result / static_cast<float>(ntrees);
}

float QmRTrees::calc_error(const cv::ml::TrainData& test_data, int type,
                           std::vector<float>* resp) const {
  const cv::Mat values = AsRows(test_data, test_data.getSamples());
  const cv::Mat missing = AsRows(test_data, test_data.getMissing());
  cv::Mat responses;
  test_data.getResponses().reshape(1, 1).convertTo(responses, CV_32F);
  const cv::Mat sample_idx =
      type == CV_TEST_ERROR ? test_data.getTestSampleIdx() : test_data.getTrainSampleIdx();
  const bool is_classifier = test_data.getResponseType() == cv::ml::VAR_CATEGORICAL;
  int sample_count = static_cast<int>(sample_idx.total());
  if (type == CV_TRAIN_ERROR && sample_count == 0) sample_count = values.rows;
  const int* sidx = sample_idx.empty() ? nullptr : sample_idx.ptr<int>();
  if (resp != nullptr && sample_count > 0) resp->resize(sample_count);

  float err = 0;
  for (int i = 0; i < sample_count; ++i) {
    const int si = sidx != nullptr ? sidx[i] : i;
    const float r = predict(values.row(si), missing.empty() ? cv::Mat() : missing.row(si));
    if (resp != nullptr) (*resp)[i] = r;
    if (is_classifier) {
      err += std::fabs(static_cast<double>(r) - responses.at<float>(si)) <= FLT_EPSILON ? 0 : 1;
    } else {
      const float d = r - responses.at<float>(si);
      err += d * d;
    }
  }
  if (sample_count == 0) return -FLT_MAX;
  return is_classifier ? err / static_cast<float>(sample_count) * 100 : err / sample_count;
}

float QmRTrees::get_train_error() const {
  if (data == nullptr || data->sample_count == 0) {
    TAVLIX_THROW(RuntimeError, "The forest keeps no training samples to measure its error on.");
  }
  if (!data->is_classifier) {
    CV_Error(cv::Error::StsBadArg, "This method is not supported for regression problems");
  }
  int err_count = 0;
  for (int si = 0; si < data->sample_count; ++si) {
    const float predicted = predict_row(data->samples.row(si), cv::Mat(), true);
    if (std::fabs(predicted - data->responses[si]) > FLT_EPSILON) ++err_count;
  }
  return static_cast<float>(err_count) / static_cast<float>(data->sample_count);
}

void QmRTrees::write(cv::FileStorage& fs, const std::string& name) const {
  if (ntrees < 1 || trees.empty() || nsamples < 1) {
    CV_Error(cv::Error::StsBadArg, "Invalid CvRTrees object");
  }
  fs.startWriteStruct(name, cv::FileNode::MAP, getName());
  fs << "nclasses" << nclasses << "nsamples" << nsamples << "nactive_vars"
     << static_cast<int>(cv::sum(active_var_mask)[0]) << "oob_error" << oob_error;
  if (!var_importance.empty()) fs << "var_importance" << var_importance;
  fs << "ntrees" << ntrees;
  WriteTrainParams(fs, *data);
  fs << "trees"
     << "[";
  for (const auto& tree : trees) {
    fs << "{";
    tree->write(fs);
    fs << "}";
  }
  fs << "]";
  fs.endWriteStruct();
}

void QmRTrees::read(const cv::FileNode& /*node*/) {}

void QmRTrees::save(const std::string& filename, const char* name) const {
  cv::FileStorage fs(filename, cv::FileStorage::WRITE);
  if (!fs.isOpened()) {
    CV_Error(cv::Error::StsError,
             "Could not open the file storage. Check the path and permissions");
  }
  write(fs, name != nullptr ? name : DEFAULT_MODEL_NAME);
}

void QmRTrees::load(const std::string& filename, const char* name) {
  cv::FileStorage fs(filename, cv::FileStorage::READ);
  if (!fs.isOpened()) return;
  read(name != nullptr ? fs[name] : fs.getFirstTopLevelNode());
}

}  // namespace tavlix
