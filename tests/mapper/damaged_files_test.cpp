// Every kind of file the engine reads, damaged: each copy must end in an exception or in a result,
// and whatever still loads is used as the engine uses it (a model applied to an input of the width
// it declares, triangles warping a frame, a cascade detecting). Run under AddressSanitizer this
// also shows that no damaged copy reads outside what it loaded or allocates far beyond its size.
// The records of the SVM and the forest have further sweeps beside their readers, and so do series
// files and the archive framing.
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "support/damaged_input.h"
#include "support/file_bytes.h"
#include "support/file_kinds.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace tavlix::testing {
namespace {

TEST(DamagedFiles, EveryKindEndsInAnExceptionOrAResult) {
  const LogCapture quiet;
  const ScratchDir dir;
  int copy = 0;
  for (const FileKind& kind : FileKinds()) {
    SCOPED_TRACE(kind.name);
    const BoostPath good_path = dir / (std::string("good") + kind.extension);
    kind.write_good(good_path);
    const std::string good = ReadBytes(good_path);
    ASSERT_FALSE(good.empty());

    // A good copy must also be used without an error, so that the damaged ones reach the use.
    const auto attempt = [&](const std::string& bytes, bool good_copy = false) {
      // A file name of its own for each copy: models are cached by path once they load.
      const BoostPath path = dir / ("copy" + std::to_string(++copy) + kind.extension);
      WriteBytes(path, bytes);
      Use use;
      try {
        use = kind.load(path);
      } catch (const std::exception&) {
        boost::filesystem::remove(path);
        return false;
      }
      try {
        use();
      } catch (const std::exception& error) {
        // refused at use: a model that loaded but does not fit its input
        if (good_copy) ADD_FAILURE() << "a good copy refused at use: " << error.what();
      }
      boost::filesystem::remove(path);
      return true;
    };
    ASSERT_TRUE(attempt(good, true));
    for (const std::string& other : kind.other_goods) ASSERT_TRUE(attempt(other, true));
    DamageSweep sweep;
    sweep.random_copies = kind.random_copies;
    const DamageCounts counts = SweepDamagedCopies(good, attempt, sweep);
    if (kind.cuts_refused) {
      EXPECT_EQ(counts.cuts_loaded, 0);
    }
    EXPECT_GT(counts.tried, static_cast<int>(good.size()));
  }
}

}  // namespace
}  // namespace tavlix::testing
