#include "utils/triangulation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <istream>
#include <iterator>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/vector.hpp>

#include "utils/BoundingBox.h"
#include "utils/archive_file.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

const char kOpenError[] = "Unable to open triangle archive file: ";

int Round(float v) { return static_cast<int>(std::lrint(v)); }

// The text archive takes room for each count it reads (the signature's length, each vector's
// length) before it reads what is counted, so a damaged count could ask for any amount of memory.
// The counts are read first the way the archive reads them and checked against the text: the
// signature must be the one every archive starts with, and no vector may count more values than
// the text has characters. Text that this walk cannot follow is left to the archive, which refuses
// it. Both refusals are the archive's own errors, as for any other malformed archive.
void CheckArchiveCounts(const std::string& text, const std::string& path) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  std::size_t length = 0;
  std::string signature(22, ' ');
  if (!(in >> length) || length != signature.size() || in.get() == EOF ||
      !in.read(&signature[0], static_cast<std::streamsize>(signature.size())) ||
      signature != "serialization::archive") {
    throw boost::archive::archive_exception(boost::archive::archive_exception::invalid_signature);
  }
  unsigned int version = 0;
  if (!(in >> version)) return;
  // Each vector: its count, its item version (archives of library version 4 on), its values.
  while ((in >> std::ws).peek() != std::istream::traits_type::eof()) {
    unsigned long long count = 0;
    unsigned int item_version = 0;
    if (!(in >> count) || (version > 3 && !(in >> item_version))) return;
    if (count > text.size()) {
      throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error,
                                              path.c_str());
    }
    for (unsigned long long i = 0; i < count; ++i) {
      int value = 0;
      if (!(in >> value)) return;
    }
  }
}

}  // namespace

const VecI FacePointsID::pointsRight = {0,  1,  2, 38, 27, 29, 26, 20, 21, 28, 22, 13, 12,
                                        14, 37, 5, 6,  7,  16, 30, 17, 31, 11, 34, 36};
const VecI FacePointsID::pointsLeft = {4,  3,  2,  39, 25, 29, 26, 24, 23, 28, 22, 15, 12,
                                       14, 40, 10, 9,  8,  19, 32, 18, 33, 11, 35, 36};

VecI ReadTriangleArchive(const BoostPath& path) {
  std::ifstream in(path.string());
  if (!in.is_open()) TAVLIX_THROW(FileError, kOpenError, path.string());
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  CheckArchiveCounts(text, path.string());
  std::istringstream file(text);
  boost::archive::text_iarchive archive(file);
  VecI triangles;
  // A load after the last vector would find nothing: stop at the end of the text instead.
  while ((file >> std::ws).peek() != std::istream::traits_type::eof()) {
    VecI part;
    archive >> part;
    triangles.insert(triangles.end(), part.begin(), part.end());
  }
  if (triangles.size() % 3 != 0) {
    TAVLIX_THROW(ConfigurationError, "Triangle archive ", path.string(), " holds ",
                 triangles.size(), " indices, not a whole number of triangles");
  }
  const auto negative =
      std::find_if(triangles.begin(), triangles.end(), [](int i) { return i < 0; });
  if (negative != triangles.end()) {
    TAVLIX_THROW(ConfigurationError, "Triangle archive ", path.string(),
                 " holds a negative point index: ", *negative);
  }
  return triangles;
}

void CheckTrianglePoints(const VecI& triangles, int nb_points) {
  for (const int index : triangles) {
    if (index < 0 || index >= nb_points) {
      TAVLIX_THROW(ConfigurationError, "Triangle list uses point ", index, " of only ", nb_points,
                   " points");
    }
  }
}

void CheckMirroredPairs(const VecI& triangles) {
  if (triangles.size() % 6 != 0) {
    TAVLIX_THROW(ConfigurationError, "A mirrored triangle list needs pairs of triangles, received ",
                 triangles.size(), " indices");
  }
}

Triangulation::Triangulation(const MatF& points) : points_(points.clone()) {
  ComputeTriangConfig(points);
}

void Triangulation::ComputeTriangConfig(const MatF& points) {
  const BoundingBox box = BoundingBox::FromPoints(points);
  // One pixel of margin before and two after the rounded box keep every point strictly inside the
  // subdivision's rectangle.
  const cv::Rect rect(Round(box.x) - 1, Round(box.y) - 1, Round(box.width) + 3,
                      Round(box.height) + 3);
  cv::Subdiv2D subdiv(rect);
  const MatF flat = MatF(points.isContinuous() ? points : points.clone()).reshape(1, 1);
  for (std::size_t i = 0; i + 1 < flat.total(); i += 2) {
    subdiv.insert(cv::Point2f(flat(static_cast<int>(i)), flat(static_cast<int>(i + 1))));
  }
  DelaunyTriang(subdiv, flat, rect);
}

void Triangulation::DelaunyTriang(const cv::Subdiv2D& subdiv, const MatF& points,
                                  const cv::Rect& rect) {
  triangles_.clear();
  std::vector<cv::Vec6f> list;
  subdiv.getTriangleList(list);
  for (const cv::Vec6f& t : list) {
    const std::vector<cv::Point> vertices = {
        {Round(t[0]), Round(t[1])}, {Round(t[2]), Round(t[3])}, {Round(t[4]), Round(t[5])}};
    // Drops the triangles on the subdivision's outer vertices, which lie far outside.
    if (!ValidP(vertices, rect)) continue;
    const VecI indices = FindModelPoint(points, vertices);
    triangles_.insert(triangles_.end(), indices.begin(), indices.end());
  }
}

void Triangulation::ComputeFaceConfig() {
  if (points_.total() != 2 * kFacePoints) {
    TAVLIX_THROW(RuntimeError, "Expecting 41 tracker points. Actual number of points passed ",
                 points_.total() / 2);
  }
  const MatF flat = MatF(points_.isContinuous() ? points_ : points_.clone()).reshape(1, 1);
  const int half = static_cast<int>(FacePointsID::pointsRight.size());
  MatF right(1, 2 * half);
  for (int k = 0; k < half; ++k) {
    right(2 * k) = flat(2 * FacePointsID::pointsRight[k]);
    right(2 * k + 1) = flat(2 * FacePointsID::pointsRight[k] + 1);
  }
  ComputeTriangConfig(right);
  const VecI config = ReturnConfig();
  triangles_.assign(2 * config.size(), 0);
  for (std::size_t k = 0; k < config.size(); ++k) {
    triangles_[k] = FacePointsID::pointsRight.at(config[k]);
    triangles_[config.size() + k] = FacePointsID::pointsLeft.at(config[k]);
  }
}

VecI Triangulation::ReturnConfig() const {
  if (triangles_.empty()) TAVLIX_THROW(RuntimeError, "No triangulation data Config available");
  return triangles_;
}

void Triangulation::SaveConfig(const BoostPath& path) const {
  WriteFileSafely(path, kOpenError, [this](std::ostream& out) {
    boost::archive::text_oarchive archive(out);
    archive << triangles_;
  });
}

void Triangulation::LoadConfig(const BoostPath& path) {
  triangles_.clear();
  triangles_ = ReadTriangleArchive(path);
}

VecI FindModelPoint(const MatF& points, const std::vector<cv::Point>& vertices) {
  const MatF flat = MatF(points.isContinuous() ? points : points.clone()).reshape(1, 1);
  const int n = static_cast<int>(flat.total() / 2);
  VecI indices;
  for (const cv::Point& v : vertices) {
    MatF distances(1, n);
    for (int i = 0; i < n; ++i) {
      distances(i) = std::abs(flat(2 * i) - static_cast<float>(v.x)) +
                     std::abs(flat(2 * i + 1) - static_cast<float>(v.y));
    }
    indices.push_back(FindminInd(distances));
  }
  return indices;
}

int FindminInd(const MatF& values) {
  int best = -1;
  for (int i = 0; i < static_cast<int>(values.total()); ++i) {
    const float v = values(i / values.cols, i % values.cols);
    if (best < 0 || v < values(best / values.cols, best % values.cols)) best = i;
  }
  return best;
}

bool ValidP(const std::vector<cv::Point>& vertices, const cv::Rect& rect) {
  return std::all_of(vertices.begin(), vertices.end(), [&rect](const cv::Point& p) {
    return rect.x <= p.x && p.x <= rect.x + rect.width && rect.y <= p.y &&
           p.y <= rect.y + rect.height;
  });
}

}  // namespace tavlix
