/*
 * Sends each message to one process-wide sink, or to the platform's log while that sink is empty,
 * with a single mutex guarding both use and replacement.
 */
#include "utils/log.h"

#include <cstdio>
#include <mutex>

#ifdef __ANDROID__
#include <android/log.h>
#endif

namespace tavlix {
namespace {

std::mutex& SinkMutex() {
  static std::mutex mutex;
  return mutex;
}

LogSink& CurrentSink() {
  static LogSink sink;
  return sink;
}

void PlatformLog(int priority, const std::string& tag, const std::string& message) {
#ifdef __ANDROID__
  __android_log_print(priority, tag.c_str(), "%s", message.c_str());
#else
  static constexpr const char* kLetters = "??VDIWEF";
  const char letter = priority >= 0 && priority < 8 ? kLetters[priority] : '?';
  std::fprintf(stderr, "%c/%s: %s\n", letter, tag.c_str(), message.c_str());
#endif
}

}  // namespace

void Log(int priority, const std::string& tag, const std::string& message) {
  // The lock is held while the sink runs, so messages never interleave. The mutex is not
  // recursive: a sink must not call Log or SetLogSink.
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (CurrentSink()) {
    CurrentSink()(priority, tag, message);
  } else {
    PlatformLog(priority, tag, message);
  }
}

LogSink SetLogSink(LogSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  std::swap(CurrentSink(), sink);
  return sink;
}

}  // namespace tavlix
