// The process-wide store of loaded models: a model file is read once per process, and every mapper
// that names it shares what was read, in particular the copy of the graph that each tracked face
// owns. Each model class has a cache of its own (one lock each, so that two classes load at once).
//
//   // A static member of the mapper class, created while the library loads:
//   ModelCache<ClassifierSVM::ModelData> ClassifierSVM::cached_models_;
//   ...
//   LoadModel(cached_models_.Get(path, [this](InputArchive& archive, ModelData& data) {
//     LoadModelDataFromFile(archive, data);
//   }));
//
// The key is the canonical path of the file, so that two spellings of one file (relative and
// absolute, through ".." or a symbolic link) share one entry. An entry exists only once a read has
// succeeded; entries are never evicted, and a file changed on disk is not read again.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <utility>

#include "utils/archive_file.h"
#include "utils/types.h"

namespace tavlix {

class portable_binary_iarchive;

// The cache key of `path`: its canonical form against the current working directory. A path that
// does not lead to a file raises the filesystem library's error.
BoostPath ModelCacheKey(const BoostPath& path);

// RuntimeError "Model file does not exist: <path>" when nothing is at `path`; other failures of
// the status query raise the filesystem library's error.
void RequireModelFile(const BoostPath& path);

template <typename ModelData>
class ModelCache {
 public:
  using Reader = std::function<void(portable_binary_iarchive&, ModelData&)>;

  // The entry of the file at `path`. On a miss, `read` fills a new ModelData from a portable
  // archive on `path` as given; the entry is stored only when it returns. A file that cannot be
  // opened raises FileError "Unable to open mapper file for loading: <path>"; the errors of the
  // archive and of `read` pass through and leave the cache as it was. The lock is held for the
  // whole call, so a second load of a file waits for the first and then shares its model.
  ModelData Get(const BoostPath& path, const Reader& read) {
    const BoostPath key = ModelCacheKey(path);
    const std::lock_guard<std::mutex> hold(lock_);
    auto entry = entries_.find(key);
    if (entry == entries_.end()) {
      ModelData data;
      LoadArchiveFile(path, "Unable to open mapper file for loading: ",
                      [&read, &data](portable_binary_iarchive& archive) { read(archive, data); });
      entry = entries_.emplace(key, std::move(data)).first;
    }
    return entry->second;
  }

  std::size_t size() const {
    const std::lock_guard<std::mutex> hold(lock_);
    return entries_.size();
  }

 private:
  mutable std::mutex lock_;
  std::map<BoostPath, ModelData> entries_;
};

}  // namespace tavlix
