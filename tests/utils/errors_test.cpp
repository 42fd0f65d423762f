/*
 * Checks the exception family and the macro that throws it. The macro joins its arguments into a
 * message, logs that message once without the source, and throws an exception whose what() adds
 * the source on a new line.
 */
#include "utils/errors.h"

#include <gtest/gtest.h>

#include "support/log_capture.h"

namespace tavlix {
namespace {

TEST(RuntimeError, WhatIsTheMessageThenItsSource) {
  const RuntimeError error("Negative index", "f(int)", "a.cpp", 14);
  EXPECT_STREQ(error.what(), "Negative index\nSource: f(int)(a.cpp LINE 14)");
}

TEST(RuntimeError, SubclassesAreCaughtAsTheFamilyButNotAsEachOther) {
  try {
    throw FileError("m", "f", "a.cpp", 1);
  } catch (const ConfigurationError&) {
    FAIL() << "a FileError is not a ConfigurationError";
  } catch (const RuntimeError& error) {
    EXPECT_NE(dynamic_cast<const FileError*>(&error), nullptr);
  }
  EXPECT_THROW(throw NotImplementedError("m", "f", "a.cpp", 1), std::runtime_error);
  EXPECT_THROW(throw ConfigurationError("m", "f", "a.cpp", 1), RuntimeError);
}

// A separate function gives the throw a known signature, which the test then looks for in the
// source text.
void ThrowsWithNumbers(int count, float ratio) {
  TAVLIX_THROW(ConfigurationError, "count ", count, " ratio ", ratio, " of ", std::string("x"));
}

TEST(TavlixThrow, LogsTheMessageOnceThenThrowsItWithItsPlace) {
  testing::LogCapture log;
  try {
    ThrowsWithNumbers(-3, 0.1f);
    FAIL() << "no exception";
  } catch (const ConfigurationError& error) {
    const std::string what = error.what();
    // Nine significant digits are enough to restore any float exactly, so 0.1f is printed as
    // 0.100000001.
    EXPECT_EQ(what.substr(0, what.find('\n')), "count -3 ratio 0.100000001 of x");
    EXPECT_NE(what.find("\nSource: void tavlix::{anonymous}::ThrowsWithNumbers(int, float)("),
              std::string::npos)
        << what;
    EXPECT_NE(what.find("tests/utils/errors_test.cpp LINE "), std::string::npos) << what;
  }
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].priority, kLogError);
  EXPECT_EQ(messages[0].tag, "TavlixFace_native");
  EXPECT_EQ(messages[0].message, "count -3 ratio 0.100000001 of x");
}

}  // namespace
}  // namespace tavlix
