/*
 * Checks that a list of sequence names is tidied in place and that each name has both a video and
 * a label folder.
 */
#include "utils/dataset_checker.h"

#include <gtest/gtest.h>
#include <boost/filesystem.hpp>

#include "support/expect_error.h"
#include "support/scratch_dir.h"

namespace tavlix::testing {
namespace {

TEST(CheckDatasets, KeepsTheDistinctNonEmptyNamesInOrder) {
  // Names come out sorted, without blanks or repeats. If that would leave nothing, as with two
  // empty names, the list stays as it was.
  const std::pair<VecS, VecS> cases[] = {
      {{"b", "", "a", "b"}, {"a", "b"}},
      {{"", ""}, {"", ""}},
      {{}, {}},
      {{"c"}, {"c"}},
  };
  // Plain auto copies each pair, so the names can be changed although the table is const.
  for (auto [names, expected] : cases) {
    CheckDatasets(names, true);
    EXPECT_EQ(names, expected);
  }
}

TEST(AllDatasetsExist, EverySequenceNeedsAVideoAndALabelFolder) {
  ScratchDir dir;
  for (const char* folder : {"video/s1", "video/s2", "label/s1"}) {
    boost::filesystem::create_directories(dir / folder);
  }
  VecS one{"s1"};
  EXPECT_TRUE(AllDatasetsExist(dir / "video", dir / "label", one));
  // s2 has a video folder but no label folder, and one missing half is enough to fail.
  VecS both{"s1", "s2"};
  EXPECT_ERROR(AllDatasetsExist(dir / "video", dir / "label", both), RuntimeError,
               "Check Dataset: Some Media (video or Label) path are not accesible");
  EXPECT_ERROR(AllDatasetsExist(dir / "none", dir / "label", one), RuntimeError,
               "Video Directory " + (dir / "none").string() + " does not exists");
  EXPECT_ERROR(AllDatasetsExist(dir / "video", dir / "none", one), RuntimeError,
               "Label Directory " + (dir / "none").string() + " does not exists");
}

}  // namespace
}  // namespace tavlix::testing
