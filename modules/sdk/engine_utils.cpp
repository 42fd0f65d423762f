#include "sdk/engine_utils.h"

#include <algorithm>
#include <exception>

#include "utils/BoundingBox.h"
#include "utils/errors.h"
#include "utils/log.h"

namespace tavlix {

bool TryActivate(MapperFactory& graph, const SetS& outputs) {
  try {
    graph.Activate(outputs);
    return true;
  } catch (const RuntimeError&) {
    // Logged where it was raised.
  } catch (const std::exception& error) {
    Log(kLogError, kLogTag, StrCat("Unable to activate mappers: ", error.what()));
  } catch (...) {
    Log(kLogError, kLogTag, "Unable to activate mappers: unknown error");
  }
  return false;
}

bool Includes(const SetS& outer, const SetS& inner) {
  return std::includes(outer.begin(), outer.end(), inner.begin(), inner.end());
}

MatF FloatValues(const cv::Mat& sample) {
  const cv::Mat continuous = sample.isContinuous() ? sample : sample.clone();
  MatF values;
  continuous.reshape(1, 1).convertTo(values, CV_32F);
  return values;
}

VecF LandmarkExtent(const MatF& row) {
  const BoundingBox extent = BoundingBox::FromPoints(row);
  VecF box = {extent.x, extent.y, extent.x, extent.y};
  for (int i = 0; i + 1 < row.cols; i += 2) {
    box[2] = std::max(box[2], row(i));
    box[3] = std::max(box[3], row(i + 1));
  }
  return box;
}

}  // namespace tavlix
