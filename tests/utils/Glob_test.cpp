/*
 * Searches a scratch directory tree and checks which paths come back, then checks the two errors
 * raised for an unusable root. Results are made relative to the root and sorted first, so the
 * expectations don't depend on directory order.
 */
#include "utils/Glob.h"

#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "support/expect_error.h"
#include "support/scratch_dir.h"

namespace tavlix::testing {
namespace {

// The names below `dir` of the found paths, sorted (the walking order is the file system's).
VecS Names(const std::vector<BoostPath>& found, const BoostPath& dir) {
  VecS names;
  for (const BoostPath& path : found) names.push_back(path.lexically_relative(dir).string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(Glob, MatchesWholePathsAtAnyDepth) {
  ScratchDir dir;
  boost::filesystem::create_directories(dir / "a/deep");
  for (const char* file : {"model.json", "a/Other.JSON", "a/deep/x.json", "a/deep/x.conf"}) {
    std::ofstream(dir / file) << "{}";
  }
  const Glob glob(dir.path());
  // The star also crosses slashes, so it covers the scratch root and the subfolders. Case counts
  // by default, which leaves out a/Other.JSON until the last check turns it off.
  EXPECT_EQ(Names(glob("*.json"), dir.path()), (VecS{"a/deep/x.json", "model.json"}));
  // Directories can be results as well; the files below a/deep don't match because nothing may
  // follow "deep".
  EXPECT_EQ(Names(glob("*/deep"), dir.path()), (VecS{"a/deep"}));
  EXPECT_EQ(Names(glob("model.json"), dir.path()), VecS{});  // the whole path must match
  EXPECT_EQ(Names(glob(Regex(".*/x\\.(conf|json)")), dir.path()),
            (VecS{"a/deep/x.conf", "a/deep/x.json"}));
  EXPECT_EQ(Names(Glob(dir.path()).CaseSensitive(false)("*.json"), dir.path()),
            (VecS{"a/Other.JSON", "a/deep/x.json", "model.json"}));
}

TEST(Glob, TheRootMustBeADirectory) {
  ScratchDir dir;
  std::ofstream(dir / "file") << "x";
  EXPECT_ERROR(Glob(dir / "none"), RuntimeError, (dir / "none").string() + " does not exist.");
  EXPECT_ERROR(
      Glob(dir / "file"), RuntimeError,
      (dir / "file").string() + " is not a directory and therefore cannot iterate through it.");
}

}  // namespace
}  // namespace tavlix::testing
