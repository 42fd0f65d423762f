#include "mapper/geometry/warp_support.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/base/Mapper.h"
#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"

namespace tavlix {

int ReadOutputSize(const MapperParams& params, const std::string& key, const std::string& what) {
  const int size = RequiredParam<int>(params, key);
  if (size < 1) TAVLIX_THROW(ConfigurationError, "Invalid ", what, " provided: ", size);
  return size;
}

std::vector<cv::Point2f> ReadDestPoints(const MapperParams& params, const std::string& key,
                                        std::size_t count) {
  const VecF numbers = StringToVec<float>(RequiredParam<std::string>(params, key), ' ');
  if (numbers.size() != count) {
    TAVLIX_THROW(ConfigurationError, "Unexpected number of points: ", numbers.size());
  }
  std::vector<cv::Point2f> points;
  for (std::size_t i = 0; i + 1 < numbers.size(); i += 2) {
    points.emplace_back(numbers[i], numbers[i + 1]);
  }
  return points;
}

void ReadWarpInputs(const PTree& io, const std::string& frame_key, const std::string& points_key,
                    std::size_t nb_points, std::string& frame_name, VecS& point_names) {
  const auto input = io.get_child_optional(Mapper::KEY_INPUT);
  if (!input) TAVLIX_THROW(ConfigurationError, "No input provided.");
  for (const auto& [key, child] : *input) {
    if (key != frame_key && key != points_key) {
      TAVLIX_THROW(ConfigurationError, "Unrecognized input key: ", key);
    }
  }
  point_names = StringsFromIdenticalKey(*input, points_key);
  if (point_names.size() != nb_points) {
    TAVLIX_THROW(ConfigurationError, "Invalid number of ", points_key, " points (expected ",
                 nb_points, ") : ", point_names.size());
  }
  const auto frame = input->get_child_optional(frame_key);
  if (!frame)
    TAVLIX_THROW(ConfigurationError, "Missing input: ", Mapper::KEY_INPUT, ".", frame_key);
  frame_name = frame->data();
}

cv::Mat FrameAt(const TimeSeries& series, const std::string& name, int position) {
  if (!series.FeatureExist(name, position)) {
    TAVLIX_THROW(RuntimeError, "Unable to locate frame: ", name, " for index: ", position);
  }
  return series(name, position);
}

cv::Point2f PointAt(const TimeSeries& series, const std::string& name, int position) {
  if (!series.FeatureExist(name, position)) {
    TAVLIX_THROW(RuntimeError, "Unable to locate point: ", name, " for index: ", position);
  }
  MatF point;
  series(name, position).convertTo(point, CV_32F);
  return MatF2Pointf(point);
}

cv::Mat LevelEyesTransform(const cv::Point2f& s0, const cv::Point2f& s1, const cv::Point2f& d0,
                           const cv::Point2f& d1, float sx, float sy) {
  if (d0.y != d1.y) {
    TAVLIX_THROW(NotImplementedError,
                 "I was lazy: ", "eye dest points must be aligned horizontally");
  }
  // atan, not atan2: eyes given right to left are levelled, not turned over.
  const auto a = static_cast<float>(std::atan(static_cast<double>(s1.y - s0.y) / (s1.x - s0.x)));
  const float c = std::cos(a);
  const float s = std::sin(a);
  cv::Mat_<float> m(2, 3);
  m << sx * c, sx * s, (1 - sx * c) * s0.x - sx * s * s0.y + (d0.x - s0.x),  //
      -sy * s, sy * c, (1 - sy * c) * s0.y + sy * s * s0.x + (d0.y - s0.y);
  return m;
}

cv::Mat WarpFrame(const cv::Mat& frame, const cv::Mat& transform, int width, int height) {
  cv::Mat out;
  cv::warpAffine(frame, out, transform, cv::Size(width, height), cv::INTER_CUBIC,
                 cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return out;
}

}  // namespace tavlix
