// Lists the entries of a directory tree whose full path matches a pattern.
//
//   std::vector<BoostPath> configs = Glob(data_dir).CaseSensitive(false)("*.json");
#pragma once

#include <string>
#include <vector>

#include "utils/StringPattern.h"
#include "utils/types.h"

namespace tavlix {

class Glob {
 public:
  // RuntimeError when `root` does not exist or is not a directory.
  explicit Glob(BoostPath root);

  // Whether the wildcard form matches case-sensitively (the default).
  Glob& CaseSensitive(bool case_sensitive);

  // Every file, directory or other entry below the root, at any depth, whose whole path (as the
  // walk spells it, starting with the root) matches; in walking order.
  std::vector<BoostPath> operator()(const base_StringPattern& pattern) const;
  std::vector<BoostPath> operator()(const std::string& wildcard) const;

 private:
  BoostPath root_;
  bool case_sensitive_ = true;
};

}  // namespace tavlix
