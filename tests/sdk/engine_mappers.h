// Mappers that stand in for the face detector, the landmark tracker and the per-face metrics in
// the engine tests, registered under their class names by engine_mappers.cpp. A test frame is a
// dark image with patches of uniform gray, one gray level per face (see engine_fixture.h).
//
//   ScriptedDetector  "bounding box" = the boxes that `script` holds for the frame's millisecond,
//                     without those narrower than "min_size_width" or lower than "min_size_height",
//                     or, when "min_size_ratio" is not -1, narrower or lower than that share of
//                     the frame's smaller side; nothing to report when none remain. Appends each
//                     millisecond it runs at to `runs`. It runs on the engine's calling thread
//                     only.
//   PatchTracker      inputs "gray_frames" and "bounding box"; outputs "pt_tavlix_tracker", "bbox"
//                     and "confidence". Given a box, it takes the gray level at the box's centre;
//                     it then follows the pixels of that level inside its last box grown by the
//                     box's size on every side. Its box is their extent, its 34 points lie on the
//                     box's top and bottom edges, its confidence is level / 255. Nothing to report
//                     (the face is lost) when no such pixel is found, the level is 0, or the
//                     confidence is below "th_confidence". With "flat_box" set, its "bbox" has
//                     no height (y1 = y0), as a face box without area.
//   BoxWidth          output = x1 - x0 of its input box as a 1 x 1 matrix of depth "depth" (an
//                     OpenCV depth code, CV_32F by default).
//   RunningSum        output = the sum of its input's first value over the face's frames.
//   ThrowAt           output = its input, but from the frame at "from_ms" on, for an input box
//                     whose x0 is at least "min_x", it raises: "ours" a RuntimeError, "opencv" a
//                     cv::Exception, "std" a std::out_of_range, "other" an int.
#pragma once

#include <map>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/OneInputOutput.h"
#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix::testing {

class ScriptedDetector : public StaticMapperOneOutput, public OneInputMapper {
 public:
  // Boxes per frame millisecond, one row of 4k values each.
  inline static std::map<int, VecF> script;
  inline static VecI runs;

  explicit ScriptedDetector(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override {
    return std::make_shared<ScriptedDetector>(*this);
  }
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 private:
  int min_width_;
  int min_height_;
  float min_ratio_;
};

class PatchTracker : public StaticMapper {
 public:
  explicit PatchTracker(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<PatchTracker>(*this); }
  void SetInput(const PTree& io) override;
  void SetOutput(const PTree& io) override;
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;
  void Reset() override { level_ = 0; }

 private:
  float min_confidence_;
  bool flat_box_;
  int level_ = 0;
  cv::Rect box_;
};

class BoxWidth : public StaticMapperOneToOne {
 public:
  explicit BoxWidth(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<BoxWidth>(*this); }
  bool ApplyOneElement(const cv::Mat& input, cv::Mat& output) override;

 private:
  int depth_;
};

class RunningSum : public StaticMapperOneToOne {
 public:
  explicit RunningSum(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<RunningSum>(*this); }
  bool ApplyOneElement(const cv::Mat& input, cv::Mat& output) override;
  void Reset() override { sum_ = 0.0f; }

 private:
  float sum_ = 0.0f;
};

class ThrowAt : public StaticMapperOneOutput, public OneInputMapper {
 public:
  explicit ThrowAt(const MapperParams& params);
  std::shared_ptr<Mapper> CloneShared() override { return std::make_shared<ThrowAt>(*this); }
  bool ApplyOneElement(const TimeSeries& series, int position, cv::Mat& output) override;

 private:
  std::string kind_;
  int from_ms_;
  float min_x_;
};

}  // namespace tavlix::testing
