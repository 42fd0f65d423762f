/*
 * Exercises the Mapper base class through Bare, which overrides little beyond the pure methods and
 * records what reaches it. One group of tests looks at the defaults: refusals to train, clone,
 * save or load, the filling in of a missing index list, and the order in which the io names are
 * read. The other follows a model through Save and Load, comparing the bytes on disk and then
 * making the writer, the path or the file fail. Each test that touches the disk works in its own
 * ScratchDir.
 */
#include "core/base/Mapper.h"

#include <string>

#include <gtest/gtest.h>
#include <boost/serialization/extended_type_info.hpp>

#include "core/base/OneInputOutput.h"
#include "core/base/toy_mappers.h"
#include "core/sampling/Mask.h"
#include "core/series/Indexes.h"
#include "support/archive_bytes.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/mapper_testing.h"
#include "support/scratch_dir.h"
#include "utils/errors.h"

namespace tavlix::testing {
namespace {

// Overrides only what Mapper leaves pure, and remembers the frames it was asked to run on.
class Bare : public Mapper {
 public:
  using Mapper::Apply;
  // Keeps the indexes after the call returns, so a test can see what the base made of its
  // argument.
  void Apply(TimeSeries& /*series*/, const Indexes& indexes) override { seen = indexes; }
  // Both setters append to one string, so its text shows the order of the calls as well as their
  // number.
  void SetInput(const PTree& /*io*/) override { calls += "input "; }
  void SetOutput(const PTree& /*io*/) override { calls += "output "; }

  Indexes seen;
  std::string calls;
};

// A model whose writer fails half-way, after some bytes are out.
class BrokenWriter : public Bare {
 public:
  // One float goes out before the throw, so the failure comes in the middle of writing a model and
  // not before it.
  void SaveModel(OutputArchive& archive) const override {
    archive << 1.0f;
    TAVLIX_THROW(RuntimeError, "disk gone");
  }
};

TEST(Mapper, DefaultsRefuseWhatAMapperDoesNotSupport) {
  ScratchDir dir;
  Bare bare;
  ListTimeSeries list;
  Mask mask(&list);
  // The list holds no series and no io entry is given, yet the answer is the refusal and not a
  // complaint about the data.
  EXPECT_ERROR(bare.Train(mask, {}), NotImplementedError, "This mapper can't be trained");
  EXPECT_ERROR(bare.CloneShared(), NotImplementedError, "Missing CloneShared() implementation.");
  EXPECT_ERROR(bare.Save(dir / "model.bin"), NotImplementedError,
               "Mapper has not implemented Save functionality.");

  // A file holding a valid header and nothing else reaches LoadModel.
  WriteBytes(dir / "header.bin", FromHex(kArchiveHeaderHex));
  EXPECT_ERROR(bare.Load(dir / "header.bin"), NotImplementedError,
               "Mapper has not implemented Load functionality.");
}

TEST(Mapper, ApplyWithoutIndexesRunsEveryFrame) {
  Bare bare;
  TimeSeries series({0, 10, 20});
  // This overload is inherited. The using-declaration in Bare is needed because the override of
  // Apply would otherwise hide it.
  bare.Apply(series);
  EXPECT_TRUE(bare.seen.Full());
  EXPECT_EQ(bare.seen.nb_elements(), 3);

  // With no frames the call still reaches the override, carrying indexes over zero elements.
  TimeSeries empty;
  bare.Apply(empty);
  EXPECT_EQ(bare.seen.nb_elements(), 0);
  EXPECT_EQ(bare.seen.size(), 0);

  // Plain positions are turned into Indexes that also carry the series length, here 3.
  bare.Apply(series, VecI{0, 2});
  EXPECT_EQ(bare.seen, Indexes({0, 2}, 3));
  // Positions must ascend, so 2 before 1 is refused.
  EXPECT_THROW(bare.Apply(series, VecI{2, 1}), RuntimeError);
}

TEST(Mapper, SetIONamesReadsTheInputFirst) {
  Bare bare;
  bare.SetIONames(PTree());
  EXPECT_EQ(bare.calls, "input output ");

  auto scale = MakeMapper<Scale>(R"({"factor": 2})", "");
  // Both keys are missing here, but the input is read first and so its error is the one reported.
  EXPECT_ERROR(scale->SetIONames(PTree()), ConfigurationError, "No input provided.");
  EXPECT_ERROR(scale->SetIONames(Json(R"({"input": "in"})")), ConfigurationError,
               "No output provided.");
}

TEST(Mapper, ModelFileIsTheHeaderThenTheModelFields) {
  ScratchDir dir;
  MeanLabel trained(PTree{});
  trained.mean_ = 2.5f;
  trained.rows_ = 300;
  trained.Save(dir / "mean.bin");
  // The expected bytes come from archiving the same two values directly, in the order SaveModel
  // writes them: the mean, then the row count. Changing that order or adding a field changes the
  // file format and fails here.
  EXPECT_EQ(ReadBytes(dir / "mean.bin"), SaveToBytes(2.5f, 300));

  MeanLabel loaded(PTree{});
  loaded.Load(dir / "mean.bin");
  EXPECT_EQ(loaded.mean_, 2.5f);
  EXPECT_EQ(loaded.rows_, 300);
}

TEST(Mapper, FailedSaveLeavesTheEarlierFileWhole) {
  ScratchDir dir;
  MeanLabel trained(PTree{});
  trained.mean_ = 4;
  trained.Save(dir / "model.bin");
  const std::string before = ReadBytes(dir / "model.bin");

  // The two failures differ: BrokenWriter throws after writing a float, Bare refuses without
  // writing a model field. Neither may disturb the file already there.
  EXPECT_THROW(BrokenWriter().Save(dir / "model.bin"), RuntimeError);
  EXPECT_THROW(Bare().Save(dir / "model.bin"), NotImplementedError);
  EXPECT_EQ(ReadBytes(dir / "model.bin"), before);
  // The directory must hold exactly one entry, so a failed save may not leave a partial or
  // temporary file beside the model.
  EXPECT_EQ(std::distance(boost::filesystem::directory_iterator(dir.path()),
                          boost::filesystem::directory_iterator()),
            1);
}

TEST(Mapper, UnopenableModelFilesNameThePath) {
  ScratchDir dir;
  MeanLabel mapper(PTree{});
  // The parent directory does not exist, and Save is expected to report that rather than create
  // it.
  const BoostPath missing = dir / "no such dir" / "model.bin";
  EXPECT_ERROR(mapper.Load(missing), FileError,
               "Unable to open mapper file for loading: " + missing.string());
  EXPECT_ERROR(mapper.Save(missing), FileError,
               "Unable to open mapper file for saving: " + missing.string());
}

TEST(Mapper, TruncatedModelFailsInsideLoadModel) {
  ScratchDir dir;
  MeanLabel mapper(PTree{});
  mapper.Save(dir / "model.bin");
  const std::string bytes = ReadBytes(dir / "model.bin");
  // The row count is written last, so losing one byte leaves the header and the mean readable and
  // the error arises while the count is read.
  WriteBytes(dir / "cut.bin", bytes.substr(0, bytes.size() - 1));
  EXPECT_THROW(mapper.Load(dir / "cut.bin"), boost::archive::archive_exception);
}

TEST(Mapper, AbstractClassesAreExportedUnderTheirNames) {
  for (const char* name :
       {"Mapper", "OneOutputMapper", "OneInputMapper", "RTMapper", "StaticMapper",
        "StaticMapperOneToOne", "RowSampleMapper", "RowSampleMapperAnyInput", "SupervisedMapper",
        "OneInputRowSampleMapper", "TrainableMapper", "ClassifierMapper"}) {
    // The lookup goes by export key and gives null when no class is registered under it. Renaming
    // a key would therefore fail here.
    EXPECT_NE(boost::serialization::extended_type_info::find(name), nullptr) << name;
  }
  // These classes are expected to have no key; exporting one of them means moving its name to the
  // list above.
  for (const char* name :
       {"StaticMapperOneInput", "StaticMapperOneOutput", "IDMapper", "WindowMapper"}) {
    EXPECT_EQ(boost::serialization::extended_type_info::find(name), nullptr) << name;
  }
}

}  // namespace
}  // namespace tavlix::testing
