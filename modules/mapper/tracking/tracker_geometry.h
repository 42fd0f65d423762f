// Point and box helpers of the landmark tracker.
//
// A landmark row is 1 x 2N floats x0, y0, x1, y1, ... and a box row 1 x 4 floats [x0, y0, x1, y1]
// (left, top, right, bottom), both in pixels with y pointing down. The affine matrices are 2 x 3,
// as cv::getRotationMatrix2D makes them.
#pragma once

#include <string>

#include "utils/types.h"

namespace tavlix {

// The points of `points` mapped by `m`: (x, y) becomes m * (x, y, 1). An odd number of values, or
// a matrix other than 2 x 3, raises RuntimeError.
MatF ApplyPointRotation(const MatF& points, const MatF& m);

// Moves the box in place so that its centre is the centre mapped by `m`; width and height stay, so
// the box is carried along, not turned. A box of other than four values raises RuntimeError.
void ApplyRectRotation(MatF& box, const MatF& m);

// The configuration form of the feature key that takes the listed points, in list order, from the
// landmark row of feature `name`:
//   {"operator": {"name": "SubsetPoint", "inputs": name, "params": "i0,i1,...,"}}
PTree SubsetPointPT(const std::string& name, const VecI& indices);

// A box of the proportions a face detector gives, around the landmarks of `points`: the extent of
// the points scaled and shifted by ratios measured between landmarks and detector boxes.
MatF GuessFDBbox(const MatF& points);

}  // namespace tavlix
