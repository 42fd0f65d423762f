// One tracked face, or with id -1 the face detector: its own real-time series, its own graph, its
// box, and the handshake with which the engine's calling thread waits until a pool thread has
// pushed a frame through it.
//
//   // calling thread                                    // pool thread
//   post([face, ts, inputs] { face->RunTask(ts, inputs); });  face->RunTask(ts, inputs);
//   face->WaitForFrame(ts);
//   face->HoldsAtNewest("pt_tavlix_tracker");
//
// During a frame a pipeline is touched by one pool thread only, and by the calling thread only
// once WaitForFrame has returned; the series and the graph therefore take no lock. The handshake
// holds for a timestamp that the pipeline has not reached when the task is posted.
//
// The series keeps one sample per feature (the newest); a mapper that needs history keeps it
// itself. Images in the series share their pixels with the caller's input map.
#pragma once

#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <string>

#include <opencv2/core.hpp>

#include "core/series/RTTimeSeries.h"
#include "mapper/MapperFactory.h"
#include "sdk/IntegrationLayer.h"
#include "utils/BoundingBox.h"

namespace tavlix {

class FacePipeline {
 public:
  using Inputs = std::map<std::string, cv::Mat>;

  // Samples kept per feature.
  static constexpr unsigned SERIES_CAPACITY = 1;
  // The input that carries a detection box [x0, y0, x1, y1] to a face, and the face box that the
  // tracker revises.
  inline static const std::string KEY_INPUT_BOX = "bounding box";
  inline static const std::string KEY_REVISED_BOX = "bbox";

  // Id -1, no graph.
  FacePipeline();
  // A private deep copy of `graph` (every created mapper replaced by its own clone) when `clone`
  // is set, as each face needs; otherwise a plain copy sharing the mappers, for the face detector,
  // which runs on the calling thread only.
  FacePipeline(FaceId id, const MapperFactory& graph, bool clone);

  FacePipeline(const FacePipeline&) = delete;
  FacePipeline& operator=(const FacePipeline&) = delete;

  // Appends `ts` (milliseconds, greater than the last) and the inputs to the series, in key order,
  // runs the graph on that frame and publishes the result; "bounding box", and after the run
  // "bbox", become the face box. Returns the graph's result. Errors leave the call; the frame is
  // then not published.
  bool PushFrame(int ts, const Inputs& inputs);
  // The pool's task: PushFrame, but any exception ends the frame instead, with a false result, so
  // that the waiting caller is always released. Errors that are not our own are logged here.
  void RunTask(int ts, const Inputs& inputs) noexcept;
  // Returns once a frame at `ts` or later was published.
  void WaitForFrame(int ts);

  // Whether the series holds `name` at its newest frame.
  bool HoldsAtNewest(const std::string& name) const;
  // The newest timestamp of the series; -1 before the first frame.
  int NewestTimestamp() const;

  FaceId id() const { return id_; }
  bool last_result() const;
  int last_timestamp() const;
  // All zeros until a box was given or produced.
  const BoundingBox& box() const { return box_; }
  const RTTimeSeries& series() const { return series_; }
  RTTimeSeries& series() { return series_; }
  const MapperFactory& graph() const { return graph_; }

 private:
  // The log line of a foreign error, written before the caller is released; never raises.
  void LogDroppedFrame(int ts, const char* reason) const noexcept;
  // Ends the frame at `ts` and wakes the waiting caller; after a run the box becomes the "bbox"
  // that the graph produced, if any. An error path must not take the box: it may be what failed.
  void Publish(int ts, bool result, bool take_revised_box);

  FaceId id_ = -1;
  bool last_result_ = false;
  // Below every timestamp a series accepts, so that nothing counts as reached before a frame.
  int last_timestamp_ = std::numeric_limits<int>::min();
  BoundingBox box_;
  // Guards last_result_, last_timestamp_ and the box update made after a run.
  mutable std::mutex mutex_;
  std::condition_variable frame_done_;
  RTTimeSeries series_;
  MapperFactory graph_;
};

}  // namespace tavlix
