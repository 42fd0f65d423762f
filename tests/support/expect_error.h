// Checks that a statement raises one of our errors, of the given class, whose message (the first
// line of what()) is `message`, and that the message was logged as the last thing before the throw.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "utils/errors.h"

namespace tavlix::testing {

inline std::string MessageOf(const std::exception& error) {
  const std::string what = error.what();
  return what.substr(0, what.find("\nSource: "));
}

inline std::string LastLogged(const LogCapture& log) {
  const auto messages = log.messages();
  return messages.empty() ? std::string("(nothing logged)") : messages.back().message;
}

}  // namespace tavlix::testing

#define EXPECT_ERROR(statement, ErrorClass, message)                          \
  do {                                                                        \
    ::tavlix::testing::LogCapture log_;                                       \
    try {                                                                     \
      statement;                                                              \
      ADD_FAILURE() << "no exception from " #statement;                       \
    } catch (const ErrorClass& error_) {                                      \
      EXPECT_EQ(::tavlix::testing::MessageOf(error_), message) << #statement; \
      EXPECT_EQ(::tavlix::testing::LastLogged(log_), message) << #statement;  \
    } catch (const std::exception& other_) {                                  \
      ADD_FAILURE() << #statement " raised another error: " << other_.what(); \
    }                                                                         \
  } while (false)
