// The single-face engine: one face, no worker pool. A tracker graph with a face detector of its own
// and a metrics graph run one after the other on one real-time series, on the calling thread. It
// reports the face as found or lost (face id 0) instead of following several ids, and restarts the
// metrics when the right eye jumps, which is taken to be another person.
//
// Data directory (names from IntegrationLayerParams; each configuration is name.json, else
// name.conf):
//
//   <data_dir>/<config_version>/tracker/<single_tracker_config>   tracker graph: from "gray_frames"
//                                                   and/or "bgr_frames" it must yield
//                                                   "pt_tavlix_tracker" and "pt_right_eye"; its
//                                                   detector's parameters sit under
//                                                   "face_det_config"
//   <data_dir>/<config_version>/{raw,postprocess,emotion,aliases}/...   metrics graph, in the
//                                                   order of ConfigurationUtils; it may read the
//                                                   frames and the tracker graph's outputs
//
//   TavlixFace engine;
//   engine.Initialize(params);              // no metric is active yet
//   engine.Activate("smile");
//   engine.PushFrame(frame, seconds);       // true when the face was tracked and measured
//   engine.GetData("smile", value);
//
// Frames are 3-channel BGR, 4-channel BGRA or, when only "gray_frames" is read, 1-channel gray.
// One call at a time (see IntegrationLayer).
#pragma once

#include <string>

#include <opencv2/core.hpp>

#include "core/series/RTTimeSeries.h"
#include "mapper/MapperFactory.h"
#include "sdk/IntegrationLayer.h"
#include "utils/types.h"

namespace tavlix {

class TavlixFace : public IntegrationLayer {
 public:
  // The tracker's landmark row (34 points as x0, y0, x1, y1, ...) and its right-eye point (x, y).
  inline static const std::string KEY_ALL_POINTS_ = "pt_tavlix_tracker";
  inline static const std::string KEY_EYE_POINT_ = "pt_right_eye";
  // Where the tracker keeps its detector's parameters, and the detector's size limits set from
  // IntegrationLayerParams::min_face_size and min_face_ratio.
  inline static const std::string PARAM_FACE_DET_CONFIG = "face_det_config";
  inline static const std::string PARAM_MIN_SIZE_RATIO = "min_size_ratio";
  inline static const std::string PARAM_MIN_SIZE_WIDTH = "min_size_width";
  inline static const std::string PARAM_MIN_SIZE_HEIGHT = "min_size_height";
  // An eye point that moves farther than this between two tracked frames (pixels) restarts the
  // metrics.
  static constexpr float EYE_JUMP_PIXELS = 60.0f;

  // Refuses frames until Initialize succeeds.
  TavlixFace();

  // Builds the tracker graph from params.single_tracker_config and the metrics graph from the
  // metric configurations, applies the face-size limits to the tracker's detector and activates
  // the tracker, after dropping the face, graphs and output sets of an earlier run. False, with no
  // face reported, no activation accepted and frames refused until the next success, when the
  // version folder or the tracker configuration is missing, the tracker cannot be activated (any
  // error), it does not yield both the landmarks and the eye point, or it reads an input other than
  // the frames. Errors while configuration files are read leave the call.
  bool Initialize(const IntegrationLayerParams& params) override;

  // Add or remove metrics (outputs of the metrics graph); each change that succeeds resets the
  // face. Activate is false for a name the metrics graph cannot produce, an empty set, an
  // activation that fails (any error) or a metric that reads something other than the frames and
  // the tracker's outputs; the names stay added. Deactivate is true at once for a name that is not
  // active, false for a name the graph cannot produce or an empty set; otherwise the names are
  // removed and the activation decides.
  bool Activate(const std::string& name) override;
  bool Activate(const SetS& names) override;
  bool Deactivate(const std::string& name) override;
  bool Deactivate(const SetS& names) override;

  // One frame at `seconds`: the tracker, then the metrics. True when both succeeded. False, with
  // nothing changed, before a successful Initialize, for an empty frame and for a time that is not
  // finite or whose millisecond (seconds x 1000 in float, truncated) does not fit an int. A time
  // not above the previous frame's millisecond, and a frame of the wrong channel count, raise
  // RuntimeError; so do the mappers' own errors.
  bool PushFrame(const cv::Mat& frame, float seconds) override;
  // Reset, then the image as a frame at 0 ms, without the eye-jump test. False before a successful
  // Initialize and for an empty image, with nothing changed; false when the tracker's run fails
  // (the found and lost flags then stay cleared) or the metrics fail. Unlike PushFrame it does not
  // ask for the eye point.
  bool ProcessImage(const cv::Mat& image) override;

  // {0} when the face appeared with the last frame, else empty; likewise when it disappeared.
  VecI GetFaceIdsAdded() const override;
  VecI GetFaceIdsLost() const override;

  // Forgets the frames and every mapper's history, and clears the found and lost flags; whether
  // the face counts as tracked is kept, so a face still in view is not reported as found again.
  // A graph holding a batch-only mapper raises RuntimeError.
  void Reset() override;

  // The first value of `name` at the newest frame, converted to float from whatever type the
  // sample has; false when the frame holds no such sample.
  bool GetData(const std::string& name, float& value) const;
  // The landmark row, or the x, y of each listed point id in order; false without landmarks at
  // the newest frame. An id that is negative or not below half the row's length raises
  // RuntimeError "Invalid point id: <id>".
  bool GetPoints(const VecI& point_ids, VecF& points) const;
  // [min x, min y, max x, max y] of the landmarks at the newest frame; false without landmarks.
  bool GetBoundingBox(VecF& box) const;
  // Whether `series` holds every one of `names` at its newest frame.
  bool FeaturesSetAvailable(const RTTimeSeries& series, const SetS& names) const;

  SetS GetActiveOutputs() const { return active_outputs_; }

 private:
  // Activates the metrics graph for active_outputs_, takes the frames it reads and resets.
  bool UpdateActiveSet();
  void UpdateFaceFoundLost(bool tracked);
  // Appends the timestamp `ms` and every frame image the graphs read, made from `frame`, to
  // series_. Raises for a frame of the wrong channel count, with nothing appended.
  void AppendFrameFeature(const cv::Mat& frame, int ms);
  // Runs the tracker graph on the newest frame; true when it yielded the eye point.
  bool RunTracker();
  bool RunMetrics();
  // Restarts the history of the metrics when the eye point moved too far; keeps the new point.
  void CheckEyeJump();

  MapperFactory tracker_graph_;
  MapperFactory metrics_graph_;
  SetS frame_inputs_;
  SetS all_outputs_;
  SetS active_outputs_;
  RTTimeSeries series_;
  MatF last_eye_point_;
  bool face_added_ = false;
  bool face_lost_ = false;
  bool face_tracked_ = false;
  // Set by a successful Initialize only.
  bool ready_ = false;
};

}  // namespace tavlix
