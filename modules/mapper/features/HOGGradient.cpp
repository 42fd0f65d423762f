/*
 * Runs only the gradient step of the library's HOG descriptor on a frame and hands back two images
 * under configured names. The bin count and gamma flag are fixed at construction, and SetOutput
 * must have stored both names before ApplyOneElement files its results under them.
 */
#include "mapper/features/HOGGradient.h"

#include <opencv2/objdetect.hpp>

#include "core/base/param_readers.h"
#include "core/series/TimeSeries.h"
#include "mapper/features/HOG.h"
#include "utils/errors.h"

namespace tavlix {

HOGGradient::HOGGradient(const MapperParams& params)
    : gamma_correction_(params.get<bool>(HOG::PARAM_GAMMA_CORRECTION)),
      nb_bins_(params.get<int>(HOG::PARAM_NB_BINS)) {
  if (nb_bins_ <= 0) {
    TAVLIX_THROW(ConfigurationError, "HOGGradient parameter ", HOG::PARAM_NB_BINS,
                 " must be positive. Value provided: ", nb_bins_);
  }
  RejectKeysOutside<RuntimeError>(params, {HOG::PARAM_NB_BINS, HOG::PARAM_GAMMA_CORRECTION},
                                  "Unexpected key(s) found in HOGGradient initialization: ");
}

std::shared_ptr<Mapper> HOGGradient::CloneShared() { return std::make_shared<HOGGradient>(*this); }

void HOGGradient::SetOutput(const PTree& io) {
  const PTree& output = io.get_child(KEY_OUTPUT);
  gradient_name_ = output.get<std::string>(HOG::INPUT_GRADIENT);
  angle_name_ = output.get<std::string>(HOG::INPUT_QANGLE);
}

bool HOGGradient::ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) {
  // The library's default geometry; only the bin count and the gamma flag reach the gradient.
  const cv::HOGDescriptor hog(cv::Size(64, 128), cv::Size(16, 16), cv::Size(8, 8), cv::Size(8, 8),
                              nb_bins_, 1, -1, cv::HOGDescriptor::L2Hys, 0.2, gamma_correction_,
                              HOG::N_LEVELS);
  // Local to the call, so computeGradient allocates new buffers for each frame; kept as members,
  // they would be written again while earlier outputs could still share them.
  cv::Mat gradient;
  cv::Mat angle;
  // Zero padding adds no border, so pixel (x, y) of both results belongs to pixel (x, y) of the
  // frame.
  hog.computeGradient(series(input_key_, position), gradient, angle, cv::Size(0, 0),
                      cv::Size(0, 0));
  out[gradient_name_] = gradient;
  out[angle_name_] = angle;
  return true;
}

}  // namespace tavlix
