// Files for the cascade tests: the cascades (converted to the old layout at build time, or as
// installed), the gray test pictures and the tables of expected results in tests/data/cvext.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "support/csv.h"

namespace tavlix::testing {

// "frontalface_alt" -> the old-layout haarcascade_frontalface_alt.xml.
inline std::string OldCascadePath(const std::string& name) {
  return std::string(TAVLIX_CASCADE_DIR) + "/haarcascade_" + name + ".xml";
}

inline std::string InstalledCascadePath(const std::string& name) {
  return std::string(TAVLIX_OPENCV_CASCADE_DIR) + "/haarcascade_" + name + ".xml";
}

inline std::string CvextDataPath(const std::string& name) {
  return std::string(TAVLIX_TEST_DATA_DIR) + "/cvext/" + name;
}

// A binary 8-bit PGM ("P5", maximum 255) of tests/data/cvext; empty when it cannot be read.
inline cv::Mat ReadPgm(const std::string& name) {
  std::ifstream in(CvextDataPath(name), std::ios::binary);
  std::string magic;
  int cols = 0;
  int rows = 0;
  int max = 0;
  in >> magic >> cols >> rows >> max;
  in.get();
  if (!in || magic != "P5" || max != 255 || cols <= 0 || rows <= 0) return {};
  cv::Mat image(rows, cols, CV_8UC1);
  in.read(reinterpret_cast<char*>(image.data), static_cast<std::streamsize>(image.total()));
  return in ? image : cv::Mat();
}

// The rows of a CSV file of tests/data/cvext, each as a map from the header's column names.
inline std::vector<CsvRow> ReadCsv(const std::string& name) {
  return ReadCsvRows(CvextDataPath(name));
}

inline int IntOf(const CsvRow& row, const std::string& column) { return std::stoi(row.at(column)); }
inline double RealOf(const CsvRow& row, const std::string& column) {
  return std::stod(row.at(column));
}

}  // namespace tavlix::testing
