// The repository's sample data directory, copied into a scratch folder with the cascades that the
// build converts beside the configurations that name them: what an app ships, for the checks of
// both engines on real pictures.
//
//   SampleDataDir data;
//   TavlixMultiFace engine;
//   ASSERT_TRUE(engine.Initialize(data.Params()));
#pragma once

#include <boost/filesystem/operations.hpp>

#include "sdk/IntegrationLayer.h"
#include "support/scratch_dir.h"

namespace tavlix::testing {

class SampleDataDir {
 public:
  SampleDataDir() {
    namespace fs = boost::filesystem;
    const fs::path source = fs::path(TAVLIX_TEST_DATA_DIR) / ".." / ".." / "data";
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
      const fs::path target = dir_.path() / fs::relative(entry.path(), source);
      if (fs::is_directory(entry.path())) {
        fs::create_directories(target);
      } else {
        fs::copy_file(entry.path(), target);
      }
    }
    for (const char* cascade :
         {"haarcascade_frontalface_alt.xml", "haarcascade_frontalface_alt2.xml"}) {
      fs::copy_file(fs::path(TAVLIX_CASCADE_DIR) / cascade,
                    dir_.path() / "production_config" / "tracker" / cascade);
    }
  }

  // Whether the copy holds the tracker configurations at all.
  bool HasTracker() const {
    return boost::filesystem::is_directory(dir_.path() / "production_config" / "tracker");
  }

  // The engine's default parameters on this folder.
  IntegrationLayerParams Params() const {
    IntegrationLayerParams params;
    params.data_dir = dir_.path();
    return params;
  }

 private:
  ScratchDir dir_;
};

}  // namespace tavlix::testing
