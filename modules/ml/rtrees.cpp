/*
 * Grows a random forest for classification or regression, then predicts with it, measures its
 * error and writes it to file storage. train empties the object, prepares the samples in `data`,
 * sets up the mask of active variables and hands over to grow_forest, which draws a bootstrap
 * sample for each tree and, when asked, keeps an out-of-bag tally and permutation importances.
 * Predictions walk the first `ntrees` trees and combine their leaves by vote or by mean. Folds,
 * bootstraps and permutations draw from the same generator, so changing the order of these steps
 * changes the forest for a given seed.
 */
#include "ml/rtrees.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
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
  // The reader of the file finds one of two keys here, depending on the kind of forest.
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
  // A type of 0 or more marks a categorical variable and is written as 1; a negative one marks an
  // ordered variable and is written as 0.
  for (int vi = 0; vi < data.var_count; ++vi) fs << (data.get_var_type(vi) >= 0 ? 1 : 0);
  fs << "]";
  if (!data.cat_count.empty() && (data.cat_var_count > 0 || data.is_classifier)) {
    fs << "cat_count" << data.cat_count << "cat_map" << data.cat_map;
  }
}

// The samples of a training-data set as rows, whatever its layout.
cv::Mat AsRows(const cv::ml::TrainData& data, const cv::Mat& m) {
  // An empty matrix is handed back as it is, so callers can still use empty() to tell that there
  // is no missing mask.
  return data.getLayout() == cv::ml::ROW_SAMPLE || m.empty() ? m : cv::Mat(m.t());
}

// One tree's bootstrap sample: `indices` receives nsamples draws with replacement and `in_bag`
// marks the samples drawn.
void DrawBootstrap(cv::RNG& rng, std::vector<int>& indices, std::vector<uchar>& in_bag) {
  const auto n = static_cast<unsigned>(indices.size());
  // The marks are cleared because the same vector serves every tree. With 4 samples, the draws 2,
  // 0, 2, 3 leave sample 1 out of the bag.
  std::fill(in_bag.begin(), in_bag.end(), 0);
  for (int& index : indices) {
    index = static_cast<int>(rng.next() % n);
    in_bag[index] = 0xFF;
  }
}

// What the forest grown so far answers for each training sample, over the trees that left the
// sample out of their bag: the votes per class of a classifier, the running sum of a regression.
class OutOfBagTally {
 public:
  struct TreeAnswers {
    int count = 0;            // out-of-bag samples of the tree
    double correct = 0;       // the tree's own correct answers among them, for the importances
    double forest_error = 0;  // the forest's out-of-bag error over them
  };

  explicit OutOfBagTally(const CvDTreeTrainData& data) : data_(data) {
    if (data.is_classifier) {
      votes_ = cv::Mat::zeros(data.sample_count, data.get_num_classes(), CV_32SC1);
    } else {
      sums_.assign(data.sample_count, 0.f);
      counts_.assign(data.sample_count, 0.f);
    }
    // Needs at least one response, as both iterators are dereferenced. Responses from -8 to 5 give
    // a largest magnitude of 8.
    const auto [min_it, max_it] = std::minmax_element(data.responses.begin(), data.responses.end());
    maximal_response_ = std::max(std::fabs(*min_it), std::fabs(*max_it));
  }

  // Adds `tree`'s answers for the samples outside its bag.
  TreeAnswers Add(const QmForestTree& tree, const std::vector<uchar>& in_bag) {
    TreeAnswers answers;
    const std::vector<float>& true_resp = data_.responses;
    for (int i = 0; i < data_.sample_count; ++i) {
      if (in_bag[i] != 0) continue;
      // The samples kept in the training data are already prepared, which the last argument tells
      // the tree.
      const CvDTreeNode* predicted = tree.predict(data_.samples.row(i), data_.missing.row(i), true);
      if (!data_.is_classifier) {
        sums_[i] += static_cast<float>(predicted->value);
        counts_[i] += 1;
        // The running average is a float; its error is taken in double.
        const double avg_resp = static_cast<double>(sums_[i] / counts_[i]) - true_resp[i];
        answers.forest_error += avg_resp * avg_resp;
        // The credit is for this tree's own answer, whereas the error above is that of the
        // forest's average. Permutation importances compare a tree with itself, so the two must
        // not be mixed.
        answers.correct += Closeness(predicted->value - true_resp[i]);
      } else {
        int* votes = votes_.ptr<int>(i);
        ++votes[predicted->class_idx];
        const int classes = votes_.cols;
        // max_element returns the first maximum, so a tie goes to the lowest class index: votes 2,
        // 2, 1 elect class 0.
        const int leading = static_cast<int>(std::max_element(votes, votes + classes) - votes);
        const double prdct_resp = data_.class_label(leading);
        answers.forest_error += std::fabs(prdct_resp - true_resp[i]) < FLT_EPSILON ? 0 : 1;
        answers.correct += cvRound(predicted->value - true_resp[i]) == 0;
        // The votes are compared with the true labels (OpenCV read them from the first
        // categorical variable's categories when there was one).
      }
      ++answers.count;
    }
    // The mean is over this tree's out-of-bag samples, not over all samples that some tree has
    // left out.
    if (answers.count > 0) answers.forest_error /= static_cast<double>(answers.count);
    return answers;
  }

  // A regression answer's credit: 1 when exact, falling with the error relative to the largest
  // response.
  double Closeness(double error) const {
    // With a largest response of 10, an error of 5 earns exp(-0.25), about 0.78. When every
    // response is 0 the ratio is taken as 0, which avoids the division and gives full credit.
    const double resp = maximal_response_ > 0 ? error / maximal_response_ : 0;
    return std::exp(-resp * resp);
  }

  const CvDTreeTrainData& data() const { return data_; }

 private:
  // Held by reference, so the training data must outlive the tally; grow_forest keeps the tally as
  // a local for that reason.
  const CvDTreeTrainData& data_;
  cv::Mat votes_;            // classification: votes per sample and class
  std::vector<float> sums_;  // regression: summed predictions per sample
  std::vector<float> counts_;
  float maximal_response_ = 0;
};

// Each variable's importance grows by the correct out-of-bag answers of `tree` that permuting the
// variable among the samples costs. The previous variable is put back before the next one is
// permuted (OpenCV left the first variable permuted for all the others).
void AddPermutationImportances(const QmForestTree& tree, const OutOfBagTally& oob,
                               const std::vector<uchar>& in_bag, double ncorrect_responses,
                               cv::RNG& rng, cv::Mat& var_importance) {
  const CvDTreeTrainData& data = oob.data();
  const cv::Mat& samples = data.samples;
  const std::vector<float>& true_resp = data.responses;
  const int nsamples = data.sample_count;
  // The shuffling works on a copy, as the later trees still train on the original samples.
  cv::Mat permuted = samples.clone();
  for (int m = 0; m < data.var_count; ++m) {
    double ncorrect_responses_permuted = 0;
    for (int i = 0; i < nsamples; ++i) {
      if (in_bag[i] != 0) continue;
      // One swap is made per out-of-bag sample, but the two rows are drawn from all samples, so
      // values from inside the bag can move in as well.
      const int i1 = static_cast<int>(rng.next() % static_cast<unsigned>(nsamples));
      const int i2 = static_cast<int>(rng.next() % static_cast<unsigned>(nsamples));
      std::swap(permuted.at<float>(i1, m), permuted.at<float>(i2, m));
      // Only the out-of-bag rows get their old value back. The others stay shuffled in that
      // column, which does no harm because the loop below predicts out-of-bag rows only.
      if (m > 0) permuted.at<float>(i, m - 1) = samples.at<float>(i, m - 1);
    }
    for (int i = 0; i < nsamples; ++i) {
      if (in_bag[i] != 0) continue;
      const double predct_resp = tree.predict(permuted.row(i), data.missing.row(i), true)->value;
      if (data.is_classifier) {
        ncorrect_responses_permuted += cvRound(true_resp[i] - predct_resp) == 0;
      } else {
        ncorrect_responses_permuted += oob.Closeness(true_resp[i] - predct_resp);
      }
    }
    // If 40 answers were correct before and 31 after the shuffle, the variable gains 9. A lucky
    // shuffle can make the difference negative; grow_forest deals with that once all trees are
    // done.
    var_importance.at<float>(m) +=
        static_cast<float>(ncorrect_responses - ncorrect_responses_permuted);
  }
}

}  // namespace

// The defaults allow trees of depth 5 and up to 50 of them, and stop earlier once the out-of-bag
// error falls below 0.1.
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
  // With a type of plain ITER the accuracy is ignored and the full number of trees is grown. That
  // number must be at least 1 or train refuses it.
  term_crit.type = termcrit_type;
  term_crit.max_iter = max_num_of_trees_in_the_forest;
  term_crit.epsilon = forest_accuracy;
}

QmRTrees::QmRTrees() : rng(&cv::theRNG()) {}

// The qualified name states which clear runs, since a virtual call in a destructor does not reach
// a derived class.
QmRTrees::~QmRTrees() { QmRTrees::clear(); }

void QmRTrees::clear() {
  // The trees were trained through a raw pointer to `data`, so they are released before it.
  trees.clear();
  data.reset();
  folds.clear();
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
  // `ntrees` is 0 from here until grow_forest adds a tree, so a failure during the setup leaves a
  // forest that check_trained rejects.
  clear();
  // The generator of the thread that trains: OpenCV's generator is one per thread.
  rng = &cv::theRNG();
  if (params.term_crit.max_iter < 1) {
    TAVLIX_THROW(ConfigurationError, "A forest needs at least one tree; term_crit.max_iter is ",
                 params.term_crit.max_iter, ".");
  }
  // The second flag in a row is fixed at false, so a request for truncate_pruned_tree in `params`
  // has no effect on the trees.
  const CvDTreeParams tree_params(
      params.max_depth, params.min_sample_count, params.regression_accuracy, params.use_surrogates,
      params.max_categories, params.cv_folds, params.use_1se_rule, false, params.priors);
  // Filled through a local pointer, so `data` stays null if set_data throws.
  auto new_data = std::make_unique<CvDTreeTrainData>();
  new_data->set_data(train_data, tflag, responses, var_idx, sample_idx, var_type, missing_mask,
                     tree_params, true);
  data = std::move(new_data);
  // The folds are the data's, drawn before any tree grows.
  if (data->params.cv_folds > 0) {
    folds = QmDTree::draw_folds(*rng, data->sample_count, data->params.cv_folds);
  }

  const int var_count = data->var_count;
  if (params.nactive_vars > var_count) {
    params.nactive_vars = var_count;
  } else if (params.nactive_vars == 0) {
    // The root is cut to a whole number: 30 variables give 5 active ones.
    params.nactive_vars = static_cast<int>(std::sqrt(static_cast<double>(var_count)));
  } else if (params.nactive_vars < 0) {
    CV_Error(cv::Error::StsBadArg, "<nactive_vars> must be non-negative");
  }
  // The first nactive_vars variables are active; every node shuffles the mask before it searches.
  active_var_mask = cv::Mat::zeros(1, var_count, CV_8U);
  // The value has to be 1, because write stores the sum of the mask as the number of active
  // variables.
  active_var_mask.colRange(0, params.nactive_vars).setTo(1);
  // An allocated matrix is also the signal to grow_forest that importances are wanted; it stays
  // empty otherwise.
  if (params.calc_var_importance) var_importance = cv::Mat::zeros(1, var_count, CV_32F);
  return grow_forest(params.term_crit);
}

bool QmRTrees::train(const cv::ml::TrainData& train_data, CvRTParams params) {
  const int tflag = train_data.getLayout() == cv::ml::ROW_SAMPLE ? CV_ROW_SAMPLE : CV_COL_SAMPLE;
  // The training data types every variable; with a subset, the types of the used ones and the
  // response's are passed.
  const cv::Mat var_idx = train_data.getVarIdx();
  cv::Mat var_type = train_data.getVarType();
  if (!var_idx.empty() && !var_type.empty()) {
    // With variables 0 and 3 in use, the new row holds the types of 0 and 3 followed by the last
    // entry of the full list, which is the response's.
    cv::Mat used(1, static_cast<int>(var_idx.total()) + 1, CV_8U);
    const cv::Mat idx = var_idx.reshape(1, 1);
    for (int i = 0; i < idx.cols; ++i) used.at<uchar>(i) = var_type.at<uchar>(idx.at<int>(i));
    used.at<uchar>(idx.cols) = var_type.at<uchar>(static_cast<int>(var_type.total()) - 1);
    var_type = used;
  }
  return train(train_data.getSamples(), tflag, train_data.getResponses(), var_idx,
               train_data.getTrainSampleIdx(), var_type, train_data.getMissing(),
               std::move(params));
}

bool QmRTrees::grow_forest(const CvTermCriteria& term_crit) {
  const int max_ntrees = term_crit.max_iter;
  const double max_oob_err = term_crit.epsilon;
  nsamples = data->sample_count;
  nclasses = data->get_num_classes();
  // The tally costs a prediction per out-of-bag sample and tree, so it is kept only when the
  // stopping rule or the importances need it.
  const bool is_oob_or_vimportance =
      (max_oob_err > 0 && term_crit.type != CvTermCriteria::ITER) || !var_importance.empty();

  std::optional<OutOfBagTally> oob;
  if (is_oob_or_vimportance) oob.emplace(*data);
  std::vector<int> sample_idx_for_tree(nsamples);
  std::vector<uchar> in_bag(nsamples);
  // The cap limits the reservation, not the forest: a very large max_iter does not claim memory in
  // advance, and the vector still grows past 1024.
  trees.reserve(std::min(max_ntrees, 1024));
  ntrees = 0;
  while (ntrees < max_ntrees) {
    DrawBootstrap(*rng, sample_idx_for_tree, in_bag);
    trees.push_back(std::make_unique<QmForestTree>());
    QmForestTree& tree = *trees.back();
    tree.train(data.get(), sample_idx_for_tree, this);
    if (oob) {
      const OutOfBagTally::TreeAnswers answers = oob->Add(tree, in_bag);
      // Each tree overwrites the figure, so the member ends up with the error measured after the
      // last tree.
      oob_error = answers.forest_error;
      if (!var_importance.empty() && answers.count > 0) {
        AddPermutationImportances(tree, *oob, in_bag, answers.correct, *rng, var_importance);
      }
    }
    // Counted before the stopping test, so the tree that brings the error under the limit belongs
    // to the forest.
    ++ntrees;
    // The comparison is strict: with an epsilon of 0 it cannot hold, and all max_ntrees trees are
    // grown.
    if (term_crit.type != CvTermCriteria::ITER && oob_error < max_oob_err) break;
  }

  if (!var_importance.empty()) {
    // Negative sums are raised to 0 first, then the rest is scaled to add up to 1: 6, -1, 2
    // becomes 0.75, 0, 0.25.
    cv::max(var_importance, 0, var_importance);
    cv::normalize(var_importance, var_importance, 1., 0, cv::NORM_L1);
  }
  return true;
}

// The forest keeps ownership; the pointer is valid until the next clear or train.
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
  // `nclasses` is 0 for a regression forest, which takes the averaging branch below.
  if (nclasses > 0) {
    cv::AutoBuffer<int, STACK_VOTE_CLASSES> votes(nclasses);
    // AutoBuffer does not initialise its integers, so the votes are set to 0 by hand.
    std::fill(votes.data(), votes.data() + nclasses, 0);
    int max_nvotes = 0;
    for (int k = 0; k < ntrees; ++k) {
      const CvDTreeNode* predicted = trees[k]->predict(sample, missing, preprocessed_input);
      const int class_idx = predicted->class_idx;
      CV_Assert(0 <= class_idx && class_idx < nclasses);
      const int nvotes = ++votes[class_idx];
      // Only a strictly higher count changes the answer, so a tie goes to the class that reached
      // the count first. Trees answering A, B, B, A give B, whereas the out-of-bag tally settles
      // ties by class index.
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
  // This also turns away a cleared forest, whose class count is 0.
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
  // The share of trees that vote for class index 1: 30 votes out of 50 trees give 0.6.
  return static_cast<float>(votes[1]) / ntrees;
}

float QmRTrees::get_proximity(const cv::Mat& sample1, const cv::Mat& sample2,
                              const cv::Mat& missing1, const cv::Mat& missing2) const {
  check_trained();
  float result = 0;
  for (int k = 0; k < ntrees; ++k) {
    // Compares node addresses, not values: a tree counts only when both samples end in the same
    // leaf, even if another leaf holds an equal value. Meeting in 20 of 50 trees gives 0.4.
    result += trees[k]->predict(sample1, missing1) == trees[k]->predict(sample2, missing2) ? 1 : 0;
  }
  return result / static_cast<float>(ntrees);
}

float QmRTrees::calc_error(const cv::ml::TrainData& test_data, int type,
                           std::vector<float>* resp) const {
  const cv::Mat values = AsRows(test_data, test_data.getSamples());
  const cv::Mat missing = AsRows(test_data, test_data.getMissing());
  cv::Mat responses;
  // Flattened to one row of floats so that a sample number alone addresses its response, whether
  // the responses came as a row or as a column.
  test_data.getResponses().reshape(1, 1).convertTo(responses, CV_32F);
  const cv::Mat sample_idx =
      type == CV_TEST_ERROR ? test_data.getTestSampleIdx() : test_data.getTrainSampleIdx();
  const bool is_classifier = test_data.getResponseType() == cv::ml::VAR_CATEGORICAL;
  int sample_count = static_cast<int>(sample_idx.total());
  // Without a training index the whole set is measured. A test request without a test index keeps
  // a count of 0.
  if (type == CV_TRAIN_ERROR && sample_count == 0) sample_count = values.rows;
  const int* sidx = sample_idx.empty() ? nullptr : sample_idx.ptr<int>();
  if (resp != nullptr && sample_count > 0) resp->resize(sample_count);

  float err = 0;
  for (int i = 0; i < sample_count; ++i) {
    // `si` is the row in the data set, while `resp` is filled in the order of the index list; the
    // two differ when only a subset is measured.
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
  // Returned before the division, as a value that no real error can take, since errors are never
  // negative.
  if (sample_count == 0) return -FLT_MAX;
  // Classifiers report a percentage, so 3 wrong out of 40 give 7.5; regressions report the mean
  // squared error.
  return is_classifier ? err / static_cast<float>(sample_count) * 100 : err / sample_count;
}

float QmRTrees::get_train_error() const {
  // The null test has to come first, because a cleared forest holds no data and the next check
  // reads it.
  if (data == nullptr || data->sample_count == 0) {
    TAVLIX_THROW(RuntimeError, "The forest keeps no training samples to measure its error on.");
  }
  if (!data->is_classifier) {
    CV_Error(cv::Error::StsBadArg, "This method is not supported for regression problems");
  }
  // From the raw values of the used variables and the training mask (OpenCV fed category codes
  // for raw values, and failed with a variable subset).
  int err_count = 0;
  for (int si = 0; si < data->sample_count; ++si) {
    // All trees vote here, including those that trained on the sample, so this is not an
    // out-of-bag estimate.
    const float predicted = predict_row(data->samples.row(si), data->missing.row(si), true);
    if (std::fabs(predicted - data->responses[si]) > FLT_EPSILON) ++err_count;
  }
  // A fraction from 0 to 1, unlike the percentage that calc_error returns.
  return static_cast<float>(err_count) / static_cast<float>(data->sample_count);
}

void QmRTrees::write(cv::FileStorage& fs, const std::string& name) const {
  // Checked before the map is opened, so a forest that cannot be written adds nothing to the
  // storage.
  if (ntrees < 1 || trees.empty() || nsamples < 1) {
    CV_Error(cv::Error::StsBadArg, "Invalid CvRTrees object");
  }
  fs.startWriteStruct(name, cv::FileNode::MAP, getName());
  // The number of active variables is recovered from the mask; it is not kept in a member of its
  // own.
  fs << "nclasses" << nclasses << "nsamples" << nsamples << "nactive_vars"
     << static_cast<int>(cv::sum(active_var_mask)[0]) << "oob_error" << oob_error;
  if (!var_importance.empty()) fs << "var_importance" << var_importance;
  fs << "ntrees" << ntrees;
  WriteTrainParams(fs, *data);
  fs << "trees"
     << "[";
  // Each tree writes its keys into an unnamed map, and the order of the list is the order in which
  // the trees were grown.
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
  // A null name selects the default key, so callers need a name only to store the forest under a
  // different one.
  write(fs, name != nullptr ? name : DEFAULT_MODEL_NAME);
}

void QmRTrees::load(const std::string& filename, const char* name) {
  cv::FileStorage fs(filename, cv::FileStorage::READ);
  if (!fs.isOpened()) return;
  read(name != nullptr ? fs[name] : fs.getFirstTopLevelNode());
}

}  // namespace tavlix
