// The engine's one log. On Android it goes to the platform log; elsewhere to standard error. A test
// can put its own sink in place to see what was logged.
#pragma once

#include <functional>
#include <string>

namespace tavlix {

// Priorities as the Android log numbers them.
enum LogPriority : int {
  kLogVerbose = 2,
  kLogDebug = 3,
  kLogInfo = 4,
  kLogWarn = 5,
  kLogError = 6,
};

// Tag of every message of the engine's own code.
inline constexpr char kLogTag[] = "TavlixFace_native";

using LogSink =
    std::function<void(int priority, const std::string& tag, const std::string& message)>;

// Writes one message. Safe to call from any thread.
void Log(int priority, const std::string& tag, const std::string& message);

// Replaces where messages go and returns the sink that was in place; an empty sink restores the
// platform's log.
LogSink SetLogSink(LogSink sink);

}  // namespace tavlix
