// Linear discriminant analysis of a feature row: the row times the projection that the library's
// LDA finds for labelled training rows (k components out, no mean subtracted).
//
//   {"type": "LDAProjection", "params": {"nb_components": 2},
//    "io": {"input": "hog", "output": "hog_lda"}, "train": {"input": "hog", "label": "expression"}}
//
// Training groups the rows by the exact value of their label (its 32-bit pattern) and keeps
// m - 1 components for m distinct labels when "nb_components" is below 1 or above m - 1. Loading
// keeps the first "nb_components" columns of the stored projection, or all of them when the count
// is below 1 or not below their number.
//
// Model file: one MatF record, the projection (d x k, one component per column).
#pragma once

#include <memory>
#include <string>

#include "core/base/TrainableMapper.h"
#include "utils/types.h"

namespace tavlix {

class LDAProjection : public ClassifierMapper {
 public:
  inline static const std::string PARAM_NB_COMPONENTS = "nb_components";

  // "nb_components" is required (the property tree's missing-path error); other keys raise
  // ConfigurationError.
  explicit LDAProjection(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  void SaveModel(OutputArchive& archive) const override;
  // Refuses an empty projection; the mapper then keeps the one it had.
  void LoadModel(InputArchive& archive) override;
  // `rows`: n x d. A width other than the model's raises the matrix library's error.
  MatF ProcessSequence(const MatF& rows) const override;
  using SupervisedMapper::Train;
  // `labels`: one value per row of `samples`; fewer than two distinct ones, or another count,
  // raise the library's error.
  void Train(const MatF& samples, const MatF& labels) override;

  const MatF& projection() const { return projection_; }

 private:
  int nb_components_ = 0;
  MatF projection_;
};

}  // namespace tavlix
