// Trains every model of the sample data directory from a folder of labelled photographs, and
// measures a data directory on the pictures kept apart for checking or testing.
//
//   train <faces folder> <data directory> [cascade folder]
//   train --measure <faces folder> <data directory>
//   train --measure-held-out <faces folder> <data directory>
//
// The faces folder holds faces/train.csv and faces/test.csv (file, smile, roll, yaw, pitch, then
// x0, y0 ... x33, y33 of the 34 landmarks in pixels, blank where unknown) with the pictures they
// name, and face_model.csv (the 3-D head: one row per coordinate, the mean then the shape modes,
// in centimetres). The cascade folder holds haarcascade_frontalface_alt.xml and
// haarcascade_frontalface_alt2.xml in the old layout; they are copied beside the configurations.
//
// Training writes <data directory>/production_config/tracker/:
//   facedet_0.1.json              the face detector
//   multi_quorvel0.83.json        the landmark tracker of the multi-face engine
//   single_quorvel0.83.json       the same tracker behind its own detector, for the single-face
//                                 engine
//   quorvel0.83/Detector.json     the tracker's landmark chain, with its models beside it
//   quorvel0.83/face_model_3d.bin the head model of the pose fit
// then production_config/postprocess/yaw.bin, the line that the "yaw" record of
// postprocess/static.json applies to the head fit's yaw, and last the smile model that
// production_config/raw/linear.json (which must be there) names.
//
// Every model is trained through the mappers themselves: the pictures become a list of series
// (one per picture and side, one frame per starting box, then one of one frame per changed copy of
// a fitted picture), each step of the chain is applied to the whole list in batch (the face image
// and its gradient series by series, only while a HOG step reads them), and each trainable step is
// trained on a mask of it and saved. The smile model learns from the points that the finished
// chain gives on the same pictures and on the rows of train.csv without landmarks. Nine tenths of
// the rows with landmarks are fitted; the last tenth (a fixed random choice) reports how well the
// fit holds and is fitted by no step. test.csv is read by --measure only.

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "core/base/MapperConfig.h"
#include "core/keys/TSKey.h"
#include "core/sampling/Mask.h"
#include "core/series/TimeSeries.h"
#include "mapper/MapperLoading.h"
#include "mapper/MapperRegistry.h"
#include "mapper/models/LinearRegression.h"
#include "mapper/models/MeanGuess.h"
#include "mapper/tracking/Pose3D.h"
#include "sdk/TavlixMultiFace.h"
#include "smile.h"
#include "utils/archive_file.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"
#include "utils/types.h"

namespace tavlix {
namespace {

namespace fs = boost::filesystem;

constexpr int kPoints = 34;
constexpr int kEyeRight = 16;
constexpr int kEyeLeft = 19;
// Starting boxes per picture and side: the detector's box in the chain's terms and as the detector
// gave it, then boxes about the true points.
constexpr int kStarts = 5;
// Changed copies of each fitted picture and of its mirror image, with one starting box about the
// true points each (a copy is as costly as a starting box): the face turned by up to kAugmentRoll
// degrees either way, its eyes brought to between kAugmentEyes pixels apart and its own distance,
// blurred, its gray levels scaled by 0.6 to 1.3 and shifted by up to 30 either way, and noisy, as
// camera frames show faces that the photographs do not. A face turned away by kTurnedYaw degrees
// or more (the table's yaw, either way) has kTurnedCopies: the linear steps fit turned faces worst,
// and the table holds few of them.
constexpr int kAugmentedCopies = 6;
constexpr double kTurnedYaw = 20;
constexpr int kTurnedCopies = 2 * kAugmentedCopies;
constexpr double kAugmentRoll = 30;
constexpr double kAugmentEyes = 28;
constexpr double kAugmentBlur = 2.0;  // largest Gaussian sigma, pixels
constexpr double kAugmentNoise = 6;   // largest noise sd, gray levels
// Spread of those boxes: shift and scale, as shares of the box width.
constexpr double kShiftSd = 0.045;
constexpr double kScaleSd = 0.06;
// The regression stages: HOG window side at each, and the principal components each is fitted on.
constexpr int kStageWindows[] = {30, 18, 12, 9};
constexpr int kStages = static_cast<int>(std::size(kStageWindows));
constexpr int kStageComponents = 900;
// A least-squares step weighs each start by the square of its error. After the second stage fewer
// than two starts in a hundred lie more than 0.1 eye distances off their true points, but they
// hold nearly nine tenths of the squared error, so that the step would be fitted to them rather
// than to the faces. Each stage's step is fitted only on the starts within kNearStart[stage] eye
// distances of their true points (0: on every start): the third on those within 0.1, and the
// last, which only refines, on those within 0.035 (some four in five after the third stage). The
// fit-quality regression learns what a lost fit looks like from its own lost starts (LostStarts).
constexpr double kNearStart[kStages] = {0, 0, 0.10, 0.035};
// The fit-quality regression: its window and components, and the error (in eye distances) at
// which its label saturates at 100.
constexpr int kConfidenceWindow = 18;
constexpr int kConfidenceComponents = 300;
constexpr double kConfidenceSaturation = 0.3;
constexpr float kTrackerConfidence = -6.0f;
// The chain places its mean shape in the face detector's box shrunk about its centre to this share
// of its sides, and gives the box of the next frame in the same terms. The tracker ends a track
// whose box has a diagonal longer than the frame's longer side, which the detector's own box
// already exceeds for a face that fills a small picture.
constexpr double kChainBoxScale = 0.85;
constexpr int kSeed = 32;
constexpr int kThreads = 6;

const char kVersion[] = "production_config";
const char kYawMetric[] = "yaw";
const char kChainFolder[] = "quorvel0.83";
const char kHeadModel[] = "face_model_3d.bin";  // in kChainFolder
const char kFaceCascade[] = "haarcascade_frontalface_alt2.xml";
const char kScoreCascade[] = "haarcascade_frontalface_alt.xml";

// ---------------------------------------------------------------------------------------------
// Small helpers: configuration text, progress lines.

PTree JsonTree(const std::string& text) {
  std::istringstream in(text);
  PTree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

// A feature key: the named operator over the given keys (each a JSON value), with optional params.
std::string Op(const std::string& name, const std::vector<std::string>& inputs,
               const std::string& params = "") {
  std::string text = R"({"operator": {"name": ")" + name + "\"";
  for (const auto& input : inputs) text += R"(, "inputs": )" + input;
  if (!params.empty()) text += R"(, "params": )" + params;
  return text + "}}";
}

std::string Point(const std::string& row, int point) {
  return Op("SubsetPoint", {Quoted(row)}, Quoted(std::to_string(point)));
}

// The key of the chain's start box made from the detector's box `box` (x0, y0, x1, y1): each
// corner moved towards the other by half of 1 - kChainBoxScale of the side.
std::string ChainBox(const std::string& box) {
  std::ostringstream weights;
  weights << std::setprecision(6) << R"({"weight1_": )" << (1 + kChainBoxScale) / 2
          << R"(, "weight2_": )" << (1 - kChainBoxScale) / 2 << "}";
  return Op("WeightedSum", {Quoted(box), Op("SubsetPoint", {Quoted(box)}, Quoted("1,0"))},
            weights.str());
}

class Progress {
 public:
  void Step(const std::string& what) {
    std::cout << "[" << std::fixed << std::setprecision(0) << Seconds() << " s] " << what
              << std::endl;
  }
  double Seconds() const {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// ---------------------------------------------------------------------------------------------
// The labelled pictures.

struct Face {
  std::string file;
  float smile;       // 1 smiling, 0 not
  cv::Vec3f angles;  // roll, yaw, pitch in degrees
  MatF points;       // 1 x 68
};

// The rows of a faces table that carry landmarks, or every row (`points` empty where unknown).
std::vector<Face> ReadFaces(const fs::path& csv, bool every_row = false) {
  std::ifstream in(csv.string());
  if (!in) throw std::runtime_error("cannot read " + csv.string());
  std::string line;
  std::getline(in, line);
  std::vector<Face> faces;
  while (std::getline(in, line)) {
    const auto fields = train::SplitCsvLine(line);
    if (fields.size() != 5 + 2 * kPoints) continue;
    const bool labelled = !fields[5].empty();
    if (!labelled && !every_row) continue;
    Face face{fields[0],
              std::stof(fields[1]),
              {std::stof(fields[2]), std::stof(fields[3]), std::stof(fields[4])},
              MatF()};
    if (labelled) {
      face.points.create(1, 2 * kPoints);
      for (int i = 0; i < 2 * kPoints; ++i) face.points(i) = std::stof(fields[5 + i]);
    }
    faces.push_back(face);
  }
  return faces;
}

// The labelled pictures of train.csv in a fixed random order: nine tenths to fit, the rest held
// out for checking. The order depends on `rng` alone, so a later run finds the same split.
void SplitTrainingFaces(const fs::path& folder, cv::RNG& rng, std::vector<Face>& fit,
                        std::vector<Face>& held) {
  fit = ReadFaces(folder / "faces" / "train.csv");
  for (int i = static_cast<int>(fit.size()) - 1; i > 0; --i) {
    std::swap(fit[i], fit[rng.uniform(0, i + 1)]);
  }
  const auto held_out = static_cast<long>(fit.size() / 10);
  held.assign(fit.end() - held_out, fit.end());
  fit.resize(fit.size() - held.size());
}

// A picture made gray as the engine makes its frames gray (the decoder's own gray differs).
cv::Mat ReadGray(const fs::path& file) {
  const cv::Mat picture = cv::imread(file.string(), cv::IMREAD_COLOR);
  if (picture.empty()) throw std::runtime_error("cannot read " + file.string());
  cv::Mat gray;
  cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
  return gray;
}

// Mean point distance over the distance between the outer eye corners, per row.
MatF NormalisedErrors(const MatF& found, const MatF& truth) {
  MatF errors(found.rows, 1);
  for (int r = 0; r < found.rows; ++r) {
    const float* f = found.ptr<float>(r);
    const float* t = truth.ptr<float>(r);
    double sum = 0;
    for (int i = 0; i < kPoints; ++i)
      sum += std::hypot(f[2 * i] - t[2 * i], f[2 * i + 1] - t[2 * i + 1]);
    const double eyes =
        std::hypot(t[2 * kEyeRight] - t[2 * kEyeLeft], t[2 * kEyeRight + 1] - t[2 * kEyeLeft + 1]);
    errors(r) = static_cast<float>(sum / kPoints / eyes);
  }
  return errors;
}

// ---------------------------------------------------------------------------------------------
// The landmark chain, as the records of its configuration file. Each record's output feeds the
// next; the tracker hands in "gray_frames" and "bounding box" and reads "pt_prediction_all",
// "confidence_lr" and "new_bbox".

struct ChainRecord {
  std::string name;
  MapperConfig config;
};

MapperConfig Record(const std::string& type, const std::string& params, const std::string& io,
                    const std::string& model = "") {
  std::string text = R"({"type": ")" + type + R"(", "params": )" + params + R"(, "io": )" + io;
  if (!model.empty()) text += R"(, "model_path": )" + Quoted(model);
  return MapperConfig(JsonTree(text + "}"));
}

// An io record: one input key (JSON) and one output name.
std::string IO(const std::string& input, const std::string& output) {
  std::string text = R"({"input": )";
  text += input;
  text += R"(, "output": ")";
  text += output;
  return text + "\"}";
}

std::string StagePoints(int stage) { return "pt_" + std::to_string(stage); }
std::string StageModel(int stage) { return "stage" + std::to_string(stage + 1) + ".bin"; }

std::string HogParams(int window) {
  const std::string cell = std::to_string(window / 3);
  return R"({"w_winsize": )" + std::to_string(window) + R"(, "h_winsize": )" +
         std::to_string(window) + R"(, "w_cell": )" + cell + R"(, "h_cell": )" + cell +
         R"(, "w_block_in_cells": 3, "h_block_in_cells": 3, "w_overlap": )" + cell +
         R"(, "h_overlap": )" + cell + R"(, "nb_bins": 9, "pyr_levels": 1})";
}

std::string AffRange(int start, int end) {
  return Op("ColRange", {Quoted("aff")},
            R"({"start_": )" + std::to_string(start) + R"(, "end_": )" + std::to_string(end) + "}");
}

// Half the face image's width and height, for each point: the size of the crop in "aff" times its
// scales, as a row of x, y pairs like a row of points.
std::string FaceHalfSize() {
  const std::string ones =
      Op("ScalarAdd", {Op("ScalarMultiply", {Quoted("pt_0")}, R"({"weight_": 0})")},
         R"({"value_": 1})");
  const std::string size =
      Op("Multiply", {Op("Diff", {AffRange(5, 7), AffRange(3, 5)}), AffRange(0, 2)});
  return Op("ChangeRef",
            {ones, Op("Concatenate",
                      {Op("ScalarMultiply", {size}, R"({"weight_": 0.5})"), AffRange(2, 3)})});
}

// The key of `points` each moved, where a HOG window of side `window` about it would reach past
// the face image, to the nearest place where the window lies inside: a window outside gives an
// all-zero descriptor, which moves every point through the linear step that reads it. With h half
// the window and F half the image's side ("face_half_size"), x held in [h, 2F - h] is
// F + |x - h| / 2 - |x / 2 + h / 2 - F|, in the few operations that keys offer.
std::string WindowInside(const std::string& points, int window) {
  const double half = window / 2.0;
  std::ostringstream minus_half;
  std::ostringstream quarter;
  minus_half << R"({"value_": )" << -half << "}";
  quarter << R"({"value_": )" << half / 2 << "}";
  const std::string below = Op("Abs", {Op("ScalarAdd", {Quoted(points)}, minus_half.str())});
  const std::string above = Op(
      "Abs",
      {Op("Diff", {Op("ScalarAdd", {Op("ScalarMultiply", {Quoted(points)}, R"({"weight_": 0.5})")},
                      quarter.str()),
                   Quoted("face_half_size")})});
  return Op("Add",
            {Op("WeightedSum", {below, above}, R"({"weight1_": 0.5, "weight2_": -1})"),
             Quoted("face_half_size")},
            R"({"scale": 1})");
}

std::string HogIO(const std::string& points, int window, const std::string& output) {
  return R"({"input": {"gradient": "face_grad", "qangle": "face_qangle", "point": )" +
         WindowInside(points, window) + R"(}, "output": ")" + output + "\"}";
}

const std::string kTrueFacePoints = Op("ChangeRef", {Quoted("landmarks"), Quoted("aff")});

std::vector<ChainRecord> ChainRecords() {
  std::vector<ChainRecord> chain;
  // 1. Starting points from the box corners.
  chain.push_back(
      {"start", Record("MeanGuess", "{}",
                       R"({"input": {"input_point1": )" +
                           Op("ColRange", {Quoted("bounding box")}, R"({"start_": 0, "end_": 2})") +
                           R"(, "input_point2": )" +
                           Op("ColRange", {Quoted("bounding box")}, R"({"start_": 2, "end_": 4})") +
                           R"(}, "output": "pt_init"})",
                       "mean_guess.bin")});
  // 2. The face image: the eyes 40 pixels apart, cropped about them; the points moved into it.
  const std::string eyes = R"({"point1": )" + Point("pt_init", kEyeRight) + R"(, "point2": )" +
                           Point("pt_init", kEyeLeft) + R"(, "frame": "gray_frames"})";
  chain.push_back(
      {"face_frame", Record("CompAff", R"({"length": 40, "crop": true})", IO(eyes, "aff"))});
  // Training makes this record and "gradient" series by series, only while a HOG record reads them
  // (Training::Describe).
  chain.push_back(
      {"face_image", Record("IDMapper", R"({"processing": false})",
                            IO(Op("Resize", {Quoted("gray_frames"), Quoted("aff")}), "face_img"))});
  chain.push_back(
      {"face_points", Record("IDMapper", R"({"processing": true})",
                             IO(Op("ChangeRef", {Quoted("pt_init"), Quoted("aff")}), "pt_0"))});
  chain.push_back({"face_bounds", Record("IDMapper", R"({"processing": true})",
                                         IO(FaceHalfSize(), "face_half_size"))});
  chain.push_back(
      {"gradient", Record("HOGGradient", R"({"nb_bins": 9, "do_gammacorrection": true})",
                          R"({"input": "face_img",
                                          "output": {"gradient": "face_grad", "qangle": "face_qangle"}})")});
  // 3. The descent stages: appearance at the current points, a step, the moved points.
  for (int s = 0; s < kStages; ++s) {
    const std::string id = std::to_string(s + 1);
    chain.push_back({"hog" + id, Record("HOG", HogParams(kStageWindows[s]),
                                        HogIO(StagePoints(s), kStageWindows[s], "hog_" + id))});
    chain.push_back({"step" + id, Record("LinearRegression", "{}",
                                         IO(Quoted("hog_" + id), "step_" + id), StageModel(s))});
    chain.push_back(
        {"points" + id,
         Record("IDMapper", R"({"processing": true})",
                IO(Op("Add", {Quoted(StagePoints(s)), Quoted("step_" + id)}, R"({"scale": 1})"),
                   StagePoints(s + 1)))});
  }
  // 4. How far off the final points are likely to be, 0 (on the face) to 100.
  chain.push_back({"hog_fit", Record("HOG", HogParams(kConfidenceWindow),
                                     HogIO(StagePoints(kStages), kConfidenceWindow, "hog_fit"))});
  chain.push_back({"fit", Record("LinearRegression", "{}", IO(Quoted("hog_fit"), "confidence_lr"),
                                 "confidence_lr.bin")});
  // 5. Back to the frame, and the box for the next frame.
  chain.push_back(
      {"frame_points", Record("IDMapper", R"({"processing": true})",
                              IO(Op("InvChangeRef", {Quoted(StagePoints(kStages)), Quoted("aff")}),
                                 "pt_prediction_all"))});
  chain.push_back(
      {"next_box", Record("SimpleInvMeanGuess", R"({"interior_points": true})",
                          IO(Quoted("pt_prediction_all"), "new_bbox"), "mean_guess.bin")});
  return chain;
}

// The record called `name`.
const MapperConfig& Named(const std::vector<ChainRecord>& chain, const std::string& name) {
  for (const auto& record : chain) {
    if (record.name == name) return record.config;
  }
  throw std::logic_error("no record " + name);
}

// ---------------------------------------------------------------------------------------------
// The training set: one series per picture and side, one frame per starting box, then one series
// of one frame per changed copy.

struct Dataset {
  ListTimeSeries list;
  std::vector<int> face;  // for each series of a picture as it is, that picture's place in the list
  int pictures = 0;       // how many such series: they come first, the changed copies after them
};

// A series of `frames` copies of one picture and its true points.
TimeSeries PictureSeries(const cv::Mat& gray, const MatF& points, int frames) {
  VecI timestamps;
  VecMat images;
  MatF rows;
  for (int i = 0; i < frames; ++i) {
    timestamps.push_back(40 * i);
    images.push_back(gray);
    rows.push_back(points);
  }
  TimeSeries series(timestamps);
  series.SetFeature("gray_frames", images, Indexes());
  series.SetFeature("landmarks", rows, Indexes());
  return series;
}

// A changed copy of `gray` and its `points` (see kAugmentedCopies), drawn from `rng`.
TimeSeries AugmentedSeries(const cv::Mat& gray, const MatF& points, cv::RNG& rng) {
  const cv::Point2f right(points(2 * kEyeRight), points(2 * kEyeRight + 1));
  const cv::Point2f left(points(2 * kEyeLeft), points(2 * kEyeLeft + 1));
  const double eyes = cv::norm(right - left);
  const double roll = rng.uniform(-kAugmentRoll, kAugmentRoll);
  const double scale = rng.uniform(std::min(kAugmentEyes, eyes), eyes) / eyes;
  const cv::Mat turn = cv::getRotationMatrix2D((right + left) / 2, roll, scale);
  cv::Mat changed;
  cv::warpAffine(gray, changed, turn, gray.size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
  MatF moved(1, 2 * kPoints);
  for (int i = 0; i < kPoints; ++i) {
    const double x = points(2 * i);
    const double y = points(2 * i + 1);
    moved(2 * i) = static_cast<float>(turn.at<double>(0, 0) * x + turn.at<double>(0, 1) * y +
                                      turn.at<double>(0, 2));
    moved(2 * i + 1) = static_cast<float>(turn.at<double>(1, 0) * x + turn.at<double>(1, 1) * y +
                                          turn.at<double>(1, 2));
  }
  const double sigma = rng.uniform(0.0, kAugmentBlur);
  if (sigma > 0.3) cv::GaussianBlur(changed, changed, cv::Size(), sigma);
  const double contrast = rng.uniform(0.6, 1.3);
  const double brightness = rng.uniform(-30.0, 30.0);
  cv::Mat noise(changed.size(), CV_32F);
  rng.fill(noise, cv::RNG::NORMAL, 0, rng.uniform(0.0, kAugmentNoise));
  cv::Mat values;
  changed.convertTo(values, CV_32F, contrast, brightness);
  values += noise;
  values.convertTo(changed, CV_8U);
  return PictureSeries(changed, moved, 1);
}

// One series per picture, and per mirror image with `both_sides`; with `rng`, the changed copies
// of both follow all of those.
Dataset PictureSeries(const fs::path& folder, const std::vector<Face>& faces, int frames,
                      bool both_sides, cv::RNG* rng = nullptr) {
  Dataset data;
  ListTimeSeries changed;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const cv::Mat gray = ReadGray(folder / "faces" / faces[f].file);
    data.list.list_time_series_.push_back(PictureSeries(gray, faces[f].points, frames));
    data.face.push_back(static_cast<int>(f));
    if (!both_sides) continue;
    cv::Mat mirrored;
    cv::flip(gray, mirrored, 1);
    const MatF mirrored_points = train::MirroredPoints(faces[f].points, gray.cols);
    data.list.list_time_series_.push_back(PictureSeries(mirrored, mirrored_points, frames));
    data.face.push_back(static_cast<int>(f));
    const int copies =
        std::abs(faces[f].angles[1]) >= kTurnedYaw ? kTurnedCopies : kAugmentedCopies;
    for (int c = 0; rng && c < copies; ++c) {
      changed.list_time_series_.push_back(AugmentedSeries(gray, faces[f].points, *rng));
      changed.list_time_series_.push_back(AugmentedSeries(mirrored, mirrored_points, *rng));
    }
  }
  data.pictures = static_cast<int>(data.list.list_time_series_.size());
  for (auto& series : changed.list_time_series_) {
    data.list.list_time_series_.push_back(std::move(series));
  }
  return data;
}

// Runs the face detector on the first frame of `series`: "detected" there when it finds a face.
void DetectFaces(Mapper& detector, TimeSeries& series) { detector.Apply(series, VecI{0}); }

bool Detected(const TimeSeries& series) { return series.FeatureExist("detected", 0); }

// The detector's box in the chain's terms (ChainBox), where it found one.
MatF DetectedBox(const TimeSeries& series) {
  const TSKey box(JsonTree(ChainBox("detected")));
  return MatF(series(box, 0)).clone();
}

// A box about `box` moved and scaled at random, as between two frames of a moving face.
MatF Jitter(const MatF& box, cv::RNG& rng, double shift_sd, double scale_sd) {
  const double w = box(2) - box(0);
  const double cx = (box(0) + box(2)) / 2 + rng.gaussian(shift_sd * w);
  const double cy = (box(1) + box(3)) / 2 + rng.gaussian(shift_sd * w);
  const double s = 1 + rng.gaussian(scale_sd);
  MatF moved(1, 4);
  moved(0) = static_cast<float>(cx - s * (cx - box(0)));
  moved(1) = static_cast<float>(cy - s * (cy - box(1)));
  moved(2) = static_cast<float>(cx + s * (box(2) - cx));
  moved(3) = static_cast<float>(cy + s * (box(3) - cy));
  return moved;
}

// The starting boxes of a series: the detector's box in the chain's terms, which the multi-face
// engine hands the chain; the detector's own box, which the single-face engine's tracker hands it
// unchanged; then boxes about the truth, which also stand in for the first two where the detector
// found no face.
void SetStartBoxes(TimeSeries& series, const MatF& truth_box, cv::RNG& rng) {
  MatF boxes;
  for (int i = 0; i < series.NbTimestamps(); ++i) {
    if (i == 0 && Detected(series)) {
      boxes.push_back(DetectedBox(series));
    } else if (i == 1 && Detected(series)) {
      boxes.push_back(MatF(series("detected", 0)).clone());
    } else {
      boxes.push_back(Jitter(truth_box, rng, kShiftSd, kScaleSd));
    }
  }
  series.SetFeature("bounding box", boxes, Indexes());
}

// The lost fits of the fit-quality regression, one series of two frames per picture: the picture
// with a start box moved off the face by 0.6 to 1.2 box widths, and the picture upside down with
// a start box about its turned points.
Dataset LostStarts(const fs::path& folder, const std::vector<Face>& faces, cv::RNG& rng,
                   RowSampleMapper& box_of_points) {
  Dataset data;
  for (std::size_t f = 0; f < faces.size(); ++f) {
    const cv::Mat gray = ReadGray(folder / "faces" / faces[f].file);
    cv::Mat turned;
    cv::flip(gray, turned, -1);
    MatF turned_points = faces[f].points.clone();
    for (int i = 0; i < kPoints; ++i) {
      turned_points(2 * i) = static_cast<float>(gray.cols - 1) - turned_points(2 * i);
      turned_points(2 * i + 1) = static_cast<float>(gray.rows - 1) - turned_points(2 * i + 1);
    }
    TimeSeries series(VecI{0, 40});
    series.SetFeature("gray_frames", VecMat{gray, turned}, Indexes());
    MatF points;
    points.push_back(faces[f].points);
    points.push_back(turned_points);
    series.SetFeature("landmarks", points, Indexes());
    MatF boxes;
    const MatF off = box_of_points.ProcessSequence(faces[f].points);
    const double angle = rng.uniform(0.0, 2 * CV_PI);
    const double distance = rng.uniform(0.6, 1.2) * (off(2) - off(0));
    MatF moved = Jitter(off, rng, 0, kScaleSd);
    for (int c = 0; c < 4; c += 2) {
      moved(c) += static_cast<float>(distance * std::cos(angle));
      moved(c + 1) += static_cast<float>(distance * std::sin(angle));
    }
    boxes.push_back(moved);
    boxes.push_back(Jitter(box_of_points.ProcessSequence(turned_points), rng, kShiftSd, kScaleSd));
    series.SetFeature("bounding box", boxes, Indexes());
    data.list.list_time_series_.push_back(series);
    data.face.push_back(static_cast<int>(f));
  }
  return data;
}

// "fit_label": how far the chain's points lie from the true ones, 0 on them to 100 at
// kConfidenceSaturation eye distances or more.
void SetFitLabel(TimeSeries& series) {
  const MatF errors = NormalisedErrors(series("pt_prediction_all"), series("landmarks"));
  MatF labels(errors.rows, 1);
  for (int r = 0; r < errors.rows; ++r) {
    labels(r) = static_cast<float>(100 * std::min<double>(errors(r), kConfidenceSaturation) /
                                   kConfidenceSaturation);
  }
  series.SetFeature("fit_label", labels, Indexes());
}

// Mean label and mean prediction of the fit quality at the first frames of series [begin, end).
std::string QualitySummary(const ListTimeSeries& list, int begin, int end) {
  double label = 0;
  double predicted = 0;
  for (int s = begin; s < end; ++s) {
    label += MatF(list.list_time_series_[s]("fit_label", 0))(0);
    predicted += MatF(list.list_time_series_[s]("confidence_lr", 0))(0);
  }
  std::ostringstream text;
  text << std::fixed << std::setprecision(1) << "label " << label / (end - begin) << " / predicted "
       << predicted / (end - begin);
  return text.str();
}

// Mean distance, in degrees, of `yaw` from "yaw_label" over the series of `list`.
std::string YawError(const ListTimeSeries& list, const TSKey& yaw) {
  double sum = 0;
  for (const TimeSeries& series : list.list_time_series_) {
    sum += std::abs(MatF(series(yaw, 0))(0) - MatF(series("yaw_label", 0))(0));
  }
  std::ostringstream text;
  text << std::fixed << std::setprecision(2)
       << sum / static_cast<double>(list.list_time_series_.size());
  return text.str();
}

// The record of the metric configuration `records` that writes the yaw metric, its model path made
// absolute against the file's folder.
MapperConfig YawRecord(const fs::path& records) {
  for (const MapperConfig& record : MapperConfig::LoadMultiple(records, false)) {
    const VecS outputs = record.ReturnAllOutputs();
    if (std::find(outputs.begin(), outputs.end(), kYawMetric) != outputs.end()) return record;
  }
  throw std::runtime_error("no record of " + records.string() + " writes \"" + kYawMetric + "\"");
}

// A smile sequence of the points the chain gave on `sides` (a picture, then its mirror image if
// the detector found the face there too), as the engine hands them to the smile model.
TimeSeries ChainSmileSequence(const std::vector<const TimeSeries*>& sides, float smile) {
  VecMat frames;
  MatF points;
  for (const TimeSeries* side : sides) {
    frames.push_back((*side)("gray_frames", 0));
    points.push_back(MatF((*side)("pt_prediction_all", 0)));
  }
  return train::SmileSequence(frames, points, smile);
}

// The smile step's sequences of the fitted pictures where the detector found the face, with the
// points the chain gives there from the detector's box.
ListTimeSeries ChainSmileSequences(const Dataset& fit, const std::vector<Face>& faces) {
  ListTimeSeries sequences;
  for (std::size_t s = 0; s + 1 < fit.face.size(); s += 2) {
    const TimeSeries& picture = fit.list.list_time_series_[s];
    const TimeSeries& mirror = fit.list.list_time_series_[s + 1];
    if (!Detected(picture)) continue;
    std::vector<const TimeSeries*> sides{&picture};
    if (Detected(mirror)) sides.push_back(&mirror);
    sequences.list_time_series_.push_back(ChainSmileSequence(sides, faces[fit.face[s]].smile));
  }
  return sequences;
}

// ---------------------------------------------------------------------------------------------
// Training.

struct Trainer {
  fs::path chain_dir;  // where the models go
  fs::path scratch;    // intermediate models (the PCA bases before folding)
  Progress progress;

  std::shared_ptr<Mapper> Build(MapperConfig config) const {
    if (config.HasPath()) config.SetPath(chain_dir / config.model_path());
    return config.HasPath() && fs::exists(config.model_path()) ? LoadMapper(config)
                                                               : CreatePtrMapper(config);
  }

  static void ApplyAll(Mapper& mapper, ListTimeSeries& list) {
    for (auto& series : list.list_time_series_) mapper.Apply(series);
  }

  // A linear regression from the rows of `input` to `label`, fitted on `components` principal
  // components of the rows and folded back, so that it applies to the rows themselves.
  std::shared_ptr<Mapper> FitFolded(const MapperConfig& record, Mask& mask,
                                    const std::string& input, const std::string& label,
                                    int components) {
    const std::string tag = record.model_path().stem().string();
    auto pca = CreatePtrMapper(Record("PCAProjection",
                                      R"({"nb_components": )" + std::to_string(components) + "}",
                                      R"({"input": ")" + input + R"(", "output": "projected"})"));
    pca->Train(mask, {JsonTree(R"({"input": ")" + input + "\"}")});
    const fs::path pca_file = scratch / (tag + "_pca.bin");
    pca->Save(pca_file);
    progress.Step("  " + tag + ": principal components found");
    for (int s = 0; s < mask.NbSequences(); ++s) {
      if (!mask.IsActive(s)) continue;
      pca->Apply(mask.series(s), mask.ReturnActiveElements(s));
    }
    auto regression = CreatePtrMapper(
        Record("LinearRegression", "{}", R"({"input": "projected", "output": "unused"})"));
    regression->Train(mask, {JsonTree(R"({"input": "projected", "label": )" + label + "}")});
    const fs::path regression_file = scratch / (tag + "_on_pca.bin");
    regression->Save(regression_file);
    for (auto& series : mask.list()->list_time_series_) series.RemoveFeatures(VecS{"projected"});
    auto folded = std::make_shared<LinearRegression>(regression_file, pca_file);
    folded->SetIONames(record.ReturnFullTree().get_child(MapperConfig::KEY_IO));
    folded->Save(chain_dir / record.model_path());
    progress.Step("  " + tag + ": regression fitted and saved");
    return folded;
  }
};

// The normalised error of `points` (in the face image) at each of `frames` of `series`.
MatF FaceImageErrors(const TimeSeries& series, const std::string& points, const Indexes& frames) {
  static const TSKey truth(JsonTree(kTrueFacePoints));
  return NormalisedErrors(series(points, frames), series(truth, frames));
}

// Mean and median of the normalised error of `points` (in the face image) at the active frames.
std::pair<double, double> FaceImageError(const Mask& mask, const std::string& points) {
  MatF errors;
  for (int s = 0; s < mask.NbSequences(); ++s) {
    if (!mask.IsActive(s)) continue;
    errors.push_back(FaceImageErrors(mask.series(s), points, mask.ReturnActiveElements(s)));
  }
  std::vector<float> sorted(errors.begin(), errors.end());
  std::sort(sorted.begin(), sorted.end());
  return {cv::mean(errors)[0], sorted[sorted.size() / 2]};
}

std::string Percent(std::pair<double, double> error) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(2) << 100 * error.first << "% mean, "
       << 100 * error.second << "% median";
  return text.str();
}

// The frames of `data` whose `points` lie within `bound` eye distances of the true ones.
Mask NearStarts(Dataset& data, const std::string& points, double bound) {
  Mask near(&data.list);
  for (int s = 0; s < near.NbSequences(); ++s) {
    const MatF errors = FaceImageErrors(near.series(s), points, near.ReturnActiveElements(s));
    VecI kept;
    for (int f = 0; f < errors.rows; ++f) {
      if (errors(f) <= bound) kept.push_back(f);
    }
    if (kept.empty()) {
      near.SwitchOff(s);
    } else {
      near.SetActiveElements(s, kept);
    }
  }
  return near;
}

// A mask of the series of `data`, every frame active, or only the first.
Mask AllFrames(Dataset& data) { return Mask(&data.list); }
Mask FirstFrames(Dataset& data) {
  Mask mask(&data.list);
  for (int s = 0; s < mask.NbSequences(); ++s) mask.SetActiveElements(s, {0});
  return mask;
}

void WriteJson(const fs::path& file, const PTree& tree) {
  fs::create_directories(file.parent_path());
  boost::property_tree::write_json(file.string(), tree);
}

PTree FaceDetectorParams() {
  return JsonTree(R"({"cascade_path": ")" + std::string(kFaceCascade) +
                  R"(", "scale_factor": 1.1, "min_size_ratio": 0.15, "min_neighbors": 2})");
}

// The engine's face detector, with the cascade beside the configurations in `tracker_dir`; it
// writes the largest face's box as "detected".
std::shared_ptr<Mapper> FaceDetector(const fs::path& tracker_dir) {
  PTree params = FaceDetectorParams();
  params.put("cascade_path", tracker_dir / kFaceCascade);
  return CreatePtrMapper("ViolaJones", params,
                         JsonTree(R"({"input": "gray_frames", "output": {"bbox": "detected"}})"));
}

// The head model of the pose fit: the mean points, n x 3, then the shape basis, 3n x modes.
void WriteHeadModel(const fs::path& csv, const fs::path& model) {
  std::ifstream in(csv.string());
  if (!in) throw std::runtime_error("cannot read " + csv.string());
  std::string line;
  std::getline(in, line);
  MatF rows;
  while (std::getline(in, line)) {
    const auto fields = train::SplitCsvLine(line);
    MatF values(1, static_cast<int>(fields.size()) - 2);
    for (int i = 0; i < values.cols; ++i) values(i) = std::stof(fields[i + 2]);
    rows.push_back(values);
  }
  const MatF points = rows.col(0).clone().reshape(1, rows.rows / 3);
  const MatF basis = rows.colRange(1, rows.cols).clone();
  SaveArchiveFile(model, "cannot write ",
                  [&](portable_binary_oarchive& archive) { archive << points << basis; });
}

// The configurations of the face detector and of the two trackers, beside the chain.
void WriteEngineConfigs(const fs::path& tracker_dir) {
  PTree detector;
  detector.put("type", "ViolaJones");
  detector.add_child("params", FaceDetectorParams());
  detector.put("params.multi_faces", true);
  detector.put("io.input", "gray_frames");
  detector.put("io.output.bbox", "bounding box");
  PTree facedet;
  facedet.add_child("face_detector", detector);
  WriteJson(tracker_dir / "facedet_0.1.json", facedet);

  const std::string tracker_params =
      R"({"th_confidence": )" + std::to_string(kTrackerConfidence) +
      R"(, "confidence_fd_path": ")" + kScoreCascade + R"(", "detector_path": ")" + kChainFolder +
      R"(", "pose3d_path": ")" + kChainFolder + "/" + kHeadModel + R"("})";
  const std::string outputs = R"({"all_points": "pt_tavlix_tracker", "confidence": "confidence",
      "bbox": "bbox", "rotation": "rotation", "confidence_fd": "confidence_fd",
      "confidence_lr": "confidence_lr"})";
  // The engine hands in the detector's box; the chain starts from it in its own terms.
  PTree multi;
  multi.add_child("tracker",
                  JsonTree(R"({"type": "DynamicTracker", "params": )" + tracker_params +
                           R"(, "io": {"input": {"gray_frames": "gray_frames",
                                          "bounding box": )" +
                           ChainBox("bounding box") + R"(}, "output": )" + outputs + "}}"));
  WriteJson(tracker_dir / "multi_quorvel0.83.json", multi);

  PTree single_params = JsonTree(tracker_params);
  single_params.add_child("face_det_config", FaceDetectorParams());
  PTree single = multi;
  single.get_child("tracker").put("type", "SingleFaceTracker");
  single.get_child("tracker").put_child("params", single_params);
  // Its detector writes the box itself; the single-face engine tells one person from the next by
  // the right eye.
  single.get_child("tracker").get_child("io.input").erase("bounding box");
  single.get_child("tracker").put("io.output.pt_eye_outer_r", "pt_right_eye");
  WriteJson(tracker_dir / "single_quorvel0.83.json", single);
}

// One training run: the state that the steps hand on to each other, and the steps in order.
class Training {
 public:
  Training(const fs::path& folder, const fs::path& data_dir)
      : folder_(folder),
        data_dir_(data_dir),
        tracker_dir_(data_dir / kVersion / "tracker"),
        chain_(ChainRecords()) {
    trainer_.chain_dir = tracker_dir_ / kChainFolder;
    trainer_.scratch = data_dir / "scratch";
  }

  // Step 1: the cascades and the configurations beside the chain, and the head model. The yaw and
  // smile steps train the models that postprocess/static.json and raw/linear.json, already in
  // place, describe.
  void WriteConfigurations(const fs::path& cascades) {
    for (const fs::path& records : {YawRecords(), data_dir_ / kVersion / "raw" / "linear.json"}) {
      if (!fs::exists(records)) throw std::runtime_error("no " + records.string());
    }
    fs::create_directories(trainer_.chain_dir);
    fs::create_directories(trainer_.scratch);
    for (const char* cascade : {kFaceCascade, kScoreCascade}) {
      fs::copy_file(cascades / cascade, tracker_dir_ / cascade,
                    fs::copy_options::overwrite_existing);
    }
    WriteEngineConfigs(tracker_dir_);
    WriteHeadModel(folder_ / "face_model.csv", trainer_.chain_dir / kHeadModel);
  }

  // Step 2: the pictures, split into a fitted part and a held-out part, and the face detector's
  // box on each.
  void ReadPictures() {
    SplitTrainingFaces(folder_, rng_, faces_, held_);
    fit_ = PictureSeries(folder_, faces_, kStarts, true, &rng_);
    check_ = PictureSeries(folder_, held_, 1, false);
    progress().Step("Read " + std::to_string(faces_.size()) + " pictures to fit and " +
                    std::to_string(held_.size()) + " to check, with " +
                    std::to_string(fit_.list.list_time_series_.size()) +
                    " series to fit, changed copies included");
    // The changed copies start from boxes about their true points alone.
    auto detector = FaceDetector(tracker_dir_);
    int found = 0;
    for (Dataset* data : {&fit_, &check_}) {
      for (int s = 0; s < data->pictures; ++s) {
        DetectFaces(*detector, data->list.list_time_series_[s]);
      }
    }
    for (int s = 0; s < fit_.pictures; ++s) {
      found += Detected(fit_.list.list_time_series_[s]) ? 1 : 0;
    }
    progress().Step("Face detector: a face in " + std::to_string(found) + " of " +
                    std::to_string(fit_.pictures) + " sides");
  }

  // Step 3: the mean shape in the chain's box about each detected face, then the starting boxes.
  void FitStartShape() {
    Mask detected = FirstFrames(fit_);
    for (int s = 0; s < detected.NbSequences(); ++s) {
      if (!Detected(detected.series(s))) detected.SwitchOff(s);
    }
    auto start = trainer_.Build(Named(chain_, "start"));
    const std::string box = ChainBox("detected");
    start->Train(detected, {JsonTree(R"({"input": {"input_point1": )" +
                                     Op("ColRange", {box}, R"({"start_": 0, "end_": 2})") +
                                     R"(, "input_point2": )" +
                                     Op("ColRange", {box}, R"({"start_": 2, "end_": 4})") +
                                     R"(}, "label": "landmarks"})")});
    start->Save(trainer_.chain_dir / "mean_guess.bin");
    box_of_points_ = trainer_.Build(Named(chain_, "next_box"));
    for (Dataset* data : {&fit_, &check_}) {
      for (auto& series : data->list.list_time_series_) {
        SetStartBoxes(series, BoxMapper().ProcessSequence(MatF(series("landmarks", 0))), rng_);
      }
    }
    progress().Step("Mean shape fitted; starting boxes drawn");
  }

  // Step 4: the chain up to the first appearance, but for the face image and its gradient: those
  // are made again for each series whenever the appearance is read, and dropped at once (Describe),
  // since held for every series they would take nearly all the memory.
  void PlaceStarts() {
    for (; chain_[next_].config.type() != "HOG"; ++next_) ApplyToBoth(chain_[next_]);
    progress().Step("Starting points placed. Error at the start: " + StageErrors(0));
  }

  // Step 5: the descent stages, each trained on where the previous one left the points (a stage
  // with a bound in kNearStart only on the starts left within it of their true points).
  void FitStages() {
    for (int s = 0; s < kStages; ++s) {
      const std::string id = std::to_string(s + 1);
      Mask fitted = AllFrames(fit_);
      if (kNearStart[s] > 0) {
        const int starts = fitted.ReturnNbActiveElements();
        fitted = NearStarts(fit_, StagePoints(s), kNearStart[s]);
        progress().Step("Stage " + id + " is fitted on the " +
                        std::to_string(fitted.ReturnNbActiveElements()) + " of " +
                        std::to_string(starts) + " starts that lie near their faces");
      }
      ApplyToBoth(chain_[next_++]);  // the appearance at the current points
      auto step = trainer_.FitFolded(chain_[next_++].config, fitted, "hog_" + id,
                                     Op("Diff", {kTrueFacePoints, Quoted(StagePoints(s))}),
                                     kStageComponents);
      ApplyToBoth(*step);
      ApplyToBoth(chain_[next_++]);  // the moved points
      for (Dataset* data : {&fit_, &check_}) {
        for (auto& series : data->list.list_time_series_) series.RemoveFeatures(VecS{"hog_" + id});
      }
      progress().Step("Stage " + id + ": " + StageErrors(s + 1));
    }
  }

  // Step 6: the fit-quality regression. Its samples are the detector starts of the fitted
  // pictures and as many lost fits: starts far off the face, and upside-down pictures.
  void FitQuality() {
    Dataset lost = LostStarts(folder_, faces_, rng_, BoxMapper());
    for (std::size_t r = 0; r < next_; ++r) Apply(chain_[r], lost.list);
    for (Dataset* data : {&fit_, &check_, &lost}) {
      Describe(Named(chain_, "hog_fit"), data->list);
      Trainer::ApplyAll(*trainer_.Build(Named(chain_, "frame_points")), data->list);
      for (auto& series : data->list.list_time_series_) SetFitLabel(series);
    }
    // The lost series join the fitted ones for this step only; the smile step reads the first.
    const int first_lost = static_cast<int>(fit_.list.list_time_series_.size());
    for (auto& series : lost.list.list_time_series_) fit_.list.list_time_series_.push_back(series);
    Mask quality(&fit_.list);
    for (int s = 0; s < first_lost; ++s) quality.SetActiveElements(s, {0});
    auto fit_quality = trainer_.FitFolded(Named(chain_, "fit"), quality, "hog_fit",
                                          Quoted("fit_label"), kConfidenceComponents);
    ApplyToBoth(*fit_quality);
    progress().Step(
        "Fit quality (0 good .. 100 lost): " + QualitySummary(fit_.list, 0, first_lost) +
        " on fitted starts, " + QualitySummary(fit_.list, first_lost, quality.NbSequences()) +
        " on lost ones, " +
        QualitySummary(check_.list, 0, static_cast<int>(check_.list.list_time_series_.size())) +
        " held out");
  }

  // Step 7: the yaw metric. On a turned face the chain's points lie nearer the frontal mean shape
  // than the face's own, so the head fit reads less yaw than the table gives: the metric is the
  // fit's yaw through a straight line, fitted by least squares to the table's yaw on the
  // photographs where the detector finds the face. Not on their mirror images: each would bring the
  // label negated, which holds the line to no offset, while the table's yaw lies to one side of the
  // fit's.
  // The record of static.json that writes "yaw" is the line: training fits it on its own input
  // and saves it where its "model_path" points.
  void FitYaw() {
    ListTimeSeries fitted = HeadYaws(fit_, faces_, 2);
    ListTimeSeries held = HeadYaws(check_, held_, 1);
    const MapperConfig record = YawRecord(YawRecords());
    const PTree input = record.ReturnIOFeatureNames().front().get_child(Mapper::KEY_INPUT);
    const TSKey head_yaw(input);
    auto line = CreatePtrMapper(record);
    PTree entry;
    entry.put_child(Mapper::KEY_TRAINING_FEATURES, input);
    entry.put(Mapper::KEY_LABEL, "yaw_label");
    Mask all(&fitted);
    line->Train(all, {entry});
    line->Save(record.model_path());
    const auto& fitted_line = dynamic_cast<const LinearRegression&>(*line);
    std::ostringstream summary;
    summary << std::fixed << std::setprecision(3) << "Yaw: the head fit's times "
            << fitted_line.weights()(0) << " plus " << fitted_line.bias()(0) << std::setprecision(2)
            << " degrees; mean error on " << fitted.list_time_series_.size()
            << " fitted photographs " << YawError(fitted, head_yaw) << " before, ";
    Trainer::ApplyAll(*line, fitted);
    Trainer::ApplyAll(*line, held);
    const TSKey yaw(kYawMetric);
    summary << YawError(fitted, yaw) << " after; on " << held.list_time_series_.size()
            << " held out " << YawError(held, head_yaw) << " before, " << YawError(held, yaw)
            << " after";
    progress().Step(summary.str() + ": " + record.model_path().string());
  }

  // Step 8: the chain's configuration; the intermediate models go.
  void WriteChain() {
    PTree records;
    for (const auto& record : chain_) {
      records.add_child(record.name, record.config.ReturnFullTree());
    }
    WriteJson(trainer_.chain_dir / "Detector.json", records);
    fs::remove_all(trainer_.scratch);
    progress().Step("Wrote " + (trainer_.chain_dir / "Detector.json").string());
  }

  // Step 9: the smile model, on the points that the chain has just given on the fitted pictures,
  // and on the pictures of the training table that have no landmarks.
  void FitSmile() {
    ListTimeSeries smiles = ChainSmileSequences(fit_, faces_);
    fit_ = Dataset();
    check_ = Dataset();
    for (auto& series : UnlabelledSmileSequences().list_time_series_) {
      smiles.list_time_series_.push_back(std::move(series));
    }
    const train::SmileReport smile =
        train::TrainSmile(smiles, data_dir_ / kVersion,
                          [this](const std::string& line) { progress().Step("Smile: " + line); });
    std::ostringstream summary;
    summary << "Smile model (C " << smile.c << ", " << std::fixed << std::setprecision(1)
            << 100 * smile.cross_validated_accuracy << "% right on " << smile.faces
            << " faces, each held out once while choosing C): " << smile.model.string();
    progress().Step(summary.str());
  }

 private:
  Progress& progress() { return trainer_.progress; }
  RowSampleMapper& BoxMapper() { return dynamic_cast<RowSampleMapper&>(*box_of_points_); }

  fs::path YawRecords() const { return data_dir_ / kVersion / "postprocess" / "static.json"; }

  void ApplyToBoth(Mapper& mapper) {
    Trainer::ApplyAll(mapper, fit_.list);
    Trainer::ApplyAll(mapper, check_.list);
  }
  // `record` applied to every series of `list` as training runs the chain: a HOG record through
  // Describe, and the face image and gradient records only there.
  void Apply(const ChainRecord& record, ListTimeSeries& list) {
    if (record.config.type() == "HOG") {
      Describe(record.config, list);
    } else if (record.name != "face_image" && record.name != "gradient") {
      Trainer::ApplyAll(*trainer_.Build(record.config), list);
    }
  }
  void ApplyToBoth(const ChainRecord& record) {
    Apply(record, fit_.list);
    Apply(record, check_.list);
  }

  // The HOG record `hog` applied to each series of `list`, with the series' face image and gradient
  // made just before and dropped just after.
  void Describe(const MapperConfig& hog, ListTimeSeries& list) {
    const auto image = trainer_.Build(Named(chain_, "face_image"));
    const auto gradient = trainer_.Build(Named(chain_, "gradient"));
    const auto appearance = trainer_.Build(hog);
    for (auto& series : list.list_time_series_) {
      image->Apply(series);
      gradient->Apply(series);
      series.RemoveFeatures(VecS{"face_img"});
      appearance->Apply(series);
      series.RemoveFeatures(VecS{"face_grad", "face_qangle"});
    }
  }

  // One series of one frame for each photograph of `data` (not its mirror image) where the
  // detector found the face: the head fit of the points that the chain gave from the detector's
  // box, set up as the sample's tracker sets up its own (the jaw choice on, no shape refinement),
  // and the table's yaw as "yaw_label". `faces` is the list that `data.face` indexes; `sides` is
  // 2 where each photograph's series is followed by its mirror image's, 1 where there are none.
  ListTimeSeries HeadYaws(const Dataset& data, const std::vector<Face>& faces, std::size_t sides) {
    PTree params;
    params.put(Pose3D::PARAM_PATH, (trainer_.chain_dir / kHeadModel).string());
    params.put(Pose3D::PARAM_CHANGE_POINTS, true);
    auto pose = CreatePtrMapper("Pose3D", params, JsonTree(R"({"input": "pt_prediction_all",
                     "output": {"rotation": "rotation", "model": "head_points"}})"));
    ListTimeSeries yaws;
    for (std::size_t s = 0; s < data.face.size(); s += sides) {
      const TimeSeries& picture = data.list.list_time_series_[s];
      if (!Detected(picture)) continue;
      TimeSeries series(VecI{0});
      series.SetFeature("pt_prediction_all", MatF(picture("pt_prediction_all", 0)).clone(),
                        Indexes());
      series.SetFeature("yaw_label", MatF(1, 1, faces[data.face[s]].angles[1]), Indexes());
      pose->Apply(series);
      yaws.list_time_series_.push_back(std::move(series));
    }
    return yaws;
  }

  // The pictures of train.csv without landmarks serve the smile step alone: the chain places its
  // points on them from the detector's box as on any picture, and the table labels the smile.
  // None of them is held out, which only the labelled pictures are.
  ListTimeSeries UnlabelledSmileSequences() {
    auto detector = FaceDetector(tracker_dir_);
    ListTimeSeries sides;           // each picture whose face is found, then its mirror image's
    std::vector<float> smiles;      // for each such picture
    std::vector<std::size_t> kept;  // how many of its sides are in `sides`
    for (const Face& face : ReadFaces(folder_ / "faces" / "train.csv", true)) {
      if (!face.points.empty()) continue;
      const cv::Mat gray = ReadGray(folder_ / "faces" / face.file);
      cv::Mat mirrored;
      cv::flip(gray, mirrored, 1);
      std::size_t found = 0;
      for (const cv::Mat& side : {gray, mirrored}) {
        TimeSeries series(VecI{0});
        series.SetFeature("gray_frames", VecMat{side}, Indexes());
        DetectFaces(*detector, series);
        if (!Detected(series)) break;  // the mirror image counts only with the picture
        series.SetFeature("bounding box", DetectedBox(series), Indexes());
        sides.list_time_series_.push_back(std::move(series));
        ++found;
      }
      if (found == 0) continue;
      smiles.push_back(face.smile);
      kept.push_back(found);
    }
    for (const ChainRecord& record : chain_) Apply(record, sides);
    ListTimeSeries sequences;
    std::size_t next = 0;
    for (std::size_t i = 0; i < smiles.size(); ++i) {
      std::vector<const TimeSeries*> picture_sides;
      for (std::size_t k = 0; k < kept[i]; ++k)
        picture_sides.push_back(&sides.list_time_series_[next++]);
      sequences.list_time_series_.push_back(ChainSmileSequence(picture_sides, smiles[i]));
    }
    progress().Step("Smile: " + std::to_string(smiles.size()) +
                    " pictures without landmarks where the detector finds the face");
    return sequences;
  }

  // The error of the points of `stage` (0: the start) on the fitted and the held-out series.
  std::string StageErrors(int stage) {
    return "fit " + Percent(FaceImageError(AllFrames(fit_), StagePoints(stage))) + "; held out " +
           Percent(FaceImageError(AllFrames(check_), StagePoints(stage)));
  }

  const fs::path folder_;
  const fs::path data_dir_;
  const fs::path tracker_dir_;
  cv::RNG rng_{kSeed};
  Trainer trainer_;
  std::vector<ChainRecord> chain_;
  // The first record of the chain not yet applied (the face image and its gradient are applied
  // only inside Describe).
  std::size_t next_ = 0;
  std::vector<Face> faces_;
  std::vector<Face> held_;
  Dataset fit_;
  Dataset check_;
  std::shared_ptr<Mapper> box_of_points_;
};

int Train(const fs::path& folder, const fs::path& data_dir, const fs::path& cascades) {
  cv::setNumThreads(kThreads);
  Training training(folder, data_dir);
  training.WriteConfigurations(cascades);
  training.ReadPictures();
  training.FitStartShape();
  training.PlaceStarts();
  training.FitStages();
  training.FitQuality();
  training.FitYaw();
  training.WriteChain();
  training.FitSmile();
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Measuring: the multi-face engine on each picture, as one still image.

struct Measurement {
  int pictures = 0;
  int detected = 0;  // pictures where the face detector alone finds a face
  int found = 0;     // pictures where the engine reports a face
  int smile_right = 0;
  int with_points = 0;
  double point_error = 0;
  std::vector<float> point_errors;
  cv::Vec3d angle_error;
};

Measurement Measure(const fs::path& folder, const fs::path& data_dir,
                    const std::vector<Face>& faces) {
  TavlixMultiFace engine;
  IntegrationLayerParams params;
  params.data_dir = data_dir;
  if (!engine.Initialize(params)) {
    throw std::runtime_error("the engine cannot start from " + data_dir.string());
  }
  // The head angles and the smile score as metrics, each one float (postprocess/static.json).
  const std::string angles[] = {"roll", "yaw", "pitch"};
  const std::string smile = "smile";
  SetS metrics(std::begin(angles), std::end(angles));
  metrics.insert(smile);
  if (!engine.Activate(metrics)) {
    throw std::runtime_error("the data directory has no roll, yaw, pitch and smile metrics");
  }
  // The engine's own detector, to tell the pictures it misses from the faces the tracker drops.
  auto detector = FaceDetector(data_dir / kVersion / "tracker");
  Measurement result;
  for (const Face& face : faces) {
    ++result.pictures;
    const cv::Mat picture = cv::imread((folder / "faces" / face.file).string(), cv::IMREAD_COLOR);
    if (picture.empty()) throw std::runtime_error("cannot read " + face.file);
    cv::Mat gray;
    cv::cvtColor(picture, gray, cv::COLOR_BGR2GRAY);
    TimeSeries detection(VecI{0});
    detection.SetFeature("gray_frames", VecMat{gray}, Indexes());
    DetectFaces(*detector, detection);
    result.detected += Detected(detection) ? 1 : 0;
    engine.ProcessImage(picture);
    std::map<FaceId, VecF> points;
    if (engine.GetPoints({}, points) == 0) continue;
    ++result.found;
    const FaceId id = points.begin()->first;
    auto metric = [&](const std::string& name) {
      std::map<FaceId, float> values;
      engine.GetData(name, values);
      return values.at(id);
    };
    for (int a = 0; a < 3; ++a)
      result.angle_error[a] += std::abs(metric(angles[a]) - face.angles[a]);
    // The sample's smile score is 50 on the model's boundary.
    result.smile_right += (metric(smile) > 50) == (face.smile > 0.5f) ? 1 : 0;
    if (face.points.empty()) continue;
    ++result.with_points;
    const float error = NormalisedErrors(MatF(points.at(id), true).reshape(1, 1), face.points)(0);
    result.point_error += error;
    result.point_errors.push_back(error);
  }
  return result;
}

void Report(const std::string& what, Measurement m) {
  std::sort(m.point_errors.begin(), m.point_errors.end());
  const auto beyond =
      std::count_if(m.point_errors.begin(), m.point_errors.end(), [](float e) { return e > 0.1f; });
  std::cout << std::fixed << std::setprecision(1) << what << ": a face in " << m.found << " of "
            << m.pictures << " pictures (" << 100.0 * m.found / m.pictures
            << "%; the detector alone finds one in " << m.detected << "); landmark error "
            << std::setprecision(2) << 100 * m.point_error / m.with_points << "% over "
            << m.with_points << " labelled (median "
            << 100 * m.point_errors[m.point_errors.size() / 2] << "%, " << beyond
            << " beyond 10%); mean angle error roll " << m.angle_error[0] / m.found << ", yaw "
            << m.angle_error[1] / m.found << ", pitch " << m.angle_error[2] / m.found
            << " degrees; smile right on " << m.smile_right << " (" << std::setprecision(1)
            << 100.0 * m.smile_right / m.found << "%)" << std::endl;
}

}  // namespace
}  // namespace tavlix

int main(int argc, char** argv) {
  try {
    const std::string mode = argc > 1 ? argv[1] : "";
    if ((mode == "--measure" || mode == "--measure-held-out") && argc == 4) {
      std::vector<tavlix::Face> faces;
      if (mode == "--measure") {
        faces = tavlix::ReadFaces(boost::filesystem::path(argv[2]) / "faces" / "test.csv", true);
      } else {
        std::vector<tavlix::Face> fit;
        cv::RNG rng(tavlix::kSeed);
        tavlix::SplitTrainingFaces(argv[2], rng, fit, faces);
      }
      tavlix::Report(mode == "--measure" ? "test.csv" : "held-out part of train.csv",
                     tavlix::Measure(argv[2], argv[3], faces));
      return 0;
    }
    if (argc == 4 || argc == 3) {
      const boost::filesystem::path cascades = argc == 4 ? argv[3] : TAVLIX_CASCADE_DIR;
      return tavlix::Train(argv[1], argv[2], cascades);
    }
    std::cerr << "usage: train <faces folder> <data directory> [cascade folder]\n"
                 "       train --measure | --measure-held-out <faces folder> <data directory>\n";
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "train: " << error.what() << "\n";
    return 1;
  }
}
