/*
 * Canonicalises a model path against the current directory to give its cache key, and raises an
 * error for a path where nothing exists.
 */
#include "mapper/ModelCache.h"

#include <boost/filesystem/operations.hpp>

#include "utils/errors.h"

namespace tavlix {

BoostPath ModelCacheKey(const BoostPath& path) {
  return boost::filesystem::canonical(path, boost::filesystem::current_path());
}

void RequireModelFile(const BoostPath& path) {
  if (!boost::filesystem::exists(boost::filesystem::status(path))) {
    TAVLIX_THROW(RuntimeError, "Model file does not exist: ", path.string());
  }
}

}  // namespace tavlix
