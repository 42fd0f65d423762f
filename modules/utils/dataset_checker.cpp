#include "utils/dataset_checker.h"

#include <set>

#include <boost/filesystem.hpp>

#include "utils/errors.h"

namespace tavlix {

bool AllDatasetsExist(const BoostPath& video_dir, const BoostPath& label_dir, VecS& names) {
  if (!boost::filesystem::is_directory(video_dir)) {
    TAVLIX_THROW(RuntimeError, "Video Directory ", video_dir.string(), " does not exists");
  }
  if (!boost::filesystem::is_directory(label_dir)) {
    TAVLIX_THROW(RuntimeError, "Label Directory ", label_dir.string(), " does not exists");
  }
  for (const std::string& name : names) {
    if (!boost::filesystem::is_directory(video_dir / name) ||
        !boost::filesystem::is_directory(label_dir / name)) {
      TAVLIX_THROW(RuntimeError,
                   "Check Dataset: Some Media (video or Label) path are not accesible");
    }
  }
  return true;
}

void CheckDatasets(VecS& names, bool /*unused*/) {
  const std::set<std::string> distinct(names.begin(), names.end());
  if (distinct.size() == 1 && distinct.begin()->empty()) return;
  VecS kept;
  for (const std::string& name : distinct) {
    if (!name.empty()) kept.push_back(name);
  }
  names = kept;
}

}  // namespace tavlix
