#include "mapper/models/ClassifierSVM.h"

#include <map>
#include <utility>

#include "ml/svm_serialization.h"
#include "utils/errors.h"
#include "utils/portable_binary_archive.h"
#include "utils/ptree_utils.h"

namespace tavlix {

ModelCache<ClassifierSVM::ModelData> ClassifierSVM::cached_models_;

namespace {

// A real parameter as the configuration gives it: a float, widened.
double FloatParam(const MapperParams& params, const std::string& key, float fallback) {
  return params.get<float>(key, fallback);
}

}  // namespace

ClassifierSVM::ClassifierSVM(const MapperParams& params)
    : num_classes_(params.get<int>(PARAM_NUM_CLASSES, 2)) {
  params_.degree = FloatParam(params, PARAM_DEGREE, 1.0f);
  params_.gamma = FloatParam(params, PARAM_GAMMA, 1.0f);
  params_.coef0 = FloatParam(params, PARAM_COEF0, 1.0f);
  params_.p = FloatParam(params, PARAM_P, 0.01f);
  params_.C = FloatParam(params, PARAM_C, 0.1f);
  params_.nu = FloatParam(params, PARAM_NU, 1.0f);
  params_.class_weights = cv::Mat();
  params_.svm_type = params.get<int>(PARAM_SVM_TYPE, QmSVM::C_SVC);
  params_.kernel_type = params.get<int>(PARAM_KERNEL_TYPE, QmSVM::LINEAR);
  // Iterations only: the model then stops on DBL_EPSILON in place of this epsilon.
  params_.term_crit.type = CvTermCriteria::ITER;
  params_.term_crit.max_iter = kMaxIterations;
  params_.term_crit.epsilon = 0.01f;
  check_labels_ = params.get<bool>(PARAM_CHECK_LABEL, true);

  if (num_classes_ > 2) {
    class_ids_ = params.get_child(PARAM_CLASS_IDS).get_value<VecI>();
    if (static_cast<int>(class_ids_.size()) != num_classes_) {
      TAVLIX_THROW(ConfigurationError, "Number of class ids (", class_ids_.size(),
                   ") and number of classes (", num_classes_, ") do not match");
    }
  }
  RejectUnexpectedKeys(
      params,
      {PARAM_NUM_CLASSES, PARAM_DEGREE, PARAM_GAMMA, PARAM_COEF0, PARAM_P, PARAM_C, PARAM_NU,
       PARAM_SVM_TYPE, PARAM_KERNEL_TYPE, PARAM_CHECK_LABEL, PARAM_CLASS_IDS},
      "ClassifierSVM");
}

std::shared_ptr<Mapper> ClassifierSVM::CloneShared() {
  auto copy = std::make_shared<ClassifierSVM>(*this);
  copy->params_.class_weights = params_.class_weights.clone();
  return copy;
}

void ClassifierSVM::Load(const BoostPath& path) {
  RequireModelFile(path);
  LoadModel(cached_models_.Get(path, [this](InputArchive& archive, ModelData& data) {
    LoadModelDataFromFile(archive, data);
  }));
}

void ClassifierSVM::LoadModel(const ModelData& data) { model_ = data; }

void ClassifierSVM::LoadModelDataFromFile(InputArchive& archive, ModelData& data) const {
  auto svm = std::make_shared<QmSVM>();
  archive >> *svm;
  data.svm = std::move(svm);
}

void ClassifierSVM::SaveModel(OutputArchive& archive) const { archive << *model_.svm; }

MatF ClassifierSVM::ProcessSequence(const MatF& samples) const {
  MatF out = MatF::zeros(samples.rows, 1);
  const QmSVM& svm = *model_.svm;
  for (int i = 0; i < samples.rows; ++i) {
    const cv::Mat row = samples.row(i);
    out(i) =
        num_classes_ > 2 ? ClassIdOf(svm.predict(row, false)) : svm.predict(row, num_classes_ == 2);
  }
  return out;
}

float ClassifierSVM::ClassIdOf(float voted_index) const {
  const int k = static_cast<int>(voted_index);
  if (k < 0 || k >= static_cast<int>(class_ids_.size())) {
    TAVLIX_THROW(RuntimeError, "Unable to lookup class_id for SVM output: ", k);
  }
  return static_cast<float>(class_ids_[k]);
}

void ClassifierSVM::ToClassIndexes(cv::Mat& responses) const {
  std::map<int, int> index_of;
  for (int i = 0; i < static_cast<int>(class_ids_.size()); ++i) index_of[class_ids_[i]] = i;
  for (auto it = responses.begin<int>(); it != responses.end<int>(); ++it) {
    const auto found = index_of.find(*it);
    if (found == index_of.end()) {
      TAVLIX_THROW(RuntimeError, "Invalid class id encountered in label data: ", *it);
    }
    *it = found->second;
  }
}

void ClassifierSVM::Train(const MatF& samples, const MatF& labels) {
  const bool regression = params_.svm_type == QmSVM::EPS_SVR || params_.svm_type == QmSVM::NU_SVR;
  cv::Mat responses;
  if (regression) {
    responses = labels;
  } else {
    labels.convertTo(responses, CV_32S);
    if (num_classes_ > 2) ToClassIndexes(responses);
  }
  if (params_.svm_type != QmSVM::C_SVC) {
    TAVLIX_THROW(NotImplementedError, "I was lazy: ", "training of SVR is not supported!");
  }
  // A new model: the one held so far may be a cache entry, shared by every load of its file.
  auto svm = std::make_shared<QmSVM>();
  if (!svm->train(samples, responses, cv::Mat(), cv::Mat(), params_)) {
    TAVLIX_THROW(RuntimeError, "Error in the training of the SVM classifier");
  }
  model_.svm = std::move(svm);
}

std::shared_ptr<ClassifierSVM> ConvertToClassiferSVM(QmSVM& svm) {
  auto mapper = std::make_shared<ClassifierSVM>(MapperParams());
  ClassifierSVM::ModelData data;
  data.svm = std::make_shared<const QmSVM>(std::move(svm));
  svm = QmSVM();
  mapper->LoadModel(data);
  return mapper;
}

}  // namespace tavlix
