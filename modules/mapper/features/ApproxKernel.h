// Maps a feature row into an explicit space that approximates a Gaussian kernel (Nystrom method),
// so that a linear model after it behaves like a kernel model. A row x of d values becomes the m
// values
//
//   k(x) x P,   k(x)_j = exp(-gamma |x - l_j|^2),
//
// with l_1 ... l_m landmark rows chosen from the training samples and P (m x m) the regularised
// inverse square root of the landmarks' own kernel matrix.
//
//   {"type": "ApproxKernel", "params": {"gamma": 0.05, "nb_comp": 200, "uniform_sampling": false},
//    "io": {"input": "hog", "output": "hog_rbf"}, "model_path": "models/hog_rbf.bin"}
//
// Parameters: "gamma" (required), "nb_comp" (required, at least 1: landmarks to choose),
// "uniform_sampling" (default false). Landmarks are chosen among the N training samples: all of
// them when N equals "nb_comp"; with uniform sampling every ceil(N / nb_comp)-th sample, which can
// give fewer than "nb_comp" landmarks (those are kept); otherwise "nb_comp" samples of a
// reproducible shuffle (cv::RNG(32)), in sample order, which needs N >= "nb_comp".
//
// Model file: gamma (8 raw bytes, a little-endian double), the m x d landmarks and the m x m
// projection, each a MatF record. Read once per process and shared (mapper/ModelCache.h); loading
// checks the shapes.
#pragma once

#include <memory>
#include <string>

#include "core/base/RowSampleMapper.h"
#include "mapper/ModelCache.h"
#include "utils/types.h"

namespace tavlix {

class ApproxKernel : public virtual OneInputRowSampleMapper {
 public:
  inline static const std::string PARAM_GAMMA = "gamma";
  inline static const std::string PARAM_NB_COMP = "nb_comp";
  inline static const std::string PARAM_UNIFORM_SAMPLING = "uniform_sampling";

  // A loaded or trained model; its matrices are never written once made.
  struct ModelData {
    double gamma = 0;
    MatF projection;  // m x m
    MatF landmarks;   // m x d
  };

  // One entry per canonical model path, for the life of the process.
  static ModelCache<ModelData> cached_models_;

  // "gamma" and "nb_comp" absent or not numbers: the property tree's errors; "nb_comp" below 1 and
  // other keys: ConfigurationError.
  explicit ApproxKernel(const MapperParams& params);

  // Chooses the landmarks and computes the projection (see the top of this file). The samples are
  // numbered entry by entry of `train` (each names its feature key under "input"), then sequence
  // by sequence of `mask`, then position by position. Random choice from fewer samples than
  // "nb_comp": RuntimeError; no samples at all, or chosen samples of different widths: RuntimeError
  // (the width of samples that no landmark comes from is not looked at).
  void Train(Mask& mask, const VecPTree& train) override;
  // A copy sharing the model.
  std::shared_ptr<Mapper> CloneShared() override;
  // The cached read; a missing file raises the filesystem library's error.
  void Load(const BoostPath& path) override;
  void SaveModel(OutputArchive& archive) const override;
  // n x d rows to n x m. A width other than the landmarks' raises RuntimeError.
  MatF ProcessSequence(const MatF& samples) const override;

  // The mapper shares `data`'s matrices; the component count becomes the landmark count.
  void LoadModel(const ModelData& data);
  using Mapper::LoadModel;
  // Reads gamma, landmarks and projection into `data`. Landmarks without rows or columns, or a
  // projection that is not m x m: RuntimeError.
  void LoadModelDataFromFile(InputArchive& archive, ModelData& data) const;

  double gamma() const { return gamma_; }
  int nb_comp() const { return nb_comp_; }
  const MatF& landmarks() const { return landmarks_; }
  const MatF& projection() const { return projection_; }

  // The indexes, ascending, of the samples among `n` that become landmarks when `m` are asked.
  static VecI ChooseLandmarks(int n, int m, bool uniform_sampling);

 private:
  // Copies the chosen samples, in order, into a new matrix.
  MatF GatherLandmarks(Mask& mask, const VecPTree& train, const VecI& chosen) const;

  double gamma_ = 0;
  int nb_comp_ = 0;
  MatF projection_;
  MatF landmarks_;
  bool uniform_sampling_ = false;
};

}  // namespace tavlix
