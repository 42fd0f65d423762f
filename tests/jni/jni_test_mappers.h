// Mappers for the data directories that the JVM tests write, built into the test copy of the
// library together with the engine tests' PatchTracker and BoxWidth (sdk/engine_mappers.h). A test
// frame is a black image with rectangles of uniform colour, one per face.
//
//   LevelDetector  input "gray_frames"; output "bounding box": for every gray level other than 0,
//                  the box [x0, y0, x1, y1] (right and bottom exclusive) of the pixels at that
//                  level, in increasing level. Nothing to report on a black frame.
//   CentreColour   inputs "bgr_frames" and "bbox"; outputs "blue", "green" and "red": the colour
//                  at the centre of the box, ((x0 + x1) / 2, (y0 + y1) / 2) in whole pixels.
#pragma once

#include <memory>

#include <opencv2/core.hpp>

#include "core/base/OneInputOutput.h"
#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix::testing {

class LevelDetector : public StaticMapperOneOutput, public OneInputMapper {
 public:
  explicit LevelDetector(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<LevelDetector>(*this); }
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;
};

class CentreColour : public StaticMapper {
 public:
  explicit CentreColour(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<CentreColour>(*this); }
  void SetInput(const PTree& io) override;
  void SetOutput(const PTree& io) override;
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;
};

}  // namespace tavlix::testing
