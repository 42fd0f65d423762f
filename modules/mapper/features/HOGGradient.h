// The HOG gradient of an image, computed once per frame so that several HOG mappers of the frame
// can share it: a gradient image (CV_32FC2, each pixel's magnitude split between the two nearest
// orientation bins) and an angle image (CV_8UC2, the indices of those bins), both of the image's
// size. A colour image takes, at each pixel, the channel of largest gradient magnitude.
//
//   {"type": "HOGGradient", "params": {"nb_bins": 9, "do_gammacorrection": true},
//    "io": {"input": "face_image", "output": {"gradient": "face_grad", "qangle": "face_qangle"}}}
//
// Both keys are required. "nb_bins" must equal that of every HOG that reads the outputs; a HOG
// with fewer bins refuses the angles. The input is an 8-bit gray or BGR image.
#pragma once

#include <memory>
#include <string>

#include "core/base/OneInputOutput.h"
#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class HOGGradient : public StaticMapper, public OneInputMapper {
 public:
  // "do_gammacorrection" missing or not a boolean and "nb_bins" missing or not an integer raise
  // the property tree's own errors; a bin count that is not positive raises ConfigurationError,
  // any other key RuntimeError.
  explicit HOGGradient(const MapperParams& params);
  ~HOGGradient() override = default;
  HOGGradient(const HOGGradient&) = default;
  HOGGradient& operator=(const HOGGradient&) = default;

  std::shared_ptr<Mapper> CloneShared() override;
  // The output names are "output.gradient" and "output.qangle", both required.
  void SetOutput(const PTree& io) override;
  // Always true.
  bool ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) override;

 private:
  std::string gradient_name_;
  std::string angle_name_;
  bool gamma_correction_;
  int nb_bins_;
};

}  // namespace tavlix
