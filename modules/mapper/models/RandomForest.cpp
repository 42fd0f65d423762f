#include "mapper/models/RandomForest.h"

#include <utility>

#include "ml/rtrees_serialization.h"
#include "utils/errors.h"
#include "utils/portable_binary_archive.h"
#include "utils/ptree_utils.h"

namespace tavlix {

ModelCache<RandomForest::ModelData> RandomForest::cached_models_;

RandomForest::RandomForest(const MapperParams& params) {
  params_.max_depth = params.get<int>(PARAM_MAX_DEPTH);
  params_.term_crit.max_iter = params.get<int>(PARAM_MAX_TREES);
  params_.min_sample_count = params.get<int>(PARAM_MIN_SAMPLE);
  params_.nactive_vars = params.get<int>(PARAM_N_ACTIVE_VARS, 0);
  params_.term_crit.type = CvTermCriteria::ITER | CvTermCriteria::EPS;
  params_.term_crit.epsilon = 0.01f;
  RejectUnexpectedKeys(params,
                       {PARAM_MAX_DEPTH, PARAM_MAX_TREES, PARAM_MIN_SAMPLE, PARAM_N_ACTIVE_VARS},
                       "RandomForest");
}

std::shared_ptr<Mapper> RandomForest::CloneShared() {
  return std::make_shared<RandomForest>(*this);
}

void RandomForest::Load(const BoostPath& path) {
  RequireModelFile(path);
  LoadModel(cached_models_.Get(path, [this](InputArchive& archive, ModelData& data) {
    LoadModelDataFromFile(archive, data);
  }));
}

void RandomForest::LoadModel(const ModelData& data) { model_ = data; }

void RandomForest::LoadModelDataFromFile(InputArchive& archive, ModelData& data) const {
  auto forest = std::make_shared<QmRTrees>();
  archive >> *forest;
  data.forest = std::move(forest);
}

void RandomForest::SaveModel(OutputArchive& archive) const { archive << *model_.forest; }

MatF RandomForest::ProcessSequence(const MatF& samples) const {
  MatF out = MatF::zeros(samples.rows, 1);
  for (int i = 0; i < samples.rows; ++i) out(i) = model_.forest->predict_prob(samples.row(i));
  return out;
}

void RandomForest::Train(const MatF& samples, const MatF& labels) {
  // A new forest: the one held so far may be a cache entry, shared by every load of its file.
  auto forest = std::make_shared<QmRTrees>();
  if (!forest->train(samples, CV_ROW_SAMPLE, labels, cv::Mat(), cv::Mat(), cv::Mat(), cv::Mat(),
                     params_)) {
    TAVLIX_THROW(RuntimeError, "Error in the training of the random forest");
  }
  model_.forest = std::move(forest);
}

}  // namespace tavlix
