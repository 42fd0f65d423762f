// The multi-face engine: finds faces with the face-detector graph, follows each one with its own
// copy of the per-face graph on a pool of worker threads, and reports the per-face outputs that
// the caller has activated.
//
// Data directory (names from IntegrationLayerParams; each configuration is name.json, else
// name.conf):
//
//   <data_dir>/<config_version>/tracker/<landmark_config>   per-face graph: from "gray_frames",
//                                                           "bgr_frames" and "bounding box" it
//                                                           must yield "pt_tavlix_tracker", "bbox"
//                                                           and "confidence"
//   <data_dir>/<config_version>/tracker/<facedet_config>    face detector: "bounding box" from
//                                                           "gray_frames" and/or "bgr_frames"
//   <data_dir>/<config_version>/{raw,postprocess,emotion,aliases}/...   more per-face outputs, in
//                                                           the order of ConfigurationUtils
//
// Per frame, in this order: every tracked face runs the frame as a pool task while the calling
// thread waits; faces without landmarks, or overlapping a face kept before them, move to the lost
// list; when a detection is due, the detector runs on the calling thread and each box, largest
// first, revives a recently lost face that it overlaps (keeping its id) or starts a new face, up to
// the face limit. Detection is due on the first frame after a Reset, then once strictly more than
// the period has passed since the frame that followed the previous detection.
//
// One call at a time (see IntegrationLayer). Changing the active outputs drops every face and
// restarts face ids at 0, which callers rely on.
#pragma once

#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <opencv2/core.hpp>

#include "mapper/MapperFactory.h"
#include "sdk/FacePipeline.h"
#include "sdk/IntegrationLayer.h"
#include "utils/file_utils.h"

namespace tavlix {

// Pool threads for a request of `requested` (not negative) on `processors` processors: the
// ceiling is one fewer than the processors, and 1 on one processor; 0, or more than the ceiling,
// gives the ceiling. A platform that cannot tell its processor count (0) counts as one processor.
int PoolThreadCount(int requested, unsigned processors);

// Milliseconds of a frame time: seconds x 1000 in float, truncated toward zero. Nothing when the
// product is not finite or does not fit an int.
std::optional<int> FrameMilliseconds(float seconds);

class TavlixMultiFace : public IntegrationLayer {
 public:
  using Inputs = FacePipeline::Inputs;
  using FaceList = std::list<std::shared_ptr<FacePipeline>>;

  // What the per-face graph must produce: the landmark row (34 points as x0, y0, x1, y1, ...),
  // the revised face box [x0, y0, x1, y1] and the tracker's confidence.
  inline static const std::string CHILD_KEY_ALL_POINTS = "pt_tavlix_tracker";
  inline static const std::string CHILD_KEY_REVISED_BBOX = "bbox";
  inline static const std::string CHILD_KEY_CONFIDENCE = "confidence";
  // The detector's output: one row of 4k values, k boxes [x0, y0, x1, y1].
  inline static const std::string KEY_DETECTED_BOXES = "bounding box";
  // The parameter of the per-face graph set from IntegrationLayerParams::tracker_confidence, and
  // those of the detector set from min_face_size and min_face_ratio.
  inline static const std::string PARAM_TRACKER_CONFIDENCE = "th_confidence";
  inline static const std::string PARAM_MIN_SIZE_RATIO = "min_size_ratio";
  inline static const std::string PARAM_MIN_SIZE_WIDTH = "min_size_width";
  inline static const std::string PARAM_MIN_SIZE_HEIGHT = "min_size_height";

  // Starts no thread; Initialize must succeed before frames are pushed.
  TavlixMultiFace();
  // Stops the pool (tasks not started are dropped; none is pending between calls) and joins its
  // threads before the graphs and faces go.
  ~TavlixMultiFace() override;
  TavlixMultiFace(const TavlixMultiFace&) = delete;
  TavlixMultiFace& operator=(const TavlixMultiFace&) = delete;

  // Builds the per-face and detector graphs from the data directory, activates the landmarks,
  // resets the faces and grows the pool to the thread count. It first drops the faces, graphs and
  // output sets of an earlier run. False, with no face reported, no activation accepted and frames
  // refused until the next success, when a folder or configuration is missing, the detector or the
  // landmarks cannot be activated, a graph needs an input it cannot be given, or the thread count
  // is negative or below the threads already running. Errors while configuration files are read
  // leave the call.
  bool Initialize(const IntegrationLayerParams& params) override;
  // Builds the face detector from params.facedet_config; false as for Initialize.
  bool InitializeFacedetPipeline(const IntegrationLayerParams& params);

  // Drops the faces, both graphs and the output sets, and refuses frames.
  void DropRun();
  // Initialize's steps after DropRun, without setting ready_.
  bool BuildRun(const IntegrationLayerParams& params);

  // Adds outputs of the per-face graph (names from GetAllOutputs). False, with the active outputs,
  // the per-face graph and the faces as they were, for a name the graph cannot produce, an empty
  // set, or an activation that fails; otherwise every face is dropped.
  bool Activate(const std::string& name) override;
  bool Activate(const SetS& names) override;
  // Removes outputs; true at once for a name that is not active. A failed activation leaves the
  // names removed and the per-face graph as it was.
  bool Deactivate(const std::string& name) override;
  bool Deactivate(const SetS& names) override;

  // One frame (3-channel BGR, 4-channel BGRA or 1-channel gray) at `seconds`. True when a face is
  // tracked after it. False, with nothing changed, before a successful Initialize, for a time that
  // is not finite, does not fit the millisecond int or does not exceed the previous frame's
  // millisecond (negative times included), and for an image from which the graphs' frames cannot
  // be made. Errors on the calling thread (detector, a face's first frame) leave the call.
  bool PushFrame(const cv::Mat& frame, float seconds) override;
  // Reset, then the image as a frame at 0 s.
  bool ProcessImage(const cv::Mat& image) override;
  // The frames the graphs read, made from `frame`: false when one cannot be made.
  bool PrepFrameInput(const cv::Mat& frame, Inputs& inputs) const;

  // Admits one detected box [x0, y0, x1, y1] at `ts`: revives the most recently lost face that it
  // overlaps by more than the recovery ratio, or starts a new face, and runs the frame on it on
  // the calling thread. -1 when the box overlaps a tracked face, matches a face lost in this very
  // frame, or the face's first run yields no "bbox" (a new face then consumes no id).
  FaceId AddFace(int ts, Inputs& inputs, const MatF& box);
  // Keeps the first (limit - tracked faces) lost faces, most recently lost first.
  void PruneLostPipelines(int limit);

  // Per tracked face holding `name` at its last frame, its first value as a float, converted from
  // whatever type the sample has. Returns the number of faces written.
  unsigned GetData(const std::string& name, std::map<FaceId, float>& values) const;
  // Per tracked face with landmarks, the x, y of each point id in order, or the whole row when
  // `point_ids` is empty. A point id outside the row raises RuntimeError "Invalid point id: <id>".
  unsigned GetPoints(const VecI& point_ids, std::map<FaceId, VecF>& points) const;
  // [x0, y0, x1, y1] per tracked face (the extent of its landmarks) and per lost face (its box).
  unsigned GetBoundingBoxes(std::map<FaceId, VecF>& boxes) const;
  unsigned GetLostBoundingBoxes(std::map<FaceId, VecF>& boxes) const;

  // The ids admitted, and lost, by the last frame.
  VecI GetFaceIdsAdded() const override { return face_ids_added_; }
  VecI GetFaceIdsLost() const override { return face_ids_lost_; }

  // Drops every face and the detector's history; the next frame detects, and face ids restart at
  // 0. Mappers keep their state.
  void Reset() override;

  SetS GetActiveOutputs() const { return active_outputs_; }
  SetS GetAllOutputs() const { return all_outputs_; }
  int GetThreadPoolSize() const { return static_cast<int>(thread_pool_.size()); }

 private:
  // Activates the per-face graph for active_outputs_ and, when the result can run per face, takes
  // it and resets the faces; otherwise leaves the graph as it was and returns false.
  bool UpdateActiveSet();
  bool StartThreads(int requested);
  // The steps of a frame.
  void RunTrackedFaces(int ts, const Inputs& inputs);
  void CullTrackedFaces();
  bool DetectionDue(float seconds);
  void DetectFaces(int ts, Inputs& inputs);
  void DropTimedOutFaces(int ts);

  int num_threads_ = 0;
  float detect_period_faces_ = 0.0f;
  float detect_period_no_faces_ = 0.0f;
  int max_num_faces_ = 0;
  float last_detection_time_ = 0.0f;
  float max_overlap_ = 0.0f;
  float lost_face_timeout_ = 0.0f;
  float recover_overlap_ = 0.0f;
  // 0: detect on the next frame; 1: a detection ran on the previous frame; 2: waiting for the
  // period to pass.
  int detection_state_ = 0;
  FaceId next_face_id_ = 0;
  MapperFactory face_graph_;
  FaceList active_faces_;  // in order of admission
  FaceList lost_faces_;    // most recently lost first
  bool faces_need_gray_ = false;
  bool faces_need_bgr_ = false;
  std::shared_ptr<FacePipeline> face_detector_;
  bool detector_needs_gray_ = false;
  bool detector_needs_bgr_ = false;
  SetS all_outputs_;
  SetS active_outputs_;
  VecI face_ids_added_;
  VecI face_ids_lost_;
  ConfigurationUtils config_utils_;
  // Set by a successful Initialize only.
  bool ready_ = false;
  // Millisecond time of the last frame taken since the last Reset; every series refuses what is
  // not above its newest timestamp, and an empty one counts as -1.
  int last_frame_ms_ = -1;
  std::shared_ptr<boost::asio::io_context> io_service_;
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_;
  std::vector<std::thread> thread_pool_;
};

}  // namespace tavlix
