// Writes triangle archives for tests: any number of vectors in one text archive, and whatever text
// should follow them.
#pragma once

#include <fstream>
#include <string>
#include <vector>

#include <boost/archive/text_oarchive.hpp>
#include <boost/serialization/vector.hpp>

#include "utils/types.h"

namespace tavlix::testing {

inline void WriteTriangleArchive(const BoostPath& path, const std::vector<VecI>& parts,
                                 const std::string& trailing = "") {
  {
    std::ofstream file(path.string());
    boost::archive::text_oarchive archive(file);
    for (const VecI& part : parts) archive << part;
  }
  std::ofstream(path.string(), std::ios::app) << trailing;
}

}  // namespace tavlix::testing
