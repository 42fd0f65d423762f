// The sample data folder that TAVLIX_REAL_DATA names, for the checks on real faces: its 3-D head
// model and its labelled photographs. Tests that use it skip when the variable is unset.
#pragma once

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "support/csv.h"
#include "utils/types.h"

namespace tavlix::testing {

// The folder, when TAVLIX_REAL_DATA is set and `needed` exists in it.
inline std::optional<BoostPath> RealDataFolder(const std::string& needed) {
  const char* folder = std::getenv("TAVLIX_REAL_DATA");
  if (folder == nullptr || !boost::filesystem::exists(BoostPath(folder) / needed)) {
    return std::nullopt;
  }
  return BoostPath(folder);
}

// face_model.csv: a header, then one row per coordinate (point, axis, mean, one column per mode).
struct HeadModel {
  MatF points;  // n x 3
  MatF basis;   // 3n x modes
};

inline HeadModel ReadHeadModel(const BoostPath& csv) {
  std::ifstream in(csv.string());
  std::string line;
  std::getline(in, line);
  MatF rows;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = SplitCsvLine(line);
    MatF values(1, static_cast<int>(fields.size()) - 2);
    for (int i = 0; i < values.cols; ++i) values(i) = std::stof(fields[i + 2]);
    rows.push_back(values);
  }
  const int n = rows.rows / 3;
  return {rows.col(0).clone().reshape(1, n), rows.colRange(1, rows.cols).clone()};
}

// A row of faces/<set>.csv that has landmarks: file, smile, roll, yaw, pitch, x0, y0, ... x33, y33.
struct LabelledFace {
  std::string file;
  float roll;
  float yaw;
  float pitch;
  MatF landmarks;  // 1 x 68
};

inline std::vector<LabelledFace> ReadLabelledFaces(const BoostPath& csv) {
  std::ifstream in(csv.string());
  std::string line;
  std::getline(in, line);
  std::vector<LabelledFace> faces;
  while (std::getline(in, line)) {
    const std::vector<std::string> fields = SplitCsvLine(line);
    if (fields.size() != 5 + 68 || fields[5].empty()) continue;
    LabelledFace face{fields[0], std::stof(fields[2]), std::stof(fields[3]), std::stof(fields[4]),
                      MatF(1, 68)};
    for (int i = 0; i < 68; ++i) face.landmarks(i) = std::stof(fields[5 + i]);
    faces.push_back(face);
  }
  return faces;
}

}  // namespace tavlix::testing
