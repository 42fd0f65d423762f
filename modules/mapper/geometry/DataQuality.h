// Five quality measures of a gray face image, each written as a 1 x 1 float: mean intensity,
// variance, left-right brightness difference, histogram entropy and high-frequency energy.
//
//   {"type": "DataQuality", "params": {},
//    "io": {"input": "face",
//           "output": {"mean_intensity": "q_mean", "variance": "q_var", "right_left_dev": "q_rl",
//                      "entropy": "q_entropy", "dft": "q_dft"}}}
//
// right_left_dev is (sum of the right half - sum of the left half) / pixel count, the middle column
// of an odd width counting as right; entropy is in decimal digits (log10) over 256 bins. dft is the
// mean magnitude of the unshifted spectrum over a box around its centre, which holds the highest
// spatial frequencies: it measures fine detail. Images under 20 pixels wide or high give an empty
// box, whose mean is 0.
#pragma once

#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class DataQuality : public StaticMapperOneInput {
 public:
  inline static const std::string OUTPUT_MEAN_INTENSITY = "mean_intensity";
  inline static const std::string OUTPUT_VARIANCE = "variance";
  inline static const std::string OUTPUT_RL_DEV = "right_left_dev";
  inline static const std::string OUTPUT_ENTROPY = "entropy";
  inline static const std::string OUTPUT_DFT_STAT = "dft";

  // Any parameter: ConfigurationError "DataQuality mapaper does not need parameters".
  explicit DataQuality(const MapperParams& params);

  std::shared_ptr<Mapper> CloneShared() override;
  // Every "output" entry must name only the five keys above ("Unacceptable output name: <name>");
  // the names are read from the first, where all five are required (the property tree's
  // missing-path error).
  void SetOutput(const PTree& io) override;
  // The image must be 8-bit gray with rows and columns, else RuntimeError.
  bool ApplyOneElement(const cv::Mat& image, MapKeyMat& out) override;

  // [variance, mean, right-left difference, entropy] of an 8-bit gray image.
  static VecF Lighting(const cv::Mat& image);
  // [mean spectrum magnitude over the high-frequency box].
  static VecF Resolution(const cv::Mat& image);

 private:
  std::string mean_intensity_;
  std::string variance_;
  std::string right_left_dev_;
  std::string entropy_;
  std::string dft_;
};

}  // namespace tavlix
