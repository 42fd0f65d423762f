// Whole model files as bytes, for tests that damage a file and then repair it.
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
