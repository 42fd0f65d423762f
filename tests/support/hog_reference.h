// The HOG reference of tests/data/cvext/hog.csv: descriptors of single windows of face.pgm, with
// window 12 x 12, block 8 x 8, block stride 4 x 4, cell 4 x 4, 9 bins, sigma -1, L2-Hys 0.2 and no
// padding. (188, 188) is the last window inside the picture; (189, 20) lies outside (all zero).
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/objdetect.hpp>

namespace tavlix::testing {

inline constexpr double kHogReferenceTolerance = 1e-5;

struct HogReferenceRow {
  bool gamma;
  cv::Point top_left;
  std::vector<float> descriptor;
};

// The descriptor settings of the reference, with the row's gamma correction.
inline cv::HOGDescriptor HogReferenceSettings(bool gamma) {
  return cv::HOGDescriptor(cv::Size(12, 12), cv::Size(8, 8), cv::Size(4, 4), cv::Size(4, 4), 9, 1,
                           -1, cv::HOGDescriptor::L2Hys, 0.2, gamma);
}

// Every row of the file (gamma, x, y, then the 144 values); empty when it cannot be read.
inline std::vector<HogReferenceRow> ReadHogReference() {
  std::ifstream in(std::string(TAVLIX_TEST_DATA_DIR) + "/cvext/hog.csv");
  std::string line;
  std::getline(in, line);
  std::vector<HogReferenceRow> rows;
  while (std::getline(in, line)) {
    std::stringstream fields(line);
    std::string field;
    std::vector<double> values;
    while (std::getline(fields, field, ',')) values.push_back(std::stod(field));
    if (values.size() < 3) continue;
    rows.push_back({values[0] != 0,
                    cv::Point(static_cast<int>(values[1]), static_cast<int>(values[2])),
                    std::vector<float>(values.begin() + 3, values.end())});
  }
  return rows;
}

}  // namespace tavlix::testing
