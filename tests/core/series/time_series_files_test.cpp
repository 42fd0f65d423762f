// Feature files and on-disk features of a batch series.

#include <gtest/gtest.h>
#include <boost/filesystem/operations.hpp>

#include "core/series/FeatureDataOnDisk.h"
#include "core/series/TimeSeries.h"
#include "core/series/counting_rows.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/scratch_dir.h"

namespace tavlix {
namespace {

using testing::CountingRows;
using testing::ReadBytes;

// clone() makes the data continuous, which reshape() needs to change the number of rows. One
// channel, one row and the conversion to float then let matrices of different shape and type be
// compared as plain lists.
VecF Values(const cv::Mat& m) { return VecF(MatF(m.clone().reshape(1, 1))); }

TEST(FeatureFile, SavedFeaturesLoadIntoASeriesWithoutThem) {
  const testing::ScratchDir dir;
  TimeSeries series(VecI{0, 40, 80});
  series.SetFeature("rows", CountingRows(3, 2, 0), Indexes());
  series.SetFeature("some", VecMat{CountingRows(2, 2, 10), cv::Mat(1, 3, CV_8UC1, cv::Scalar(4))},
                    VecI{0, 2});
  series.SetFeature("other", CountingRows(3, 1, 0), Indexes());
  const BoostPath file = dir / "features.arc";
  series.Save(file, {"some", "rows"});

  TimeSeries copy(VecI{0, 40, 80});
  copy.Load(file, {"some", "rows"});
  EXPECT_EQ(copy.ListFeatureKey(""), (VecS{"rows", "some"}));
  EXPECT_EQ(Values(copy("rows")), Values(series("rows")));
  EXPECT_EQ(copy.IndxFeature("some"), Indexes({0, 2}, 3));
  EXPECT_EQ(Values(copy("some", 0)), Values(CountingRows(2, 2, 10)));
  EXPECT_EQ(copy("some", 2).type(), CV_8UC1);
  EXPECT_ERROR(copy.Load(file, {"some", "rows"}), RuntimeError,
               "Trying to add a feature: some that already exists");
}

TEST(FeatureFile, LoadRefusesAnotherSeriesOrOtherNames) {
  const testing::ScratchDir dir;
  TimeSeries series(VecI{0, 40});
  series.SetFeature("f", CountingRows(2, 1, 0), Indexes());
  const BoostPath file = dir / "f.arc";
  series.Save(file, {"f"});

  TimeSeries later(VecI{0, 50});
  EXPECT_ERROR(later.Load(file, {"f"}), RuntimeError, "Incompatible timestamps for feature file");
  TimeSeries longer(VecI{0, 40, 80});
  // A longer axis is refused even though it begins with the saved 0 and 40.
  EXPECT_ERROR(longer.Load(file, {"f"}), RuntimeError, "Incompatible timestamps for feature file");
  TimeSeries same(VecI{0, 40});
  EXPECT_ERROR(same.Load(file, {"g"}), RuntimeError, "Incompatible outputs for feature file");
  // An empty list of names does not stand for whatever the file holds.
  EXPECT_ERROR(same.Load(file, {}), RuntimeError, "Incompatible outputs for feature file");
  // None of the refused loads may leave a feature behind.
  EXPECT_TRUE(same.features().empty());
  EXPECT_ERROR(same.Load(dir / "none.arc", {"f"}), FileError,
               "Unable to open feature file for loading: " + (dir / "none.arc").string());
}

TEST(FeatureFile, AFailedSaveLeavesTheEarlierFileWhole) {
  const testing::ScratchDir dir;
  TimeSeries series(VecI{0, 40});
  series.SetFeature("f", CountingRows(2, 1, 0), Indexes());
  const BoostPath file = dir / "f.arc";
  series.Save(file, {"f"});
  const std::string earlier = ReadBytes(file);

  // An unknown name fails when the feature is looked up; the ring below fails later, after writing
  // has begun. In both cases the file from the first Save must keep its bytes.
  EXPECT_ERROR(series.Save(file, {"f", "absent"}), RuntimeError, "Feature not found: absent");
  // A ring store has no record: the archive fails midway.
  series.SetFeature("ring", std::make_shared<FeatureDataRTWindowed>(2), Indexes({-1}, 2));
  EXPECT_ANY_THROW(series.Save(file, {"f", "ring"}));
  EXPECT_EQ(ReadBytes(file), earlier);
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.path()),
                          boost::filesystem::directory_iterator()),
            1);  // no temporary left behind

  {
    // The 2 x 2048 floats take 16384 bytes, well over the limit of 4096, so the write runs out of
    // room partway. The limit lasts until the end of the block, before the file is read again.
    const testing::FileSizeLimit full_disk(4096);
    series.SetFeature("big", CountingRows(2, 2048), Indexes());
    EXPECT_ERROR(series.Save(file, {"big"}), FileError, "Unable to write file: " + file.string());
  }
  EXPECT_EQ(ReadBytes(file), earlier);

  const BoostPath nowhere = dir / "missing" / "f.arc";
  // Save does not create the missing folder.
  EXPECT_ERROR(series.Save(nowhere, {"f"}), FileError,
               "Unable to open file for saving feature: " + nowhere.string());
}

TEST(FeatureOnDisk, FileIsNamedAfterTheSequence) {
  const testing::ScratchDir dir;
  TimeSeries series(VecI{0, 40, 80});
  // The directory argument puts the samples into a file named by the sequence, then the feature,
  // then .arc. No sequence is set here, so the name is plain.arc; below, seq7 and au give
  // seq7au.arc.
  series.SetFeature("plain", CountingRows(3, 2, 0), dir.path(), Indexes());
  EXPECT_TRUE(boost::filesystem::exists(dir / "plain.arc"));
  // contexts() throws for a name that was never set, so SetFeature itself must have added the
  // empty sequence name.
  EXPECT_EQ(series.contexts(TimeSeries::KEY_NAME_SEQUENCE).data_string_, "");

  TimeSeries named(VecI{0, 40, 80});
  named.SetContext(TimeSeries::KEY_NAME_SEQUENCE, Context{MatF(), "seq7"});
  named.SetFeature("au", VecMat{CountingRows(1, 1, 5), CountingRows(1, 1, 6)}, dir.path(),
                   Indexes({0, 2}, 3));
  EXPECT_TRUE(boost::filesystem::exists(dir / "seq7au.arc"));
  EXPECT_EQ(Values(named("au", 2)), VecF{6});
  EXPECT_NE(
      dynamic_cast<const FeatureDataDefaultVecOnDisk*>(named.GetFeatureObject("au").data().get()),
      nullptr);
}

TEST(FeatureOnDisk, ARefusedFeatureWritesNothing) {
  const testing::ScratchDir dir;
  TimeSeries series(VecI{0, 40});
  series.SetFeature("f", CountingRows(2, 1, 0), dir.path(), Indexes());
  const std::string first = ReadBytes(dir / "f.arc");

  // A duplicate name no longer overwrites the samples of the feature that has it.
  EXPECT_ERROR(series.SetFeature("f", CountingRows(2, 1, 100), dir.path(), Indexes()), RuntimeError,
               "Trying to add a feature: f that already exists");
  // The name check has to come before the write: both calls aim at f.arc, and a late check would
  // already have replaced the first samples.
  EXPECT_EQ(ReadBytes(dir / "f.arc"), first);
  EXPECT_EQ(Values(series("f")), (VecF{0, 1}));
  EXPECT_ERROR(series.SetFeature("g", CountingRows(3, 1, 0), dir.path(), Indexes()), RuntimeError,
               "Feature: g of wrong nb_elements");
  // Three rows do not fit 2 timestamps, and the refusal must come before g.arc is created.
  EXPECT_FALSE(boost::filesystem::exists(dir / "g.arc"));
}

TEST(FeatureOnDisk, ANameThatLeadsOutOfTheDirectoryIsRefused) {
  const testing::ScratchDir dir;
  // With inner as the target, a name that climbs one level ends up in the scratch directory, where
  // x.arc is looked for below.
  boost::filesystem::create_directories(dir / "inner");
  TimeSeries series(VecI{0});
  series.SetContext(TimeSeries::KEY_NAME_SEQUENCE, Context{MatF(), "../"});
  // The name is checked after its parts are joined. Here ../ climbs out directly, and /tmp/ below
  // makes the path absolute. In the third case the feature name does it: s/../../x.arc goes into
  // s, back, and then above inner.
  EXPECT_ERROR(series.SetFeature("x", CountingRows(1, 1, 0), dir / "inner", Indexes()),
               RuntimeError, "Feature file name leads out of its directory: ../x.arc");
  series.SetContext(TimeSeries::KEY_NAME_SEQUENCE, Context{MatF(), "/tmp/"});
  EXPECT_ERROR(series.SetFeature("x", CountingRows(1, 1, 0), dir / "inner", Indexes()),
               RuntimeError, "Feature file name leads out of its directory: /tmp/x.arc");
  series.SetContext(TimeSeries::KEY_NAME_SEQUENCE, Context{MatF(), "s"});
  EXPECT_ERROR(
      series.SetFeature("/../../x", VecMat{CountingRows(1, 1, 0)}, dir / "inner", Indexes()),
      RuntimeError, "Feature file name leads out of its directory: s/../../x.arc");
  EXPECT_FALSE(boost::filesystem::exists(dir / "x.arc"));
  EXPECT_TRUE(series.features().empty());

  // A sequence name may name a folder inside the directory.
  series.SetContext(TimeSeries::KEY_NAME_SEQUENCE, Context{MatF(), "inner/s"});
  // inner/s and x join to inner/sx.arc, in the folder made at the start of the test.
  series.SetFeature("x", CountingRows(1, 1, 3), dir.path(), Indexes());
  EXPECT_TRUE(boost::filesystem::exists(dir / "inner" / "sx.arc"));
  EXPECT_EQ(Values(series("x", 0)), VecF{3});
}

}  // namespace
}  // namespace tavlix
