// Principal component analysis of a feature row: subtracts the training mean and projects onto the
// leading eigenvectors of the training scatter matrix (k components out), or with
// "reconstruction" maps the projection back to the input space (d values out).
//
//   {"type": "PCAProjection", "params": {"variability": 0.95},
//    "io": {"input": "hog", "output": "hog_pca"}, "train": {"input": "hog"}}
//
// Exactly one of "nb_components" (components kept, >= 1) and "variability" (the share of the
// absolute eigenvalue sum kept, in (0, 1]) must be given, even when the mapper only loads a model,
// which ignores both. Training by variability keeps the fewest leading components whose share
// strictly exceeds it, and every component when no share does. The variability is read as a
// 32-bit float, so 0.95 is kept just below 0.95 and a share of exactly 19/20 exceeds it.
//
// Model file: two MatF records, the mean (1 x d) then the eigenvectors (k x d, one per row,
// strongest first).
#pragma once

#include <memory>
#include <string>

#include "core/base/RowSampleMapper.h"
#include "utils/types.h"

namespace tavlix {

class PCAProjection : public OneInputRowSampleMapper {
 public:
  inline static const std::string PARAM_NB_COMPONENTS = "nb_components";
  inline static const std::string PARAM_VARIABILITY = "variability";
  inline static const std::string PARAM_RECONSTRUCTION = "reconstruction";

  // ConfigurationError "No valid configuration in PCA mapper" when neither key is set, "One type
  // of configuration in PCA mapper allowed" when both are, "Wrong values for PCA parameters" for
  // a negative count or a variability outside [0, 1]; other keys raise ConfigurationError.
  explicit PCAProjection(const MapperParams& params);

  // Every "input" of `train` over every active sequence of `mask`, all of one width d.
  void Train(Mask& mask, const VecPTree& train) override;
  std::shared_ptr<Mapper> CloneShared() override;
  void SaveModel(OutputArchive& archive) const override;
  // Refuses a model that ReadModel refuses; the mapper then keeps the one it had.
  void LoadModel(InputArchive& archive) override;
  // `rows`: n x d. A width other than the model's raises the matrix library's error.
  MatF ProcessSequence(const MatF& rows) const override;

  // The records of a model file, checked: a 1 x d mean (d >= 1) and k x d eigenvectors (k >= 1);
  // anything else raises RuntimeError.
  static void ReadModel(InputArchive& archive, MatF& mean, MatF& eigenvectors);

  const MatF& mean() const { return mean_; }
  const MatF& eigenvectors() const { return eigenvectors_; }

 private:
  int nb_components_ = 0;
  double variability_ = 0;
  bool reconstruction_ = false;
  MatF mean_;
  MatF eigenvectors_;
};

}  // namespace tavlix
