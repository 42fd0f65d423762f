// Checks on the layout of a recorded dataset: one folder per sequence under the video directory and
// one of the same name under the label directory.
#pragma once

#include "utils/types.h"

namespace tavlix {

// True when both directories exist and every name has a folder in each. RuntimeError otherwise:
// "Video Directory <dir> does not exists", "Label Directory <dir> does not exists", or "Check
// Dataset: Some Media (video or Label) path are not accesible" when a sequence folder is missing.
bool AllDatasetsExist(const BoostPath& video_dir, const BoostPath& label_dir, VecS& names);

// Replaces `names` by its distinct non-empty entries in increasing order; a list whose only
// distinct entry is the empty name stays as it is. The flag is not used.
void CheckDatasets(VecS& names, bool unused);

}  // namespace tavlix
