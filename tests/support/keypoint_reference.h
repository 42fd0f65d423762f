// The keypoint reference of tests/data/cvext/keypoints.csv: the points the detectors found on
// face.pgm (STAR, SimpleBlob) and face_small.pgm (Dense), in the order they were returned.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "cvext/cascade_support.h"

namespace tavlix::testing {

// The rows of `detector`, as keypoints of the file's position and size.
inline std::vector<cv::KeyPoint> ReferenceKeypoints(const std::string& detector) {
  std::vector<cv::KeyPoint> keypoints;
  for (const CsvRow& row : ReadCsv("keypoints.csv")) {
    if (row.at("detector") != detector) continue;
    keypoints.emplace_back(static_cast<float>(RealOf(row, "x")),
                           static_cast<float>(RealOf(row, "y")),
                           static_cast<float>(RealOf(row, "size")));
  }
  return keypoints;
}

// The image a detector's rows are for.
inline std::string ReferenceImage(const std::string& detector) {
  for (const CsvRow& row : ReadCsv("keypoints.csv")) {
    if (row.at("detector") == detector) return row.at("image");
  }
  return {};
}

}  // namespace tavlix::testing
