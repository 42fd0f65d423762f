// Points placed between two reference points, and the reverse.
//
// MeanGuess predicts k points from two reference points p1 = (x1, y1) and p2 = (x2, y2): point i is
// (x1 + alpha[i] (x2 - x1), y1 + beta[i] (y2 - y1)), with per-axis ratios learned as the mean over
// the training rows. Output row: x0, y0, x1, y1, ... (1 x 2k). "params" is ignored.
//
//   {"type": "MeanGuess", "params": {},
//    "io": {"input": {"input_point1": "eye_r", "input_point2": "eye_l"}, "output": "guess"},
//    "train": {"input": {"input_point1": "eye_r", "input_point2": "eye_l"}, "label": "landmarks"}}
//
// SimpleInvMeanGuess reads a MeanGuess model and estimates the two reference points from the
// bounding box of observed landmarks: the box spans the ratio ranges of the model, so the
// reference points follow from its size and centre. Output row: x1, y1, x2, y2. With
// "interior_points" the landmark row must hold the tracker's 34 points and only points 5..33 (and
// model columns 5..33) are used. It cannot be trained or saved.
//
//   {"type": "SimpleInvMeanGuess", "params": {"interior_points": true},
//    "io": {"input": "landmarks", "output": "eyes"}, "model_path": "mean_guess.bin"}
//
// Model file: two MatF records, alpha (1 x k) then beta (1 x k).
#pragma once

#include <memory>
#include <string>

#include "core/base/RowSampleMapper.h"
#include "core/base/TrainableMapper.h"
#include "utils/types.h"

namespace tavlix {

class MeanGuess : public virtual SupervisedMapper {
 public:
  inline static const std::string INPUT_POINT1 = "input_point1";
  inline static const std::string INPUT_POINT2 = "input_point2";

  explicit MeanGuess(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  void SaveModel(OutputArchive& archive) const override;
  // Refuses ratios that are not two 1 x k rows of one k >= 1; the mapper then keeps its model.
  void LoadModel(InputArchive& archive) override;
  // `rows`: n x 4 (x1, y1, x2, y2); another width raises RuntimeError.
  MatF ProcessSequence(const MatF& rows) const override;
  using SupervisedMapper::Train;
  // `samples` n x 4 as ProcessSequence reads them, `labels` n x 2k. A reference pair whose
  // coordinates coincide on an axis gives that row a ratio of 0 on it, which still counts in the
  // mean.
  void Train(const MatF& samples, const MatF& labels) override;
  // The child `key` holds exactly "input_point1" and "input_point2", each a feature key of a point
  // (x, y); a missing one raises the property tree's missing-path error, another child
  // ConfigurationError.
  SampleConfig ParseConfig(const PTree& tree, const std::string& key) const override;
  // Point 1 and point 2 side by side.
  MatF CreateSample(const TimeSeries& series, const Indexes& indexes,
                    const SampleConfig& config) const override;

  const MatF& alpha() const { return alpha_; }
  const MatF& beta() const { return beta_; }

 private:
  MatF alpha_;
  MatF beta_;
};

class SimpleInvMeanGuess : public OneInputRowSampleMapper {
 public:
  inline static const std::string PARAM_INTERIOR_POINTS = "interior_points";

  // The tracker's landmark count, and the first of the interior points.
  static constexpr int kTrackerPoints = 34;
  static constexpr int kFirstInteriorPoint = 5;

  // "interior_points" is required (ConfigurationError "Missing parameter: interior_points");
  // other keys raise ConfigurationError.
  explicit SimpleInvMeanGuess(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // Reads a MeanGuess model (see the header comment) and SetProperties; on an error the mapper
  // keeps the ranges it had.
  void LoadModel(InputArchive& archive) override;
  // `rows`: n landmark rows x0, y0, x1, y1, ...; n x 4 out. With "interior_points" a row of other
  // than 34 points raises RuntimeError "Unexpected number of points found: <count>". A model whose
  // ratios are all equal on an axis has span 0 there, and gives outputs that are not finite.
  MatF ProcessSequence(const MatF& rows) const override;

  // The centres and spans of the ratio ranges over the used columns. Ratios that are not two
  // 1 x k rows of one k >= 1 raise RuntimeError; with "interior_points" k must be 34
  // ("Unexpected number of points found: <k>").
  void SetProperties(const MatF& alpha, const MatF& beta);

  float alpha_center() const { return alpha_center_; }
  float beta_center() const { return beta_center_; }
  float alpha_span() const { return alpha_span_; }
  float beta_span() const { return beta_span_; }

 private:
  bool interior_points_ = false;
  float alpha_center_ = 0;
  float beta_center_ = 0;
  float alpha_span_ = 0;
  float beta_span_ = 0;
};

}  // namespace tavlix
