// The smile model of the sample data directory: a linear support vector machine on the histogram of
// gradients of the face, warped so that the two outer eye corners and the top of the lips land on
// fixed places of a 64 x 64 image.
//
// The mappers are those of <version folder>/raw/linear.json, the very records the engine runs, so
// that training sees the features a tracked face gives:
//
//   "smile_eye_r", "smile_eye_l", "smile_mouth_top"  points 16, 19, 22 of "pt_tavlix_tracker"
//   "smile_face"  AffineWarp of "gray_frames" taking them to (12, 16), (52, 16), (32, 44)
//   "smile_hog"   HOG of one 64 x 64 window (blocks of 16, stride 8, cells of 8, 9 bins)
//   "smile_svm"   ClassifierSVM, linear: above 0 for a smile (its "model_path" is written here)
//
// postprocess/static.json reports it as "smile" = 100 / (1 + exp(-2 smile_svm)): 50 on the
// boundary, about 88 and 12 on the margins at +1 and -1.
//
// Each labelled face is one sequence holding the photograph and, where there is one, its mirror
// image, with landmarks as the tracker's points: the sample's trainer gives the points its landmark
// chain finds, so that the model learns from the points the engine will hand it. The cost C is
// chosen by five-fold cross-validation over the faces: a face held out is scored on its photograph
// alone, and its mirror image is left out of that fold's fit. The model kept is then fitted on all
// faces.
//
//   ListTimeSeries sequences;
//   sequences.list_time_series_.push_back(SmileSequence({gray, mirror}, points, 1.0f));
//   SmileReport report = TrainSmile(sequences, "data/production_config");
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/Mapper.h"
#include "core/base/MapperConfig.h"
#include "core/sampling/Mask.h"
#include "core/series/TimeSeries.h"
#include "utils/types.h"

namespace tavlix::train {

// One labelled photograph of faces/<set>.csv.
struct SmileFace {
  std::string file;  // relative to the faces/ folder
  float smile;       // 1 smiling, 0 not
  MatF points;       // 1 x 68: the 34 landmarks x0, y0, ... in pixels
};

// The fields of one line of a faces table, split at commas; a line that ends in a comma ends in an
// empty field.
std::vector<std::string> SplitCsvLine(const std::string& line);

// The rows of a faces table that have landmarks; rows without them are skipped. Raises FileError
// when the table cannot be read, and RuntimeError for a row that is cut short or not a number.
std::vector<SmileFace> ReadSmileFaces(const BoostPath& csv);

// Label and point features of a face sequence.
inline const std::string kSmileLabel = "smile_label";
// The classifier's output: its decision value, positive for a smile.
inline const std::string kSmileScore = "smile_svm";

// Positions of a face sequence: the photograph, then its mirror image.
constexpr int kOriginalFrame = 0;
constexpr int kMirrorFrame = 1;

// One face's sequence: its frames ("gray_frames", the photograph first, then its mirror image when
// there is one), their landmark rows (one per frame, as "pt_tavlix_tracker") and the label.
TimeSeries SmileSequence(const VecMat& frames, const MatF& points, float smile);

// The landmarks of `points` (a 1 x 68 row) in the mirror image of a picture `cols` wide: mirrored
// and renumbered, since the subject's right and left swap.
MatF MirroredPoints(const MatF& points, int cols);

// One sequence per face, of two frames (the photograph and its mirror image), with the true
// landmarks of the table. The pictures are made gray as the engine makes its frames. Raises
// FileError for a picture that does not decode.
ListTimeSeries SmileSequences(const BoostPath& faces_folder, const std::vector<SmileFace>& faces);

// The records of the smile chain: the mappers of `linear_json` whose outputs lead to "smile_svm",
// in file order, with their "model_path" made absolute against the file's folder.
VecMapperConfig SmileRecords(const BoostPath& linear_json);

// Runs the feature mappers of `records` (all but the classifier) over every sequence.
void ApplySmileFeatures(const VecMapperConfig& records, ListTimeSeries& sequences);

// The classifier of `records` fitted with cost `c` on the frames `fit` selects.
std::shared_ptr<Mapper> FitSmileClassifier(const VecMapperConfig& records, float c, Mask& fit);

// How many of the frames `mask` selects `classifier` (a row-sample mapper) scores on the side of
// their label; a score of exactly 0 counts as no smile. Nothing is stored in the series.
int SmileRight(const Mapper& classifier, const Mask& mask);

struct SmileReport {
  int faces = 0;  // faces described; each is held out once while choosing C
  float c = 0;    // the cost chosen
  // The share of the photographs (not their mirror images) right at that cost, each scored by the
  // model fitted on the other folds.
  float cross_validated_accuracy = 0;
  BoostPath model;  // the file written, fitted on every face
};

// Costs tried, from the least regularised to the most.
inline const std::vector<float> kSmileCosts = {0.3f, 0.1f, 0.03f, 0.01f, 0.003f, 0.001f, 0.0003f};

// Receives one line per step of the training.
using SmileProgress = std::function<void(const std::string&)>;
// Writes the line to standard output.
void PrintSmileProgress(const std::string& line);

// The training step: describes every frame of `sequences`, chooses C by cross-validation, fits
// the model on all of them and saves it where <version folder>/raw/linear.json points.
SmileReport TrainSmile(ListTimeSeries& sequences, const BoostPath& version_folder,
                       const SmileProgress& progress = PrintSmileProgress);

}  // namespace tavlix::train
