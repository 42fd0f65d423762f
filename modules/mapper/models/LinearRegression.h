// An affine map of a feature row, X W + b (d values in, o out), fitted by least squares.
// "params" is ignored.
//
//   {"type": "LinearRegression", "params": {},
//    "io": {"input": "hog_pca", "output": "yaw_guess"},
//    "train": {"input": "hog_pca", "label": "yaw"}}
//
// Training solves the normal equations of every "input" row (with a bias column of ones) against
// its "label" row, accumulated and solved in double; the model is kept in float. A system that is
// singular to working precision (collinear inputs, or a constant input beside the bias) is solved
// by the pseudo-inverse, which gives the least-squares weights of smallest norm.
//
// The second constructor folds a PCA model into the weights, so that a regression trained on PCA
// projections applies to the unprojected rows.
//
// Model file: two MatF records, b (1 x o) then W (d x o).
#pragma once

#include <memory>

#include "core/base/RowSampleMapper.h"
#include "utils/types.h"

namespace tavlix {

class LinearRegression : public OneInputRowSampleMapper {
 public:
  explicit LinearRegression(const MapperParams& params);
  // The regression of `model`, over the projections of the PCA model file `pca`. A PCA file that
  // cannot be opened raises FileError "Unable to PCA file for loading: <path>"; a PCA model with
  // other than one component per row of W raises RuntimeError.
  LinearRegression(const BoostPath& model, const BoostPath& pca);

  // Every "train" entry names the sample key "input" and the label key "label", over every active
  // sequence of `mask`. Sample and label rows of other counts raise the matrix library's error.
  void Train(Mask& mask, const VecPTree& train) override;
  std::shared_ptr<Mapper> CloneShared() override;
  void SaveModel(OutputArchive& archive) const override;
  // Refuses b and W that are not 1 x o and d x o; the mapper then keeps its model.
  void LoadModel(InputArchive& archive) override;
  // `rows`: n x d. A width other than the model's raises the matrix library's error.
  MatF ProcessSequence(const MatF& rows) const override;

  const MatF& weights() const { return weights_; }
  const MatF& bias() const { return bias_; }

 private:
  MatF weights_;
  MatF bias_;
};

}  // namespace tavlix
