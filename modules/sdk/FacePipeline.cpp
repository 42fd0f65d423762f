#include "sdk/FacePipeline.h"

#include <exception>

#include "utils/errors.h"
#include "utils/log.h"

namespace tavlix {

FacePipeline::FacePipeline() : series_(SERIES_CAPACITY) {}

FacePipeline::FacePipeline(FaceId id, const MapperFactory& graph, bool clone)
    : id_(id), series_(SERIES_CAPACITY), graph_(clone ? graph.CloneShared() : graph) {}

bool FacePipeline::PushFrame(int ts, const Inputs& inputs) {
  series_.Append(ts);
  for (const auto& [name, sample] : inputs) {
    series_.AppendFeature(name, sample);
    if (name == KEY_INPUT_BOX) box_ = BoundingBox(MatF(sample));
  }
  const bool result = graph_.ApplyLastElement(series_);
  Publish(ts, result, true);
  return result;
}

void FacePipeline::RunTask(int ts, const Inputs& inputs) noexcept {
  try {
    PushFrame(ts, inputs);
    return;
  } catch (const RuntimeError&) {
    // Logged where it was raised.
  } catch (const std::exception& error) {
    LogDroppedFrame(ts, error.what());
  } catch (...) {
    LogDroppedFrame(ts, "unknown error");
  }
  Publish(ts, false, false);
}

void FacePipeline::LogDroppedFrame(int ts, const char* reason) const noexcept {
  try {
    Log(kLogError, kLogTag, StrCat("Face ", id_, " dropped its frame at ", ts, ": ", reason));
  } catch (...) {
    // The frame must still be released.
  }
}

void FacePipeline::Publish(int ts, bool result, bool take_revised_box) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (take_revised_box && HoldsAtNewest(KEY_REVISED_BOX)) {
    box_ = BoundingBox(MatF(series_(KEY_REVISED_BOX, series_.LastIndex())));
  }
  last_result_ = result;
  last_timestamp_ = ts;
  frame_done_.notify_one();
}

void FacePipeline::WaitForFrame(int ts) {
  std::unique_lock<std::mutex> lock(mutex_);
  frame_done_.wait(lock, [&] { return last_timestamp_ >= ts; });
}

bool FacePipeline::HoldsAtNewest(const std::string& name) const {
  return series_.NbTimestamps() > 0 && series_.FeatureExist(name, series_.LastIndex());
}

int FacePipeline::NewestTimestamp() const {
  return series_.NbTimestamps() > 0 ? series_.timestamps().back() : -1;
}

bool FacePipeline::last_result() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_result_;
}

int FacePipeline::last_timestamp() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_timestamp_;
}

}  // namespace tavlix
