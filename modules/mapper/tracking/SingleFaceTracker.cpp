#include "mapper/tracking/SingleFaceTracker.h"

#include "core/series/Indexes.h"
#include "core/series/RTTimeSeries.h"
#include "core/series/TimeSeries.h"

namespace tavlix {
namespace {

const std::string kInputPrefix = Mapper::KEY_INPUT + ".";

// The landmark tracker's parameters: all but the detector's, with the detector's cascade as the
// face-likeness cascade unless one is given.
MapperParams TrackerParams(const MapperParams& params) {
  MapperParams tracker = params;
  tracker.erase(SingleFaceTracker::PARAM_FACE_DET_CONFIG);
  if (!tracker.get_child_optional(TrackerExternals::PARAM_CONFIDENCE_FD_PATH)) {
    const PTree& detector = params.get_child(SingleFaceTracker::PARAM_FACE_DET_CONFIG);
    tracker.put(TrackerExternals::PARAM_CONFIDENCE_FD_PATH,
                detector.get<BoostPath>(ViolaJones::PARAM_CASCADE_PATH));
  }
  return tracker;
}

// `io` without the output "fd_bbox".
PTree WithoutFdBox(const PTree& io) {
  PTree copy = io;
  if (auto output = copy.get_child_optional(Mapper::KEY_OUTPUT)) {
    output->erase(SingleFaceTracker::OUTPUT_FD_BBOX);
  }
  return copy;
}

// The detector's io: its gray frame from `input` (a feature name or a key operator's tree), its box
// into the feature `box`.
PTree DetectorIO(const PTree& input, const std::string& box) {
  PTree io;
  io.put_child(Mapper::KEY_INPUT, input);
  io.put(Mapper::KEY_OUTPUT + "." + ViolaJones::OUTPUT_BBOX, box);
  return io;
}

// Stores the outputs of one position as the per-element mappers' batch run does.
void Store(TimeSeries& series, int position, const MapKeyMat& out) {
  for (const auto& [name, sample] : out) {
    if (series.features().count(name) > 0) {
      series.AppendToFeature(name, position, sample);
    } else {
      series.SetFeature(name, VecMat{sample}, VecI{position});
    }
  }
}

}  // namespace

SingleFaceTracker::SingleFaceTracker(const MapperParams& params)
    : time_fd_(params.get<int>(PARAM_TIME_FD_MSEC, kDefaultTimeFdMsec)),
      detector_(params.get_child(PARAM_FACE_DET_CONFIG)),
      last_fd_time_(-time_fd_ - 1) {
  detector_.SetIONames(DetectorIO(PTree(INT_INPUT_GRAY_FRAME), INT_INPUT_BBOX));
  tracker_ = std::make_shared<DynamicTracker>(TrackerParams(params));
}

void SingleFaceTracker::SetInput(const PTree& io) {
  fd_bbox_name_ = io.get<std::string>(KEY_OUTPUT + "." + OUTPUT_FD_BBOX, INT_INPUT_BBOX);
  PTree tracker_io = WithoutFdBox(io);
  tracker_io.get_child(KEY_INPUT).erase(INT_INPUT_BBOX);
  tracker_io.put(kInputPrefix + INT_INPUT_BBOX, fd_bbox_name_);
  tracker_->SetInput(tracker_io);

  detector_.SetIONames(
      DetectorIO(io.get_child(kInputPrefix + INT_INPUT_GRAY_FRAME), fd_bbox_name_));
}

void SingleFaceTracker::SetOutput(const PTree& io) { tracker_->SetOutput(WithoutFdBox(io)); }

bool SingleFaceTracker::DetectionDue(int timestamp) {
  if (timestamp - last_fd_time_ <= time_fd_) return false;
  last_fd_time_ = timestamp;
  return true;
}

bool SingleFaceTracker::ApplyLastElement(RTTimeSeries& series) {
  if (tracker_->needs_detection()) {
    if (!DetectionDue(series.timestamps().back())) return false;
    if (!detector_.ApplyLastElement(series)) return false;  // no face
  }
  return tracker_->ApplyLastElement(series);
}

void SingleFaceTracker::Reset() {
  tracker_->Reset();
  last_fd_time_ = -time_fd_ - 1;
}

std::shared_ptr<Mapper> SingleFaceTracker::CloneShared() {
  auto copy = std::make_shared<SingleFaceTracker>(*this);
  copy->tracker_ = std::dynamic_pointer_cast<DynamicTracker>(tracker_->CloneShared());
  copy->Reset();
  return copy;
}

void SingleFaceTracker::Apply(TimeSeries& series, const Indexes& indexes) {
  Reset();
  // The batch run detects on the feature "gray_frames" itself, whatever the io names the tracker's
  // gray frame: the series that the training tools build hold the frames under that name.
  ViolaJones detector = detector_;
  detector.SetIONames(DetectorIO(PTree(INT_INPUT_GRAY_FRAME), fd_bbox_name_));
  for (const int position : indexes) {
    if (tracker_->needs_detection()) {
      if (!DetectionDue(series.timestamps().at(position))) continue;
      MapKeyMat found;
      if (!static_cast<StaticMapper&>(detector).ApplyOneElement(series, position, found)) continue;
      Store(series, position, found);
    }
    MapKeyMat out;
    if (tracker_->ApplyOneElement(series, position, out)) Store(series, position, out);
  }
}

}  // namespace tavlix
