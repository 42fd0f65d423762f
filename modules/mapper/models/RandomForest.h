// Runs a two-class random forest (ml/rtrees.h) on feature rows: each input row is one sample and
// gives, in the same row of a one-column output, the share of the trees that vote for the larger
// of the two training labels, a score in [0, 1]. Per frame the output is a 1 x 1 float.
//
//   {"type": "RandomForest",
//    "params": {"max_depth": 8, "max_trees": 100, "min_sample": 10, "n_active_vars": 0},
//    "io": {"input": "hog", "output": "smile_score"}, "model_path": "models/smile_forest.bin"}
//
// Parameters:
//   "max_depth"      required; deepest node of a tree
//   "max_trees"      required; growing stops at this many trees, or earlier once the out-of-bag
//                    error falls below 0.01
//   "min_sample"     required; a node with this many samples or fewer is a leaf
//   "n_active_vars"  variables tried at each split; 0 (also for a value that does not convert):
//                    the square root of the variable count
// Training takes the inputs as ordered variables and the labels as classes. A model file may also
// hold a forest grown over categorical variables, missing values, priors or surrogates (by
// QmRTrees::train); rows are predicted without a missing mask. A forest of other than two classes
// raises OpenCV's StsBadArg on every row.
//
// Training fits a new forest: the one the mapper held, which the model cache and other mappers may
// share, never changes.
//
// Model file: one QmRTrees object record (ml/rtrees_serialization.h), read once per process and
// shared (mapper/ModelCache.h).
#pragma once

#include <memory>
#include <string>

#include "core/base/TrainableMapper.h"
#include "mapper/ModelCache.h"
#include "ml/rtrees.h"
#include "utils/types.h"

namespace tavlix {

class RandomForest : public virtual ClassifierMapper {
 public:
  inline static const std::string PARAM_MAX_DEPTH = "max_depth";
  inline static const std::string PARAM_MAX_TREES = "max_trees";
  inline static const std::string PARAM_MIN_SAMPLE = "min_sample";
  inline static const std::string PARAM_N_ACTIVE_VARS = "n_active_vars";

  // A loaded or trained forest, never changed once made: every holder only predicts with it.
  struct ModelData {
    std::shared_ptr<const QmRTrees> forest = std::make_shared<const QmRTrees>();
  };

  // One entry per canonical model path, for the life of the process.
  static ModelCache<ModelData> cached_models_;

  // A required key that is absent or no integer raises the property tree's error; other keys
  // ConfigurationError.
  explicit RandomForest(const MapperParams& params);

  // A copy sharing the forest.
  std::shared_ptr<Mapper> CloneShared() override;
  // A missing file: RuntimeError "Model file does not exist: <path>"; then the cached read.
  void Load(const BoostPath& path) override;
  void SaveModel(OutputArchive& archive) const override;
  // The forest's errors (no trees, not two classes, a sample of another length) pass through as
  // OpenCV's.
  MatF ProcessSequence(const MatF& samples) const override;
  using SupervisedMapper::Train;
  void Train(const MatF& samples, const MatF& labels) override;

  // The mapper shares `data`'s forest.
  void LoadModel(const ModelData& data);
  using Mapper::LoadModel;
  // One QmRTrees object record into a new forest of `data`.
  void LoadModelDataFromFile(InputArchive& archive, ModelData& data) const;

  const std::shared_ptr<const QmRTrees>& model() const { return model_.forest; }
  const CvRTParams& params() const { return params_; }

 private:
  ModelData model_;
  CvRTParams params_;
};

}  // namespace tavlix
