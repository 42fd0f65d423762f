/*
 * Turns labelled faces into sequences of gray frames, landmark rows and labels, then fits a linear
 * classifier on features computed from them. The feature and classifier mappers come from the
 * records of linear.json, reduced to the chain that leads to the score. Features are written into
 * the sequences once, before any fitting, and the fits for the different costs read them back
 * through masks. Cross-validation picks the cost, and a last fit over the whole mask is what gets
 * saved. Bad input ends in an exception, not a skipped face, except for table rows without
 * landmarks.
 */
#include "smile.h"

#include <algorithm>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <set>
#include <sstream>
#include <utility>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "core/base/MapperConfig.h"
#include "core/base/RowSampleMapper.h"
#include "mapper/MapperRegistry.h"
#include "mapper/tracking/Tracker.h"
#include "utils/errors.h"

namespace tavlix::train {

namespace {

// Columns of faces/<set>.csv: file, smile, roll, yaw, pitch, then x0, y0 ... x33, y33.
constexpr int kLandmarkColumn = 5;
constexpr int kLandmarkValues = 68;
// 5 + 68 = 73 fields a row; landmark i has its x at field 5 + 2i and its y right after.
constexpr std::size_t kColumns = kLandmarkColumn + kLandmarkValues;

// The engine's landmark row.
const std::string kAllPoints = "pt_tavlix_tracker";

// The landmark that each landmark becomes in the mirror image (the subject's right and left swap).
constexpr int kMirroredPoint[kLandmarkValues / 2] = {4,  3,  2,  1,  0,  10, 9,  8,  7,  6,  5,  11,
                                                     12, 15, 14, 13, 19, 18, 17, 16, 24, 23, 22, 21,
                                                     20, 27, 26, 25, 28, 29, 32, 33, 30, 31};

// Folds of the cross-validation that chooses C: fold i holds out the faces whose count modulo 5
// is i (Mask::CrossValidation).
constexpr int kFolds = 5;

// std::stof stops at the first character it cannot use, so the count of characters read is
// compared with the whole length: "0.5x" reads 3 of 4 and is refused. Empty text makes stof throw,
// which ends in the same error with the table's name and line.
float ParseNumber(const std::string& text, const BoostPath& csv, int line) {
  std::size_t used = 0;
  float value = 0;
  try {
    value = std::stof(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size()) {
    TAVLIX_THROW(RuntimeError, "Not a number in ", csv.string(), " line ", line, ": ", text);
  }
  return value;
}

// The classifier's record: the one that writes the score.
const MapperConfig& ClassifierRecord(const VecMapperConfig& records) {
  for (const MapperConfig& record : records) {
    const VecS outputs = record.ReturnAllOutputs();
    if (std::find(outputs.begin(), outputs.end(), kSmileScore) != outputs.end()) return record;
  }
  TAVLIX_THROW(ConfigurationError, "No mapper writes ", kSmileScore);
}

std::string Percent(float share) {
  std::ostringstream out;
  out << std::fixed << std::setprecision(1) << 100.0f * share << "%";
  return out.str();
}

}  // namespace

// std::getline yields nothing after a final comma, so "a,b," would give two fields. The extra
// empty one keeps a row whose landmarks are blank at its full 73 columns, and ReadSmileFaces can
// then skip it instead of rejecting its width.
std::vector<std::string> SplitCsvLine(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line);
  std::string field;
  while (std::getline(in, field, ',')) fields.push_back(field);
  if (!line.empty() && line.back() == ',') fields.emplace_back();
  return fields;
}

std::vector<SmileFace> ReadSmileFaces(const BoostPath& csv) {
  std::ifstream in(csv.string());
  if (!in) TAVLIX_THROW(FileError, "Unable to read the faces table: ", csv.string());
  std::string line;
  std::getline(in, line);  // header
  std::vector<SmileFace> faces;
  for (int number = 2; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    const std::vector<std::string> fields = SplitCsvLine(line);
    if (fields.size() != kColumns) {
      TAVLIX_THROW(RuntimeError, "Expected ", kColumns, " columns in ", csv.string(), " line ",
                   number, ", found ", fields.size());
    }
    // The first landmark value decides for the row: when it is blank the row is skipped, but a
    // blank further on reaches ParseNumber and raises.
    if (fields[kLandmarkColumn].empty()) continue;  // no landmarks for this picture
    SmileFace face{fields[0], ParseNumber(fields[1], csv, number), MatF(1, kLandmarkValues)};
    for (int i = 0; i < kLandmarkValues; ++i) {
      face.points(i) = ParseNumber(fields[kLandmarkColumn + i], csv, number);
    }
    faces.push_back(std::move(face));
  }
  return faces;
}

TimeSeries SmileSequence(const VecMat& frames, const MatF& points, float smile) {
  VecI timestamps;
  // Timestamps are plain positions 0, 1, ... and carry no real time. `points` needs one row per
  // frame, since the label is repeated once per row of it.
  for (int i = 0; i < static_cast<int>(frames.size()); ++i) timestamps.push_back(i);
  TimeSeries series(timestamps);
  series.SetFeature(TrackerInternals::INT_INPUT_GRAY_FRAME, frames, Indexes());
  series.SetFeature(kAllPoints, points, Indexes());
  series.SetFeature(kSmileLabel, MatF(points.rows, 1, smile), Indexes());
  return series;
}

MatF MirroredPoints(const MatF& points, int cols) {
  MatF mirrored(1, kLandmarkValues);
  for (int i = 0; i < kLandmarkValues / 2; ++i) {
    // The table is its own inverse (0 and 4 swap, 30 and 32 swap), so mirroring twice restores the
    // row. In a picture 200 wide, landmark 4 at x = 150 becomes landmark 0 at 199 - 150 = 49, with
    // y unchanged.
    const int from = kMirroredPoint[i];
    mirrored(2 * i) = static_cast<float>(cols - 1) - points(2 * from);
    mirrored(2 * i + 1) = points(2 * from + 1);
  }
  return mirrored;
}

ListTimeSeries SmileSequences(const BoostPath& faces_folder, const std::vector<SmileFace>& faces) {
  ListTimeSeries sequences;
  sequences.list_time_series_.reserve(faces.size());
  for (const SmileFace& face : faces) {
    const BoostPath picture = faces_folder / face.file;
    const cv::Mat bgr = cv::imread(picture.string(), cv::IMREAD_COLOR);
    if (bgr.empty()) TAVLIX_THROW(FileError, "Unable to decode picture: ", picture.string());
    cv::Mat gray;
    cv::cvtColor(bgr, gray, cv::COLOR_BGR2GRAY);  // as the engine makes "gray_frames"

    cv::Mat mirror;
    cv::flip(gray, mirror, 1);

    // Rows go in the same order as the frames below, photograph first; TrainSmile relies on that
    // order when it scores the photograph alone.
    MatF points;
    points.push_back(face.points);
    points.push_back(MirroredPoints(face.points, gray.cols));
    sequences.list_time_series_.push_back(SmileSequence({gray, mirror}, points, face.smile));
  }
  return sequences;
}

VecMapperConfig SmileRecords(const BoostPath& linear_json) {
  const VecMapperConfig all = MapperConfig::LoadMultiple(linear_json, false);
  // Walk back from the score, keeping every record that writes something a kept one reads.
  std::set<std::string> needed{kSmileScore};
  std::vector<bool> keep(all.size(), false);
  // One backward pass is enough because a record stands after those whose outputs it reads:
  // keeping the classifier asks for its input, whose writer is met later in the walk. A writer
  // placed after its reader would be missed. The condition tests i before lowering it, so the
  // unsigned index ends cleanly at 0.
  for (std::size_t i = all.size(); i-- > 0;) {
    const VecS outputs = all[i].ReturnAllOutputs();
    const bool used = std::any_of(outputs.begin(), outputs.end(),
                                  [&](const std::string& name) { return needed.count(name) > 0; });
    if (!used) continue;
    keep[i] = true;
    for (const std::string& input : all[i].ReturnAllInputs()) needed.insert(input);
  }
  VecMapperConfig records;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (keep[i]) records.push_back(all[i]);
  }
  ClassifierRecord(records);  // raises when there is none
  return records;
}

void ApplySmileFeatures(const VecMapperConfig& records, ListTimeSeries& sequences) {
  const MapperConfig& classifier = ClassifierRecord(records);
  for (const MapperConfig& record : records) {
    // Compared by address, which works because ClassifierRecord returns a reference into this same
    // vector. The other records run in file order, so a mapper finds what earlier ones stored in
    // the series.
    if (&record == &classifier) continue;
    const std::shared_ptr<Mapper> mapper = CreatePtrMapper(record);
    for (TimeSeries& series : sequences.list_time_series_) mapper->Apply(series);
  }
}

std::shared_ptr<Mapper> FitSmileClassifier(const VecMapperConfig& records, float c, Mask& fit) {
  const MapperConfig& record = ClassifierRecord(records);
  // The cost is set in a copy of the record, and a new mapper is built per call, so fits for
  // different folds and costs share no trained state.
  PTree tree = record.ReturnFullTree();
  tree.put("params.C", c);
  std::shared_ptr<Mapper> classifier = CreatePtrMapper(MapperConfig(tree));

  PTree entry;
  // Training reads the same input key that the record uses when it runs, taken from its first io
  // entry, so the fitted weights match the features met later.
  entry.put_child(Mapper::KEY_TRAINING_FEATURES,
                  record.ReturnIOFeatureNames().front().get_child(Mapper::KEY_INPUT));
  entry.put(Mapper::KEY_LABEL, kSmileLabel);
  classifier->Train(fit, {entry});
  return classifier;
}

int SmileRight(const Mapper& classifier, const Mask& mask) {
  // The cast to a reference throws std::bad_cast for a mapper that is not a row-sample one.
  const auto& rows = dynamic_cast<const RowSampleMapper&>(classifier);
  int right = 0;
  for (Mask::Itr it = mask.begin(); it != mask.end(); ++it) {
    const Indexes frames = it.ReturnActiveElements();
    const MatF scores = rows.ProcessSequence(rows.MergeInputs(*it, frames));
    const MatF labels = (*it)(kSmileLabel, frames);
    // Both sides are reduced to yes or no before comparing: score 0.2 with label 1 is right, score
    // -0.2 with label 1 is wrong, and score 0 with label 0 is right.
    for (int i = 0; i < scores.rows; ++i) right += (scores(i) > 0) == (labels(i) > 0.5f) ? 1 : 0;
  }
  return right;
}

void PrintSmileProgress(const std::string& line) { std::cout << "smile: " << line << std::endl; }

SmileReport TrainSmile(ListTimeSeries& sequences, const BoostPath& version_folder,
                       const SmileProgress& progress) {
  SmileReport report;
  const VecMapperConfig records = SmileRecords(version_folder / "raw" / "linear.json");
  progress("warping and describing every face");
  // Must come before the fits: they read the stored features, which do not depend on C and so are
  // computed once for all costs.
  ApplySmileFeatures(records, sequences);

  Mask all(&sequences);
  all.AllActive();
  std::vector<Mask> fits;
  std::vector<Mask> folds;
  all.CrossValidation(kFolds, fits, folds);
  // Held-out figures count the photographs themselves, not their mirror images: each face once.
  for (Mask& fold : folds) {
    for (int s = 0; s < fold.NbSequences(); ++s) {
      // Changes the held-out masks alone; `fits` keeps the mirror images of its own faces.
      if (fold.IsActive(s)) fold.SetActiveElements(s, {kOriginalFrame});
    }
  }
  report.faces = all.ReturnNbActiveTS();
  // The frames past each face's photograph: its mirror image, where there is one.
  const std::string faces_and_mirrors =
      std::to_string(report.faces) + " faces and " +
      std::to_string(all.ReturnNbActiveElements() - report.faces) + " mirror images";
  progress(faces_and_mirrors + "; C chosen by " + std::to_string(kFolds) +
           "-fold cross-validation, each face scored by its photograph");

  // Of two costs with as many faces right, the one tried first (the least regularised) is kept.
  int best_right = -1;
  // Hits are summed over the folds before dividing, so folds of unequal size weigh by their faces:
  // 180 right out of 200 gives 0.9. Seven costs on five folds make 35 fits, plus the final one.
  for (const float c : kSmileCosts) {
    int right = 0;
    for (std::size_t f = 0; f < folds.size(); ++f) {
      right += SmileRight(*FitSmileClassifier(records, c, fits[f]), folds[f]);
    }
    const float accuracy = static_cast<float>(right) / static_cast<float>(report.faces);
    std::ostringstream line;
    line << "C " << c << ": " << Percent(accuracy) << " of the faces right, each held out once";
    progress(line.str());
    // Starting from -1 lets the first cost be accepted even with no face right, so report.c is set
    // after the first round.
    if (right > best_right) {
      best_right = right;
      report.c = c;
      report.cross_validated_accuracy = accuracy;
    }
  }

  std::ostringstream chosen;
  chosen << "fitting C " << report.c << " on all " << faces_and_mirrors;
  progress(chosen.str());
  const std::shared_ptr<Mapper> classifier = FitSmileClassifier(records, report.c, all);
  // The path comes from the record as loaded, not from the fitted mapper, so the model lands where
  // linear.json names it.
  report.model = ClassifierRecord(records).model_path();
  classifier->Save(report.model);
  progress("saved " + report.model.string());
  return report;
}

}  // namespace tavlix::train
