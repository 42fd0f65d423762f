// Whole files as bytes: reading back what a save wrote, and writing fixtures, damaged copies and
// their repairs. Nothing is translated (binary mode); a file that cannot be read gives "".
#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "utils/types.h"

namespace tavlix::testing {

inline std::string ReadBytes(const BoostPath& path) {
  std::ifstream in(path.string(), std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void WriteBytes(const BoostPath& path, const std::string& bytes) {
  std::ofstream(path.string(), std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace tavlix::testing
