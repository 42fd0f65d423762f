// The triangle list of the piecewise-affine face warp: built from the 41 warp points, saved and
// read as a triangle archive.
//
// A triangle list holds three point indices per triangle. The face list is mirrored: its first half
// triangulates the subject's right half of the face, and the triangle at list position t + L / 2
// (L the list length) is the mirror image of the one at t, vertex for vertex.
//
//   Triangulation triangulation(frontal_points);  // 1 x 82: x0, y0, ..., x40, y40
//   triangulation.ComputeFaceConfig();
//   triangulation.SaveConfig("face_triangles.txt");
//
// Triangle archive: a text archive of the serialization library holding one or more consecutive
// std::vector<int> objects, read as the concatenation of all of them. The writer stores the whole
// list as one vector.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "utils/types.h"

namespace tavlix {

// The mirror partners of the 41-point warp layout: pointsLeft[k] is the mirror image of
// pointsRight[k]; the points on the midline (2, 29, 26, 28, 22, 12, 14, 11, 36) stand in both
// lists at the same position.
struct FacePointsID {
  static const VecI pointsRight;
  static const VecI pointsLeft;
};

// Reads a triangle archive: every vector it holds, appended in order; white space after the last
// one is harmless. Cannot open: FileError "Unable to open triangle archive file: <path>". A list
// that is no whole number of triangles, or holds a negative index: ConfigurationError. A malformed
// archive raises the serialization library's error.
VecI ReadTriangleArchive(const BoostPath& path);

// Refuses a triangle list that uses a point index not below `nb_points`, with ConfigurationError
// "Triangle list uses point <index> of only <nb_points> points".
void CheckTrianglePoints(const VecI& triangles, int nb_points);

// Refuses a list that is no whole number of mirrored pairs of triangles (its length not a multiple
// of 6), with ConfigurationError "A mirrored triangle list needs pairs of triangles, received <n>
// indices".
void CheckMirroredPairs(const VecI& triangles);

class Triangulation {
 public:
  static constexpr int kFacePoints = 41;

  Triangulation() = default;
  // Keeps a copy of `points` (1 x 2N, x0, y0, ...) and triangulates them.
  explicit Triangulation(const MatF& points);

  // Delaunay triangulation of `points` (1 x 2N) into the triangle list, in point indices. Raises
  // RuntimeError for an empty row or an odd number of values.
  void ComputeTriangConfig(const MatF& points);
  // The triangles of `subdiv` whose three vertices (rounded) lie within `rect`, bounds included,
  // each vertex turned into the index of the nearest point.
  void DelaunyTriang(const cv::Subdiv2D& subdiv, const MatF& points, const cv::Rect& rect);
  // The mirrored face list from the 41 stored points: the right half (pointsRight) triangulated,
  // then the same triangles through pointsLeft. Another point count: RuntimeError "Expecting 41
  // tracker points. Actual number of points passed <N>".
  void ComputeFaceConfig();

  // A copy of the list; RuntimeError "No triangulation data Config available" when it is empty.
  VecI ReturnConfig() const;

  // Writes the list as one vector. Cannot open, or a failed write: FileError; an earlier file of
  // that name stays whole.
  void SaveConfig(const BoostPath& path) const;
  // Replaces the list by the archive's (ReadTriangleArchive, with its errors).
  void LoadConfig(const BoostPath& path);

 private:
  VecI triangles_;
  MatF points_;
};

// For each vertex, the index of the point of `points` (1 x 2N) nearest to it in city-block distance
// |dx| + |dy|; the lowest index on a tie.
VecI FindModelPoint(const MatF& points, const std::vector<cv::Point>& vertices);
// The position (row-major) of the first smallest element of `values`; -1 when it is empty.
int FindminInd(const MatF& values);
// Every vertex within `rect`, its right and bottom bounds included.
bool ValidP(const std::vector<cv::Point>& vertices, const cv::Rect& rect);

}  // namespace tavlix
