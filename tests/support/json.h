// The configuration tree of a JSON text, as the engine reads its files: repeated keys stay
// repeated.
#pragma once

#include <sstream>
#include <string>

#include <boost/property_tree/json_parser.hpp>

#include "utils/types.h"

namespace tavlix::testing {

inline PTree Json(const std::string& text) {
  std::istringstream in(text);
  PTree tree;
  boost::property_tree::read_json(in, tree);
  return tree;
}

}  // namespace tavlix::testing
