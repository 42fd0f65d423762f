// Runs a support vector machine (ml/svm.h) on feature rows: each input row is one sample and gives
// one float in the same row of a one-column output, so that per frame the output is a 1 x 1 float.
//
//   {"type": "ClassifierSVM", "params": {"num_classes": 2, "kernel_type": 2, "gamma": 0.5},
//    "io": {"input": "hog", "output": "smile_score"}, "model_path": "models/smile.bin"}
//
// What a row gives:
//   "num_classes" 2    the negated decision value of a two-class model: positive for the larger
//                      training label, growing with the distance from the boundary
//   "num_classes" 1    the model's own prediction: the voted label, 1 or 0 for ONE_CLASS, the
//                      value of a regression
//   "num_classes" > 2  the entry of "class_ids" at the voted class index
//
// Parameters, all optional but "class_ids"; a value that is missing or does not convert takes the
// default. The six real values are read as floats (C 0.1 reaches the model as 0.10000000149...).
//   "num_classes" 2, "svm_type" 100 (C_SVC; 101 NU_SVC, 102 ONE_CLASS, 103 EPS_SVR, 104 NU_SVR),
//   "kernel_type" 0 (LINEAR; 1 POLY, 2 RBF, 3 SIGMOID, 4 HIK, 5 LAP, 6 XSI2), "degree" 1,
//   "gamma" 1, "coef0" 1, "p" 0.01, "C" 0.1, "nu" 1, "check_labels" true (kept, never used),
//   "class_ids" comma-separated ids, one per class: read, and then required, from 3 classes on.
// No class weights; training stops after 50000 iterations or once the solver's gap is below
// DBL_EPSILON (the criteria name iterations only, so their epsilon of 0.01 is not used).
//
// Training: only C_SVC is trained. Labels are rounded to integers; with more than two classes each
// must be one of "class_ids" and the model learns its index there. Training fits a new model: the
// one the mapper held, which the model cache and other mappers may share, never changes.
//
// Model file: one QmSVM object record (ml/svm_serialization.h), read once per process and shared
// (mapper/ModelCache.h).
#pragma once

#include <memory>
#include <string>

#include "core/base/TrainableMapper.h"
#include "mapper/ModelCache.h"
#include "ml/svm.h"
#include "ml/svm_params.h"
#include "utils/types.h"

namespace tavlix {

class ClassifierSVM : public virtual ClassifierMapper {
 public:
  inline static const std::string PARAM_NUM_CLASSES = "num_classes";
  inline static const std::string PARAM_DEGREE = "degree";
  inline static const std::string PARAM_GAMMA = "gamma";
  inline static const std::string PARAM_COEF0 = "coef0";
  inline static const std::string PARAM_P = "p";
  inline static const std::string PARAM_C = "C";
  inline static const std::string PARAM_NU = "nu";
  inline static const std::string PARAM_SVM_TYPE = "svm_type";
  inline static const std::string PARAM_KERNEL_TYPE = "kernel_type";
  inline static const std::string PARAM_CHECK_LABEL = "check_labels";
  inline static const std::string PARAM_CLASS_IDS = "class_ids";

  static constexpr int kMaxIterations = 50000;

  // A loaded or trained model, never changed once made: every holder only predicts with it.
  struct ModelData {
    std::shared_ptr<const QmSVM> svm = std::make_shared<const QmSVM>();
  };

  // One entry per canonical model path, for the life of the process.
  static ModelCache<ModelData> cached_models_;

  // With 3 classes or more: "class_ids" absent raises the property tree's missing-path error, a
  // text that is no integer list its conversion error, a count other than "num_classes"
  // ConfigurationError. Other keys: ConfigurationError.
  explicit ClassifierSVM(const MapperParams& params);

  // A copy sharing the model, with class weights of its own.
  std::shared_ptr<Mapper> CloneShared() override;
  // A missing file: RuntimeError "Model file does not exist: <path>"; then the cached read.
  void Load(const BoostPath& path) override;
  void SaveModel(OutputArchive& archive) const override;
  // The model's errors (no model, a sample of another length) pass through as OpenCV's; a voted
  // index outside "class_ids" raises RuntimeError.
  MatF ProcessSequence(const MatF& samples) const override;
  using SupervisedMapper::Train;
  void Train(const MatF& samples, const MatF& labels) override;

  // The mapper shares `data`'s model.
  void LoadModel(const ModelData& data);
  using Mapper::LoadModel;
  // One QmSVM object record into a new model of `data`.
  void LoadModelDataFromFile(InputArchive& archive, ModelData& data) const;

  const std::shared_ptr<const QmSVM>& model() const { return model_.svm; }
  const CvSVMParams& params() const { return params_; }
  int num_classes() const { return num_classes_; }
  const VecI& class_ids() const { return class_ids_; }

 private:
  // Replaces each response (a class id) by its index in class_ids_.
  void ToClassIndexes(cv::Mat& responses) const;
  float ClassIdOf(float voted_index) const;

  ModelData model_;
  CvSVMParams params_;
  int num_classes_ = 2;
  VecI class_ids_;
  bool check_labels_ = true;
};

// A mapper with the default configuration that takes over the parameters and trained state of
// `svm`, which is left an empty model.
std::shared_ptr<ClassifierSVM> ConvertToClassiferSVM(QmSVM& svm);

}  // namespace tavlix
