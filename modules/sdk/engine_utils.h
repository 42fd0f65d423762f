// Small helpers that the engines share: activating a graph without letting an error out, and
// reading samples whatever their type.
#pragma once

#include <opencv2/core.hpp>

#include "mapper/MapperFactory.h"
#include "utils/types.h"

namespace tavlix {

// Activates `graph` for `outputs`. Any error (ours, a model file OpenCV cannot read, a parameter
// the property tree cannot convert, a missing key) gives false, logged once, and the graph keeps
// its previous activation.
bool TryActivate(MapperFactory& graph, const SetS& outputs);

// Every element of `inner` is in `outer`.
bool Includes(const SetS& outer, const SetS& inner);

// Every value of a sample as one float row, whatever its depth, channels and layout.
MatF FloatValues(const cv::Mat& sample);

// [x0, y0, x1, y1]: the smallest and largest x and y of a landmark row x0, y0, x1, y1, ...
// The largest values are the landmarks' own: x + width can miss them by a rounding step. An empty
// or odd row raises RuntimeError.
VecF LandmarkExtent(const MatF& row);

}  // namespace tavlix
