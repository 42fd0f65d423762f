// The engine interface that the Java bridge drives, and the parameters it is initialised with.
//
// One call at a time: an engine takes no lock of its own, and whoever drives it must not overlap
// its calls. After a successful Initialize, each frame goes in through PushFrame (a camera stream,
// with increasing times) or ProcessImage (a still image, processed as the first frame after a
// Reset); the faces admitted and lost by that frame are then in GetFaceIdsAdded and GetFaceIdsLost.
#pragma once

#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// The id of a tracked face; -1 when no face was admitted.
using FaceId = int;

struct IntegrationLayerParams {
  // Holds one folder per configuration version.
  BoostPath data_dir = "data";
  // Smallest face width and height in pixels, or smallest face size as a ratio, for the face
  // detector; when both are set the ratio is the one in force.
  std::optional<int> min_face_size;
  std::optional<float> min_face_ratio;
  // Given to every mapper of the per-face graph that has a "th_confidence" parameter.
  std::optional<float> tracker_confidence;
  // Seconds between face detections while at least one face is tracked, and while none is.
  float detect_period_faces = 0.5f;
  float detect_period_no_faces = 0.5f;
  // Largest overlap ratio allowed between two tracked faces, and between a new detection and a
  // tracked face.
  float max_overlap = 0.1f;
  // Seconds a lost face is kept for revival, and the overlap ratio above which a detection revives
  // it under its old id.
  float lost_face_timeout = 5.0f;
  float recover_overlap = 0.25f;
  // Worker threads; 0 lets the engine choose.
  int num_threads = 1;
  int max_num_faces = 10;
  // Configuration names in the folder "tracker" of the version folder `config_version`.
  std::string facedet_config = "facedet_0.1";
  std::string landmark_config = "multi_quorvel0.83";
  std::string config_version = "production_config";
  // The tracker of the single-face engine.
  std::string single_tracker_config = "single_quorvel0.83";
};

using TavlixMultiFaceParams = IntegrationLayerParams;
using TavlixFaceParams = IntegrationLayerParams;

class IntegrationLayer {
 public:
  // The names under which a frame is handed to the graphs.
  inline static const std::string KEY_BGR_IMAGE = "bgr_frames";
  inline static const std::string KEY_GRAY_IMAGE = "gray_frames";

  virtual ~IntegrationLayer() = default;

  // Builds the graphs from the data directory. It first drops every face, graph and active output
  // of an earlier run, so that after a failure nothing is reported, taken or activated.
  virtual bool Initialize(const IntegrationLayerParams& params) = 0;
  // Turn outputs of the per-face graph on and off.
  virtual bool Activate(const std::string& name) = 0;
  virtual bool Activate(const SetS& names) = 0;
  virtual bool Deactivate(const std::string& name) = 0;
  virtual bool Deactivate(const SetS& names) = 0;
  // One frame of a stream; `seconds` is its time.
  virtual bool PushFrame(const cv::Mat& frame, float seconds) = 0;
  virtual bool ProcessImage(const cv::Mat& image) = 0;
  virtual VecI GetFaceIdsAdded() const = 0;
  virtual VecI GetFaceIdsLost() const = 0;
  // Forgets every face; face ids start again at 0.
  virtual void Reset() = 0;

 protected:
  IntegrationLayer() = default;
  IntegrationLayer(const IntegrationLayer&) = default;
  IntegrationLayer& operator=(const IntegrationLayer&) = default;
};

}  // namespace tavlix
