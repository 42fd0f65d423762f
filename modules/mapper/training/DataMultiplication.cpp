/*
 * Builds the enlarged series beside the input and swaps it in at the end. Apply collects the n
 * images and points, AppendMirrored adds n more, and AppendRotated then reads those first n *
 * mirrors entries once for each sign of the angle. Images and points grow in step, in the order of
 * the shifted time axis, while the pan angle and the kept features are repeated afterwards as
 * whole blocks of rows. The keys must have been set by SetInput before Apply runs.
 */
#include "mapper/training/DataMultiplication.h"

#include <opencv2/imgproc.hpp>

#include "core/base/param_readers.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

// Apply stores each result under the one raw name that its key reads, so a key over several
// features would leave no single name to write to.
TSKey SingleFeatureKey(const PTree& node) {
  TSKey key(node);
  if (key.GetUniqueFeatureNames().size() != 1) {
    TAVLIX_THROW(NotImplementedError, "I was lazy: ",
                 "Data Multiplication does not support TSKey with more than one input");
  }
  return key;
}

// Relies on the check in SingleFeatureKey that the set of names holds exactly one.
const std::string& RawName(const TSKey& key) { return *key.GetUniqueFeatureNames().begin(); }

// Both coordinates must be negative: (-3, 20) is a real point just left of the image and is
// transformed like the others.
bool Missing(float x, float y) { return x < 0 && y < 0; }

// The points of `row` mirrored in an image of `cols` columns, then renumbered: point j takes the
// mirrored position of point mirror[j].
MatF MirrorPoints(const MatF& row, int cols, const VecI& mirror) {
  MatF mirrored(1, row.cols);
  for (int p = 0; p < row.cols / 2; ++p) {
    const float x = row(2 * p);
    const float y = row(2 * p + 1);
    const bool missing = Missing(x, y);
    // Columns run from 0 to cols - 1, so in an image of 100 columns x = 10 goes to 89, the same
    // column that cv::flip gives the pixel.
    mirrored(2 * p) = missing ? -1.0f : static_cast<float>(cols - 1) - x;
    mirrored(2 * p + 1) = missing ? -1.0f : y;
  }
  // A second matrix is needed because points trade places: with the list 1,0,2 point 0 takes point
  // 1 and point 1 takes point 0, and doing this in place would overwrite one of them before it is
  // read.
  MatF renumbered(1, row.cols);
  for (int p = 0; p < row.cols / 2; ++p) {
    renumbered(2 * p) = mirrored(2 * mirror[p]);
    renumbered(2 * p + 1) = mirrored(2 * mirror[p] + 1);
  }
  return renumbered;
}

// The points of `row` moved by the 2 x 3 affine matrix `r` (double).
MatF RotatePoints(const MatF& row, const cv::Mat& r) {
  MatF moved(1, row.cols);
  for (int p = 0; p < row.cols / 2; ++p) {
    const double x = row(2 * p);
    const double y = row(2 * p + 1);
    // Tested before the matrix is applied, which would turn (-1, -1) into coordinates that look
    // like those of a real point.
    if (Missing(static_cast<float>(x), static_cast<float>(y))) {
      moved(2 * p) = moved(2 * p + 1) = -1.0f;
      continue;
    }
    moved(2 * p) =
        static_cast<float>(r.at<double>(0, 0) * x + r.at<double>(0, 1) * y + r.at<double>(0, 2));
    moved(2 * p + 1) =
        static_cast<float>(r.at<double>(1, 0) * x + r.at<double>(1, 1) * y + r.at<double>(1, 2));
  }
  return moved;
}

// The matrix is repeated as a block, so rows a, b become a, b, a, b and stay in step with the
// copies of the time axis.
MatF RepeatRows(const MatF& m, int times) {
  MatF out;
  cv::repeat(m, times, 1, out);
  return out;
}

// MirrorPoints uses the entries as point numbers without a check of its own, so length and range
// are verified here first.
void CheckMirrorList(const VecI& mirror_list, int nb_points) {
  bool fits = static_cast<int>(mirror_list.size()) == nb_points;
  for (int j : mirror_list) fits = fits && j >= 0 && j < nb_points;
  if (!fits) {
    TAVLIX_THROW(RuntimeError, "The mirror list of Data Multiplication does not fit the ",
                 nb_points, " points of a frame.");
  }
}

// Appends the mirror image of each of the first `count` images and, when given, their points.
void AppendMirrored(int count, const VecI& mirror_list, VecMat& images, MatF* points) {
  // `count` is fixed by the caller since `images` grows inside the loop; testing its size instead
  // would never end.
  for (int i = 0; i < count; ++i) {
    cv::Mat flipped;
    cv::flip(images[i], flipped, 1);
    images.push_back(flipped);
    if (points) points->push_back(MirrorPoints(points->row(i), images[i].cols, mirror_list));
  }
}

// Appends each of the first `count` images turned by `angle` degrees about its centre (bilinear,
// border 0) and, when given, their points turned with them.
void AppendRotated(int count, float angle, VecMat& images, MatF* points) {
  for (int i = 0; i < count; ++i) {
    // This reference is used only before the push_back below, which may move the elements of the
    // vector.
    const cv::Mat& image = images[i];
    // The centre is the pixel at half the size, in whole pixels.
    const int centre_x = image.cols / 2;
    const int centre_y = image.rows / 2;
    // The matrix maps source to destination. warpAffine inverts it itself when sampling, so the
    // same matrix moves the points along with the pixels.
    const cv::Mat r = cv::getRotationMatrix2D(
        cv::Point2f(static_cast<float>(centre_x), static_cast<float>(centre_y)), angle, 1.0);
    cv::Mat rotated;
    cv::warpAffine(image, rotated, r, image.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                   cv::Scalar::all(0));
    images.push_back(rotated);
    if (points) points->push_back(RotatePoints(points->row(i), r));
  }
}

// The time axis of `copies` copies of a series, one after the other: copy k is shifted by k times
// (last timestamp + 1).
VecI RepeatedTimestamps(const VecI& t, int copies) {
  VecI timestamps;
  for (int k = 0; k < copies; ++k) {
    // Stamps 0, 40, 80 in two copies give 0, 40, 80, 81, 121, 161. The extra 1 keeps a copy that
    // starts at 0 from repeating the last stamp of the copy before it. An empty axis never reaches
    // t.back().
    for (int stamp : t) timestamps.push_back(k * (t.back() + 1) + stamp);
  }
  return timestamps;
}

}  // namespace

DataMultiplication::DataMultiplication(const MapperParams& params)
    : rotation_(OptionalParam<float>(params, PARAM_ROTATION, 0.0f)) {
  if (const auto mirror = params.get_optional<std::string>(PARAM_MIRROR)) {
    mirror_list_ = StringToVec<int>(*mirror, ',');
    mirror_ = !mirror_list_.empty();
  }
  if (const auto keep = params.get_optional<std::string>(PARAM_FEAT_TO_KEEP)) {
    feat_to_keep_ = StringToVec<std::string>(*keep, ',');
  }
  // Tested after both parameters are read; an empty mirror list counts as no mirroring.
  if (!mirror_ && rotation_ == 0.0f) {
    TAVLIX_THROW(RuntimeError, "This mapper is configured to do nothing... which is not allowed !");
  }
}

void DataMultiplication::SetInput(const PTree& io) {
  const PTree& in = io.get_child(KEY_INPUT);
  image_ = SingleFeatureKey(in.get_child(INPUT_IMAGE));
  // The optional keys are cleared so that a second call without them does not keep those of the
  // first.
  points_.reset();
  pan_angle_.reset();
  if (const auto points = in.get_child_optional(INPUT_POINTS)) points_ = SingleFeatureKey(*points);
  if (const auto pan = in.get_child_optional(INPUT_PAN_ANGLE)) pan_angle_ = SingleFeatureKey(*pan);
}

void DataMultiplication::SetOutput(const PTree& /*io*/) {}

void DataMultiplication::Apply(TimeSeries& series, const Indexes& indexes) {
  const int n = series.NbTimestamps();
  if (!indexes.Full() || indexes.nb_elements() != n) {
    TAVLIX_THROW(RuntimeError, "Data Multiplication works on every frame of a series only.");
  }
  const int mirrors = mirror_ ? 2 : 1;
  // Mirroring alone gives 2 copies, rotation alone 3 and both together 6.
  const int copies = mirrors * (rotation_ != 0.0f ? 3 : 1);
  const Indexes all({}, n);

  VecMat images;
  for (int i = 0; i < n; ++i) images.push_back(series(image_, i));
  MatF points;
  if (points_) {
    // Rows are appended to this matrix below, so it is a private copy.
    points = series(*points_, all).clone();
    if (points.cols % 2 != 0) {
      TAVLIX_THROW(RuntimeError, "Data Multiplication expects x, y pairs of points, not ",
                   points.cols, " values a frame.");
    }
  }
  if (mirror_ && points_) CheckMirrorList(mirror_list_, points.cols / 2);

  if (mirror_) AppendMirrored(n, mirror_list_, images, points_ ? &points : nullptr);
  if (rotation_ != 0.0f) {
    for (const float angle : {rotation_, -rotation_}) {
      // The count stays at n * mirrors for both angles; with images.size() the second pass would
      // also turn the results of the first.
      AppendRotated(n * mirrors, angle, images, points_ ? &points : nullptr);
    }
  }

  TimeSeries multiplied(RepeatedTimestamps(series.timestamps(), copies));
  for (const auto& [name, context] : series.all_contexts()) multiplied.SetContext(name, context);
  multiplied.SetFeature(RawName(image_), images, Indexes());
  if (points_) multiplied.SetFeature(RawName(*points_), points, Indexes());
  if (pan_angle_) {
    MatF pan = series(*pan_angle_, all).clone();
    if (mirror_) {
      const MatF negated = -pan;
      // The pan matrix now holds one row for each unrotated copy of a frame. Turning the image
      // leaves the angle as it is, so the block is merely repeated, 3 times with rotation and once
      // without.
      pan.push_back(negated);
    }
    multiplied.SetFeature(RawName(*pan_angle_), RepeatRows(pan, copies / mirrors), Indexes());
  }
  for (const std::string& name : feat_to_keep_) {
    if (series.features().count(name) == 0) continue;
    multiplied.SetFeature(name, RepeatRows(series(name, all), copies), Indexes());
  }
  // Assigned last, once each step that can throw has worked on `multiplied` alone.
  series = multiplied;
}

}  // namespace tavlix
