// What the affine face warps share: reading their output size, destination points and inputs, and
// the transform that levels the eye line.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

class TimeSeries;

// The int at `key`, at least 1. Absent: ConfigurationError "Missing parameter: <key>"; smaller:
// ConfigurationError "Invalid <what> provided: <value>".
int ReadOutputSize(const MapperParams& params, const std::string& key, const std::string& what);

// The numbers of the space-separated text at `key`, read as `count` / 2 points (x, y). Another
// count: ConfigurationError "Unexpected number of points: <count>".
std::vector<cv::Point2f> ReadDestPoints(const MapperParams& params, const std::string& key,
                                        std::size_t count);

// Reads "input": the feature name under `frame_key` and exactly `nb_points` names under the
// repeated `points_key`. Another count: ConfigurationError "Invalid number of <points_key> points
// (expected <nb_points>) : <count>"; another key: "Unrecognized input key: <key>".
void ReadWarpInputs(const PTree& io, const std::string& frame_key, const std::string& points_key,
                    std::size_t nb_points, std::string& frame_name, VecS& point_names);

// The frame sample at `position`; absent: RuntimeError "Unable to locate frame: <name> for index:
// <position>".
cv::Mat FrameAt(const TimeSeries& series, const std::string& name, int position);
// The point sample at `position`; absent: RuntimeError "Unable to locate point: ...".
cv::Point2f PointAt(const TimeSeries& series, const std::string& name, int position);

// The 2 x 3 transform that rotates by a = atan((s1.y - s0.y) / (s1.x - s0.x)) about s0, scales x
// by sx and y by sy, and moves s0 onto d0. Raises NotImplementedError "I was lazy: eye dest points
// must be aligned horizontally" unless d0 and d1 have the same height (d1 only serves this check).
cv::Mat LevelEyesTransform(const cv::Point2f& s0, const cv::Point2f& s1, const cv::Point2f& d0,
                           const cv::Point2f& d1, float sx, float sy);

// `frame` warped by the 2 x 3 `transform` into a width x height image: bicubic, constant border 0.
cv::Mat WarpFrame(const cv::Mat& frame, const cv::Mat& transform, int width, int height);

}  // namespace tavlix
