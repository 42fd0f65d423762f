// Replays the inputs that once crashed a reader, kept in tests/data/fuzz/<kind>/ where <kind> names
// the file kind of tests/support/file_kinds.h: each must now end in an exception or a result.
#include <exception>
#include <string>

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "support/file_kinds.h"
#include "support/log_capture.h"

namespace tavlix::testing {
namespace {

TEST(FuzzRegressions, EveryKeptInputEndsInAnExceptionOrAResult) {
  const LogCapture quiet;
  const BoostPath root = BoostPath(TAVLIX_TEST_DATA_DIR) / "fuzz";
  int replayed = 0;
  for (const auto& folder : boost::filesystem::directory_iterator(root)) {
    const FileKind kind = FileKindNamed(folder.path().filename().string());
    for (const auto& input : boost::filesystem::directory_iterator(folder.path())) {
      SCOPED_TRACE(input.path().string());
      ++replayed;
      Use use;
      try {
        use = kind.load(input.path());
      } catch (const std::exception&) {
        continue;
      }
      try {
        use();
      } catch (const std::exception&) {
        // refused at use
      }
    }
  }
  EXPECT_GT(replayed, 0);
}

}  // namespace
}  // namespace tavlix::testing
