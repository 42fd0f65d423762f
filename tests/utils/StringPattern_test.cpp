/*
 * Checks wildcard and regular-expression matching, where a pattern must cover the whole text and a
 * flag decides whether case counts. Wildcards are first translated into expression text.
 */
#include "utils/StringPattern.h"

#include <gtest/gtest.h>

namespace tavlix {
namespace {

TEST(WildcardToRegex, EscapesThenTranslates) {
  // Escaping has to come before translating, since the dot of a star already turned into ".*"
  // would be escaped too. A comma becomes an alternative, and braces pass unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"model_*.json", "model_.*\\.json"},
      {"a?b,c", "a.b|c"},
      {"^(x)[y]+$|/", "\\^\\(x\\)\\[y\\]\\+\\$\\|\\/"},
      {"a\\b{2}", "a\\\\b{2}"},
  };
  for (auto [wildcard, regex] : cases) EXPECT_EQ(WildcardToRegex(wildcard), regex) << wildcard;
  // This step takes text that is already escaped, so it looks for the wildcard signs with their
  // backslashes.
  EXPECT_EQ(Regex::RegexCharFix("a\\?b\\*"), "a.b.*");
}

TEST(MatchWildcard, MatchesWholeTexts) {
  struct Case {
    const char* text;
    const char* wildcard;
    bool case_sensitive;
    bool match;
  };
  // With "a,b" the texts "a" and "b" match but "a,b" itself doesn't, and "?" needs exactly one
  // character, so "ac" fails "a?c".
  const Case cases[] = {
      {"model_v2.json", "model_*.json", true, true},
      {"model_v2.json", "MODEL_*.JSON", true, false},
      {"model_v2.json", "MODEL_*.JSON", false, true},
      {"model_v2.jsonx", "model_*.json", true, false},
      {"modelXjson", "model.json", true, false},
      {"a", "a,b", true, true},
      {"b", "a,b", true, true},
      {"a,b", "a,b", true, false},
      {"data/multi_quorvel0.83.json", "*quorvel0.83*", false, true},
      {"abc", "a?c", true, true},
      {"ac", "a?c", true, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.text, c.wildcard, c.case_sensitive), c.match)
        << c.text << " ~ " << c.wildcard;
  }
}

TEST(Regex, MatchesWholeTextsAndRejectsBadExpressions) {
  EXPECT_TRUE(MatchRegex("abc123", "[a-c]+\\d+", true));
  EXPECT_FALSE(MatchRegex("abc123", "[a-c]+", true));
  EXPECT_TRUE(MatchRegex("ABC", "abc", false));
  const Regex fixed("a\\?c", true);  // an escaped wildcard character still means any character
  EXPECT_EQ(fixed.expression(), "a.c");
  EXPECT_TRUE(fixed.Match("abc"));

  const Wildcard insensitive("X*", false);
  const base_StringPattern& pattern = insensitive;
  EXPECT_FALSE(pattern.case_sensitive());
  EXPECT_TRUE(pattern.Match("xyz"));
  // The unclosed group is reported on construction, before any text is matched.
  EXPECT_THROW(Regex("a(", true), boost::regex_error);
}

}  // namespace
}  // namespace tavlix
