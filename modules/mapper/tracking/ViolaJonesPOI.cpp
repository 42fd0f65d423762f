/*
 * Runs the face cascade at pixels taken from point features of the series. SetInput and SetOutput
 * must have named the features before ApplyOneElement, which gathers the points of every input
 * into one list and hands it to detectFaces; that equalizes the frame, scans it and writes the
 * largest box. An empty list means a whole-frame scan there, so the row count decides whether an
 * empty list may be passed on.
 */
#include "mapper/tracking/ViolaJonesPOI.h"

#include <cmath>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "mapper/tracking/ViolaJones.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

BoostPath CascadePath(const MapperParams& params) {
  if (params.get_child_optional(ViolaJones::PARAM_CASCADE_PATH)) {
    return params.get<BoostPath>(ViolaJones::PARAM_CASCADE_PATH);
  }
  return params.get<BoostPath>(ViolaJonesPOI::PARAM_CASCADE);
}

// The nearest pixel, unless the value has none: lrint would give an unspecified number, and the
// window of an arbitrary pixel would be evaluated.
bool NearestPixel(float value, int& pixel) {
  // As a float the largest int rounds up to 2147483648, so >= is needed to refuse that value; the
  // next float below, 2147483520, still fits an int.
  if (!std::isfinite(value) ||
      std::fabs(value) >= static_cast<float>(std::numeric_limits<int>::max())) {
    return false;
  }
  // In the default rounding mode halves go to the even neighbour: 2.5 becomes 2 and 3.5 becomes 4.
  pixel = static_cast<int>(std::lrint(value));
  return true;
}

// Appends the points of one matrix, a row per point; the number of rows.
int AppendPoints(const cv::Mat& matrix, std::vector<cv::Point>& points) {
  if (matrix.empty()) return 0;
  MatF values;
  matrix.convertTo(values, CV_32F);
  values = values.reshape(1, matrix.rows);
  if (values.cols < 2) {
    TAVLIX_THROW(RuntimeError, "ViolaJonesPOI: a point needs x and y, a row holds ", values.cols,
                 " value(s)");
  }
  for (int r = 0; r < values.rows; ++r) {
    cv::Point point;
    if (NearestPixel(values(r, 0), point.x) && NearestPixel(values(r, 1), point.y)) {
      points.push_back(point);
    }
  }
  // Rows whose points were dropped count as well: three rows, one of them NaN, add two points but
  // return 3.
  return values.rows;
}

}  // namespace

ViolaJonesPOI::ViolaJonesPOI(const MapperParams& params)
    : cascade_(LoadFaceCascade(CascadePath(params))),
      scale_factor_(OptionalParam<float>(params, ViolaJones::PARAM_SCALE_FACTOR, 1.1f)),
      min_neighbors_(OptionalParam<int>(params, ViolaJones::PARAM_MIN_NEIGHBORS, 2)),
      min_size_(OptionalParam<int>(params, ViolaJones::PARAM_MIN_SIZE_WIDTH, 30),
                OptionalParam<int>(params, ViolaJones::PARAM_MIN_SIZE_HEIGHT, 30)) {
  RejectKeysOutside<ConfigurationError>(
      params,
      {PARAM_CASCADE, ViolaJones::PARAM_CASCADE_PATH, ViolaJones::PARAM_SCALE_FACTOR,
       ViolaJones::PARAM_MIN_SIZE_WIDTH, ViolaJones::PARAM_MIN_SIZE_HEIGHT,
       ViolaJones::PARAM_MIN_NEIGHBORS},
      "Unexpected key(s) in ViolaJonesPOI initialization: ");
}

std::shared_ptr<Mapper> ViolaJonesPOI::CloneShared() {
  return std::make_shared<ViolaJonesPOI>(*this);
}

void ViolaJonesPOI::SetInput(const PTree& io) {
  const PTree& input = io.get_child(KEY_INPUT);
  frame_key_ = TSKey(input.get_child(INPUT_FRAME));
  poi_keys_.clear();
  // A lookup by key yields a single child, so the repeated key is collected by walking all
  // children.
  for (const auto& [key, child] : input) {
    if (key == INPUT_POI) poi_keys_.emplace_back(child);
  }
  if (poi_keys_.empty()) {
    TAVLIX_THROW(ConfigurationError, "No keypoints given for ViolaJones at POI");
  }
}

void ViolaJonesPOI::SetOutput(const PTree& io) {
  out_bbox_ = io.get<std::string>(KEY_OUTPUT + "." + OUTPUT_BBOX);
}

bool ViolaJonesPOI::ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) {
  const cv::Mat frame = series(frame_key_, position);
  std::vector<cv::Point> points;
  int rows = 0;
  // One input without rows and one whose only row is NaN give rows 1 and no points, so the frame
  // is skipped rather than searched everywhere.
  for (const TSKey& key : poi_keys_) rows += AppendPoints(series(key, position), points);
  // Only points without rows search the whole frame; points without a window find nothing.
  if (rows > 0 && points.empty()) return false;
  return detectFaces(frame, points, out);
}

bool ViolaJonesPOI::detectFaces(const cv::Mat& frame, const std::vector<cv::Point>& points,
                                MapKeyMat& out) {
  cv::Mat equalized;
  // Equalized into a separate matrix, so the caller's frame stays unchanged.
  cv::equalizeHist(frame, equalized);
  std::vector<cv::Rect> boxes;
  std::vector<int> levels;
  std::vector<double> weights;
  cascade_.detectMultiScale(equalized, boxes, levels, weights, scale_factor_, min_neighbors_,
                            ViolaJones::kScaleImage, min_size_, cv::Size(), false, points);
  if (boxes.empty()) return false;
  out[out_bbox_] = BoxRow(boxes, false);
  return true;
}

}  // namespace tavlix
