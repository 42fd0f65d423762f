// Checks that a statement raises one of our errors, of the given class, whose message (the first
// line of what()) is `message`, and that the message was logged: as the last thing before the
// throw (EXPECT_ERROR), or as the only thing (EXPECT_LOGGED_ERROR).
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

// The statement raises ErrorClass whose message is `expected_message`, after logging that message
// once.
#define EXPECT_LOGGED_ERROR(statement, ErrorClass, expected_message)                   \
  do {                                                                                 \
    ::tavlix::testing::LogCapture log_;                                                \
    try {                                                                              \
      statement;                                                                       \
      ADD_FAILURE() << "no exception from " #statement;                                \
    } catch (const ErrorClass& error_) {                                               \
      EXPECT_EQ(::tavlix::testing::MessageOf(error_), expected_message) << #statement; \
      const auto logged_ = log_.messages();                                            \
      ASSERT_EQ(logged_.size(), 1u) << #statement;                                     \
      EXPECT_EQ(logged_[0].message, expected_message) << #statement;                   \
    } catch (const std::exception& other_) {                                           \
      ADD_FAILURE() << #statement " raised another error: " << other_.what();          \
    }                                                                                  \
  } while (false)
