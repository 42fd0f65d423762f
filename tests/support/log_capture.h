// Collects what the engine logs while it is in scope.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "utils/log.h"

namespace tavlix::testing {

// Swaps in a log sink that appends to a mutex-guarded list, and puts the previous sink back on
// destruction, so nested captures must end in reverse order.
struct LoggedMessage {
  int priority;
  std::string tag;
  std::string message;
};

class LogCapture {
 public:
  LogCapture() {
    previous_ = SetLogSink([this](int priority, const std::string& tag, const std::string& text) {
      std::lock_guard<std::mutex> lock(mutex_);
      messages_.push_back({priority, tag, text});
    });
  }
  ~LogCapture() { SetLogSink(previous_); }
  // The installed sink holds this object's address.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Copies under the lock, so later logging cannot disturb the caller's list.
  std::vector<LoggedMessage> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LoggedMessage> messages_;
  LogSink previous_;
};

}  // namespace tavlix::testing
