#include "utils/StringPattern.h"

#include <boost/algorithm/string/replace.hpp>

namespace tavlix {
namespace {

boost::regex::flag_type RegexFlags(bool case_sensitive) {
  return case_sensitive ? boost::regex::perl : boost::regex::perl | boost::regex::icase;
}

}  // namespace

Regex::Regex(const std::string& expression, bool case_sensitive)
    : base_StringPattern(case_sensitive),
      boost::basic_regex<char>(RegexCharFix(expression), RegexFlags(case_sensitive)),
      expression_(str()) {}

bool Regex::Match(const std::string& text) const {
  return boost::regex_match(text, static_cast<const boost::basic_regex<char>&>(*this));
}

std::string Regex::RegexCharFix(std::string expression) {
  boost::replace_all(expression, "\\?", ".");
  boost::replace_all(expression, "\\*", ".*");
  return expression;
}

// The virtual base is built by the most derived class, so the flag is passed here too.
Wildcard::Wildcard(const std::string& expression, bool case_sensitive)
    : base_StringPattern(case_sensitive), Regex(WildcardToRegex(expression), case_sensitive) {}

std::string WildcardToRegex(std::string expression) {
  boost::replace_all(expression, "\\", "\\\\");
  for (const char* special : {"^", ".", "$", "|", "(", ")", "[", "]", "+", "/"}) {
    boost::replace_all(expression, special, std::string("\\") + special);
  }
  boost::replace_all(expression, "*", ".*");
  boost::replace_all(expression, "?", ".");
  boost::replace_all(expression, ",", "|");
  return expression;
}

bool MatchRegex(const std::string& text, const std::string& expression, bool case_sensitive) {
  return Regex(expression, case_sensitive).Match(text);
}

bool MatchWildcard(const std::string& text, const std::string& expression, bool case_sensitive) {
  return Wildcard(expression, case_sensitive).Match(text);
}

}  // namespace tavlix
