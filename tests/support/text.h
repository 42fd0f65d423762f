// Editing the text of a test's configuration.
#pragma once

#include <string>

#include <gtest/gtest.h>

namespace tavlix::testing {

// `text` with its first `from` replaced by `to`; a test failure when `from` does not occur.
inline std::string ReplaceFirst(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

}  // namespace tavlix::testing
