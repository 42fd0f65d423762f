#include "utils/Glob.h"

#include <boost/filesystem.hpp>

#include "utils/errors.h"

namespace tavlix {

Glob::Glob(BoostPath root) : root_(std::move(root)) {
  if (!boost::filesystem::exists(root_)) {
    TAVLIX_THROW(RuntimeError, root_.string(), " does not exist.");
  }
  if (!boost::filesystem::is_directory(root_)) {
    TAVLIX_THROW(RuntimeError, root_.string(),
                 " is not a directory and therefore cannot iterate through it.");
  }
}

Glob& Glob::CaseSensitive(bool case_sensitive) {
  case_sensitive_ = case_sensitive;
  return *this;
}

std::vector<BoostPath> Glob::operator()(const base_StringPattern& pattern) const {
  std::vector<BoostPath> found;
  for (boost::filesystem::recursive_directory_iterator it(root_), end; it != end; ++it) {
    if (pattern.Match(it->path().string())) found.push_back(it->path());
  }
  return found;
}

std::vector<BoostPath> Glob::operator()(const std::string& wildcard) const {
  return (*this)(Wildcard(wildcard, case_sensitive_));
}

}  // namespace tavlix
