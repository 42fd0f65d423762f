// Whole-text patterns: Perl regular expressions and shell-like wildcards, matched case-sensitively
// unless asked otherwise. Wildcards name configurations and files: "model_*.json", "a?c", and
// alternatives separated by commas ("linear,nonlinear").
#pragma once

#include <string>

#include <boost/regex.hpp>

namespace tavlix {

class base_StringPattern {
 public:
  explicit base_StringPattern(bool case_sensitive = true) : case_sensitive_(case_sensitive) {}
  virtual ~base_StringPattern() = default;

  // True when the whole text matches.
  virtual bool Match(const std::string& text) const = 0;

  bool case_sensitive() const { return case_sensitive_; }

 protected:
  base_StringPattern(const base_StringPattern&) = default;
  base_StringPattern& operator=(const base_StringPattern&) = default;

 private:
  bool case_sensitive_;
};

// A Perl regular expression. The text first goes through RegexCharFix. An invalid expression
// raises boost::regex_error.
class Regex : public boost::basic_regex<char>, public virtual base_StringPattern {
 public:
  explicit Regex(const std::string& expression, bool case_sensitive = true);

  bool Match(const std::string& text) const override;

  // The expression as compiled.
  const std::string& expression() const { return expression_; }

  // Turns every "\?" into "." and then every "\*" into ".*", so that an escaped wildcard character
  // still stands for any text.
  static std::string RegexCharFix(std::string expression);

 private:
  std::string expression_;
};

// A wildcard: "*" is any text, "?" any one character and "," separates alternatives; every other
// character stands for itself, except that braces keep their regular-expression meaning.
class Wildcard : public Regex {
 public:
  explicit Wildcard(const std::string& expression, bool case_sensitive = true);
};

// The regular expression of a wildcard: backslashes doubled; ^ . $ | ( ) [ ] + / escaped; then
// "*" becomes ".*", "?" becomes "." and "," becomes "|".
std::string WildcardToRegex(std::string expression);

bool MatchRegex(const std::string& text, const std::string& expression, bool case_sensitive);
bool MatchWildcard(const std::string& text, const std::string& expression, bool case_sensitive);

}  // namespace tavlix
