// Small good files of every kind the engine reads, as bytes: what the damaged-input sweeps damage
// and what the fuzz targets start from. Model files hold the records their mapper reads, in a
// portable archive with its header, as SaveModel writes them.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/vector.hpp>
#include <opencv2/core.hpp>

#include "support/archive_bytes.h"
#include "support/mapper_testing.h"
#include "utils/opencv_serialization.h"
#include "utils/types.h"

namespace tavlix::testing {

// PCAProjection with two components of four values: the mean, then the components as rows.
inline std::string SmallPcaModel() {
  return SaveToBytes(Rows({{1, 2, 3, 4}}), Rows({{1, 0, 0, 0}, {0, 0.6f, 0.8f, 0}}));
}

// LDAProjection: three values onto five columns.
inline std::string SmallLdaModel() {
  return SaveToBytes(Rows({{1, 0, 0, 2, 1}, {0, 1, 0, 0, -1}, {0, 0, 1, 1, 0}}));
}

// LinearRegression: the bias row, then the weights of two inputs for two outputs.
inline std::string SmallLinearModel() {
  return SaveToBytes(Rows({{1, 0}}), Rows({{2, 0}, {-1, 1}}));
}

// MeanGuess: the x and the y ratios of three points.
inline std::string SmallMeanGuessModel() {
  return SaveToBytes(Rows({{0.5f, 1, 0.25f}}), Rows({{0, 0.5f, -1}}));
}

// ApproxKernel: gamma, two landmarks of two values, a 2 x 2 projection.
inline std::string SmallKernelModel() {
  return SaveToBytes(1.0, Rows({{0, 0}, {1, 0}}), Rows({{1, 0}, {0, 1}}));
}

// Pose3D: a head of 58 points with one mode; the values are arbitrary but fixed.
inline std::string SmallHeadModel() {
  MatF points(58, 3);
  MatF basis(58 * 3, 1);
  cv::RNG random(7);
  random.fill(points, cv::RNG::UNIFORM, -5.0f, 5.0f);
  random.fill(basis, cv::RNG::UNIFORM, -0.1f, 0.1f);
  return SaveToBytes(points, basis);
}

// A configuration of two records that the registry builds without model files.
inline constexpr char kSmallConfiguration[] = R"({
  "copy": {"type": "IDMapper", "params": {}, "io": {"input": "yaw", "output": "yaw_copy"}},
  "guess": {"type": "MeanGuess", "params": {},
            "io": {"input": {"input_point1": "p1", "input_point2": "p2"}, "output": "out"}}
})";

// A triangle archive of four triangles over five points, in two vectors: two mirrored pairs, each
// triangle's partner half the list further on.
inline std::string SmallTriangleArchive() {
  std::ostringstream text;
  {
    boost::archive::text_oarchive archive(text);
    const std::vector<VecI> parts = {{0, 1, 2, 2, 3, 0}, {4, 1, 2, 2, 3, 4}};
    for (const VecI& part : parts) archive << part;
  }
  return text.str();
}

// A one-stump cascade in the old layout over a 6 x 6 window.
inline constexpr char kSmallCascade[] =
    "<?xml version=\"1.0\"?>\n<opencv_storage><tiny type_id=\"opencv-haar-classifier\">"
    "<size>6 6</size><stages><_><trees><_><_><feature><rects><_>1 1 4 4 -1.</_>"
    "<_>1 1 2 4 2.</_></rects><tilted>0</tilted></feature><threshold>0.5</threshold>"
    "<left_val>-1.</left_val><right_val>1.</right_val></_></_></trees>"
    "<stage_threshold>-1.</stage_threshold><parent>-1</parent><next>-1</next></_></stages>"
    "</tiny></opencv_storage>\n";

// The samples of the two feature stores.
inline MatF SmallStoreMatrix() { return Rows({{1, 2}, {3, 4}}); }
inline VecMat SmallStoreVector() {
  return {cv::Mat(2, 2, CV_8U, cv::Scalar(9)), cv::Mat(1, 3, CV_32F, cv::Scalar(0.5))};
}

}  // namespace tavlix::testing
