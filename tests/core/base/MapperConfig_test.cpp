#include "core/base/MapperConfig.h"

#include <gtest/gtest.h>

#include <sstream>

#include <boost/filesystem/operations.hpp>
#include <boost/property_tree/json_parser.hpp>

#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/json.h"
#include "support/scratch_dir.h"
#include "utils/EncryptRC4.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

using boost::property_tree::json_parser_error;
using boost::property_tree::ptree_bad_data;
using boost::property_tree::ptree_bad_path;
using testing::FileSizeLimit;
using testing::ReadBytes;
using testing::ScratchDir;
using testing::WriteBytes;

using testing::Json;

std::string Keys(const PTree& tree) {
  std::string keys;
  for (const auto& child : tree) keys += (keys.empty() ? "" : " ") + child.first;
  return keys;
}

// Two records, the keys that may repeat repeated, as a configuration file holds them.
const char* const kTwoRecords = R"({
  "first": {"type": "IDMapper", "params": {},
            "io": {"input": "yaw", "output": "yaw_copy"},
            "io": {"input": "pitch", "output": "pitch_copy"}},
  "first": {"type": "Other", "params": {"k": "1"}, "mask_input": "a", "mask_input": "b"}
})";

TEST(MapperConfig, CopiesNeverShareATreeButARecordMadeFromACursorDoes) {
  MapperConfig original(Json(R"({"type": "A", "params": {}})"));
  MapperConfig copy(original);
  MapperConfig assigned;
  assigned = original;
  VecMapperConfig in_vector{original};
  MapperConfig shared(original.mapper_tree());
  original.AddIO(Json(R"({"output": "x"})"));

  EXPECT_TRUE(original.HasIO());
  EXPECT_TRUE(shared.HasIO());
  for (const MapperConfig* other : {&copy, &assigned, &in_vector[0]}) {
    EXPECT_FALSE(other->HasIO());
    EXPECT_NE(*other, original);
  }
  EXPECT_EQ(shared, original);

  PTree tree = Json(R"({"type": "A"})");
  const MapperConfig from_tree(tree);
  tree.put("type", "B");
  EXPECT_EQ(from_tree.type(), "A");
}

TEST(MapperConfig, EqualityIsOverWholeTreesInOrder) {
  const MapperConfig ab(Json(R"({"a": "1", "b": {"c": "2"}})"));
  EXPECT_EQ(ab, MapperConfig(Json(R"({"a": "1", "b": {"c": "2"}})")));
  EXPECT_NE(ab, MapperConfig(Json(R"({"b": {"c": "2"}, "a": "1"})")));
  EXPECT_NE(ab, MapperConfig(Json(R"({"a": "1", "b": {"c": "3"}})")));
  EXPECT_NE(ab, MapperConfig(Json(R"({"a": "1", "b": {"c": "2"}, "b": ""})")));
}

TEST(MapperConfig, BuildersPutKeysInOrderAndOnlyWhatIsGiven) {
  const PTree params = Json(R"({"k": "v"})");
  const PTree io = Json(R"({"input": "i", "output": "o"})");
  const PTree train = Json(R"({"input": "f", "label": "l"})");
  const PTree samples = Json(R"({"split_data": {"split_method": "no_split"}})");
  const PTree none;

  struct Case {
    MapperConfig config;
    const char* keys;
  };
  const Case cases[] = {
      {MapperConfig("T", none, none, none, {}, ""), "type params"},
      {MapperConfig("T", params, io, samples, {"m1", "m2"}, "out"),
       "type params io samples mask_input mask_input mask_output"},
      {MapperConfig("T", params, io, train, samples, {"m1"}, "out"),
       "type params io train samples mask_input mask_output"},
      {MapperConfig("T", params, none, train, none, {"m1"}, {"t1", "t2"}, ""),
       "type params train mask_input mask_train mask_train"},
      {MapperConfig("T", params, io, BoostPath("a b/m.bin"), samples, {}, "out"),
       "type params io model_path samples mask_output"},
  };
  for (const Case& c : cases) EXPECT_EQ(Keys(c.config.ReturnFullTree()), c.keys);

  const MapperConfig& full = cases[3].config;
  EXPECT_EQ(full.type(), "T");
  EXPECT_EQ(full.params(), params);
  EXPECT_EQ(full.ReturnTrainingFeatureNames(), VecPTree{train});
  EXPECT_EQ(full.ReturnMaskInputNames(), VecS{"m1"});
  EXPECT_EQ(full.ReturnMaskTrainNames(), (VecS{"t1", "t2"}));
  EXPECT_EQ(full.ReturnMaskOutputName(), "");
  EXPECT_EQ(cases[1].config.ReturnMaskOutputName(), "out");
  ASSERT_NE(cases[1].config.ReturnSelectSamples(), nullptr);
  EXPECT_EQ(*cases[1].config.ReturnSelectSamples(), samples);
  EXPECT_EQ(full.ReturnSelectSamples(), nullptr);

  const MapperConfig& with_path = cases[4].config;
  EXPECT_EQ(with_path.ReturnFullTree().get<std::string>("model_path"), "\"a b/m.bin\"");
  EXPECT_EQ(with_path.model_path(), BoostPath("a b/m.bin"));
}

TEST(MapperConfig, AccessorsOfAbsentKeysRaiseThePropertyTreeError) {
  const MapperConfig empty;
  EXPECT_THROW(empty.type(), ptree_bad_path);
  EXPECT_THROW(empty.params(), ptree_bad_path);
  EXPECT_THROW(empty.model_path(), ptree_bad_path);
  EXPECT_FALSE(empty.HasIO() || empty.HasPath() || empty.HasToBeTrained());
  EXPECT_TRUE(empty.ReturnAllInputs().empty() && empty.ReturnAllOutputs().empty());
  EXPECT_THROW(MapperConfig(Json(R"({"model_path": "a b"})")).model_path(), ptree_bad_data);
}

TEST(MapperConfig, RetrainingDependsOnTrainingAndCrossValidation) {
  struct Case {
    const char* json;
    bool retrained;
  };
  const Case cases[] = {
      {R"({"samples": {"split_data": {"split_method": "cross_validation"}}})", false},
      {R"({"train": {}, "samples": {"split_data": {"split_method": "cross_validation"}}})", true},
      {R"({"train": {}, "samples": {"split_data": {"split_method": "simple_split"}}})", false},
  };
  for (const Case& c : cases) EXPECT_EQ(MapperConfig(Json(c.json)).HasToBeRetrained(), c.retrained);
  EXPECT_THROW(MapperConfig(Json(R"({"train": {}})")).HasToBeRetrained(), ptree_bad_path);
}

TEST(MapperConfig, OutputsAreAllLeavesOfEveryOutput) {
  const MapperConfig config(Json(R"({
    "io": {"input": "a", "output": "x", "output": {"left": "l", "right": "r"}},
    "train": {"output": "not_an_output"},
    "io": {"output": "x"}
  })"));
  EXPECT_EQ(config.ReturnAllOutputs(), (VecS{"x", "l", "r", "x"}));
  EXPECT_EQ(config.ReturnIOFeatureNames().size(), 2u);
}

TEST(MapperConfig, InputsAreRawFeatureNamesOnceInOrderOfFirstUse) {
  const MapperConfig config(Json(R"({
    "io": {"input": "yaw",
           "input": {"operator": {"name": "Diff", "inputs": "zeta", "inputs": "alpha"}},
           "output": "ignored"},
    "io": {"input": {"first": "yaw", "second": "beta",
                     "third": {"operator": {"name": "Diff", "inputs": "gamma", "inputs": "yaw"}}}}
  })"));
  EXPECT_EQ(config.ReturnAllInputs(), (VecS{"yaw", "alpha", "zeta", "beta", "gamma"}));

  const MapperConfig unknown(Json(R"({"io": {"input": {"operator": {"name": "NoSuchOp"}}}})"));
  EXPECT_THROW(unknown.ReturnAllInputs(), RuntimeError);
}

TEST(MapperConfig, SetPathReplacesTheFirstPathAndDropsTraining) {
  MapperConfig config(Json(R"({"train": {"input": "f"}, "model_path": "old", "model_path": "x",
                               "train": {"input": "g"}})"));
  config.AddTrain(Json(R"({"input": "h"})"));
  EXPECT_EQ(config.ReturnTrainingFeatureNames().size(), 3u);
  config.SetPath("/models/new & \"one\".bin");
  EXPECT_FALSE(config.HasToBeTrained());
  EXPECT_EQ(Keys(config.ReturnFullTree()), "model_path model_path");
  EXPECT_EQ(config.ReturnFullTree().get<std::string>("model_path"),
            R"("/models/new && &"one&".bin")");
  EXPECT_EQ(config.model_path(), BoostPath("/models/new & \"one\".bin"));
}

// The configuration's folder has blanks, an ampersand and a double quote in its name.
class MapperConfigFiles : public ::testing::Test {
 protected:
  MapperConfigFiles() : folder_(scratch_ / "cfg a & \"b\"" / "raw") {
    boost::filesystem::create_directories(folder_ / "models");
    WriteBytes(folder_ / "models" / "exists.bin", "model");
  }

  ScratchDir scratch_;
  BoostPath folder_;
};

TEST_F(MapperConfigFiles, LoadsEveryTopLevelChildInOrderWhateverItsKey) {
  const BoostPath object_file = folder_ / "two.json";
  const BoostPath array_file = folder_ / "array.json";
  WriteBytes(object_file, kTwoRecords);
  WriteBytes(array_file,
             R"([{"type": "IDMapper", "params": {}}, {"type": "Other", "params": {}}])");

  const VecMapperConfig records = MapperConfig::LoadMultiple(object_file, false);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].type(), "IDMapper");
  EXPECT_EQ(records[0].ReturnAllInputs(), (VecS{"yaw", "pitch"}));
  EXPECT_EQ(records[0].ReturnAllOutputs(), (VecS{"yaw_copy", "pitch_copy"}));
  EXPECT_EQ(records[1].ReturnMaskInputNames(), (VecS{"a", "b"}));

  const VecMapperConfig from_array = MapperConfig::LoadMultiple(array_file, true);
  ASSERT_EQ(from_array.size(), 2u);
  EXPECT_EQ(from_array[1].type(), "Other");
}

TEST_F(MapperConfigFiles, DeciphersExactlyTheConfExtensionWithTheKeySetting) {
  const std::string secret = EncryptRC4().Encrypt(std::string(kTwoRecords), "Wexbur");
  ASSERT_EQ(secret.find('\0'), std::string::npos);
  WriteBytes(folder_ / "x.json", kTwoRecords);
  WriteBytes(folder_ / "x.conf", secret);
  EXPECT_EQ(MapperConfig::CipherKey(), MapperConfig::DEFAULT_CIPHER_KEY);
  EXPECT_EQ(MapperConfig::LoadMultiple(folder_ / "x.conf", true),
            MapperConfig::LoadMultiple(folder_ / "x.json", true));
  // The text ends at the first zero byte, as a file written with its terminator holds it.
  WriteBytes(folder_ / "z.conf", secret + std::string(1, '\0') + "tail");
  EXPECT_EQ(MapperConfig::LoadMultiple(folder_ / "z.conf", true),
            MapperConfig::LoadMultiple(folder_ / "x.json", true));
  // So does a byte that deciphers to zero: one of 0x80 or above equal to its keystream byte
  // (the stream does not depend on the data, so zeros encipher to it). The text is padded with
  // spaces until the stream has such a byte after it.
  std::string padded = kTwoRecords;
  std::string stream = EncryptRC4().Encrypt(std::string(padded.size() + 1, '\0'), "Wexbur");
  while (static_cast<unsigned char>(stream.back()) < 0x80) {
    padded += ' ';
    stream = EncryptRC4().Encrypt(std::string(padded.size() + 1, '\0'), "Wexbur");
  }
  WriteBytes(folder_ / "w.conf", EncryptRC4().Encrypt(padded, "Wexbur") + stream.back() + "tail");
  EXPECT_EQ(MapperConfig::LoadMultiple(folder_ / "w.conf", true),
            MapperConfig::LoadMultiple(folder_ / "x.json", true));

  // Other names are plain JSON, so the enciphered bytes do not parse.
  for (const char* name : {"x.CONF", "x.conf.json"}) {
    WriteBytes(folder_ / name, secret);
    EXPECT_THROW(MapperConfig::LoadMultiple(folder_ / name, true), json_parser_error) << name;
  }

  MapperConfig::SetCipherKey("another key");
  EXPECT_THROW(MapperConfig::LoadMultiple(folder_ / "x.conf", true), json_parser_error);
  WriteBytes(folder_ / "y.conf", EncryptRC4().Encrypt(std::string(kTwoRecords), "another key"));
  EXPECT_EQ(MapperConfig::LoadMultiple(folder_ / "y.conf", true).size(), 2u);
  EXPECT_THROW(MapperConfig::SetCipherKey(""), ConfigurationError);
  EXPECT_EQ(MapperConfig::CipherKey(), "another key");
  MapperConfig::SetCipherKey(MapperConfig::DEFAULT_CIPHER_KEY);
}

TEST_F(MapperConfigFiles, UnopenableFilesRaiseFileError) {
  const BoostPath missing = folder_ / "missing.json";
  EXPECT_ERROR(MapperConfig::LoadMultiple(missing, false), FileError,
               "Error loading multiple mappers. Unable to open file: " + missing.string());
  const BoostPath no_folder = folder_ / "no folder" / "out.json";
  EXPECT_ERROR(MapperConfig::SaveMultiple(no_folder, {}), FileError,
               "Error saving multiple mappers. Unable to open file: " + no_folder.string());
}

TEST_F(MapperConfigFiles, RelativePathsBecomeAbsoluteAgainstTheFilesFolder) {
  const BoostPath file = folder_ / "linear.json";
  WriteBytes(file, R"({
    "relative": {"type": "A", "model_path": "models/../models/exists.bin", "train": {},
                 "params": {"cascade_path": "models/missing.xml", "Path": "models/x",
                            "detector": {"model_path": "/abs/d.bin", "name": "d"}}},
    "missing": {"type": "A", "model_path": "models/a.bin", "train": {}, "params": {}},
    "absolute": {"type": "A", "model_path": "/abs/m.bin", "train": {}, "params": {}},
    "none": {"type": "A", "params": {}}
  })");
  const BoostPath canonical = boost::filesystem::canonical(folder_);

  const VecMapperConfig records = MapperConfig::LoadMultiple(file, false);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].model_path(), canonical / "models" / "exists.bin");
  EXPECT_FALSE(records[0].HasToBeTrained());
  EXPECT_EQ(records[1].model_path(), folder_ / "models" / "a.bin");
  EXPECT_FALSE(records[1].HasToBeTrained());
  EXPECT_EQ(records[2].model_path(), BoostPath("/abs/m.bin"));
  EXPECT_TRUE(records[2].HasToBeTrained());
  EXPECT_FALSE(records[3].HasPath());

  const PTree params = records[0].params();
  EXPECT_EQ(params.get<BoostPath>("cascade_path"), folder_ / "models" / "missing.xml");
  EXPECT_EQ(params.get<std::string>("Path"), "models/x");
  EXPECT_EQ(params.get<BoostPath>("detector.model_path"), BoostPath("/abs/d.bin"));
  EXPECT_EQ(params.get<std::string>("detector.name"), "d");

  // Written quoted, so the blanks, the ampersand and the double quote of the folder survive.
  std::ostringstream quoted;
  quoted << folder_ / "models" / "a.bin";
  EXPECT_EQ(records[1].ReturnFullTree().get<std::string>("model_path"), quoted.str());

  const VecMapperConfig kept = MapperConfig::LoadMultiple(file, true);
  EXPECT_EQ(kept[0].ReturnFullTree().get<std::string>("model_path"), "models/../models/exists.bin");
  EXPECT_TRUE(kept[0].HasToBeTrained());
}

TEST_F(MapperConfigFiles, PathValuesThatDoNotConvertFailTheLoad) {
  const char* const cases[] = {
      R"({"r": {"type": "A", "params": {"cascade_path": ""}}})",
      R"({"r": {"type": "A", "params": {"cascade_path": {"x": "y"}}}})",
      R"({"r": {"type": "A", "params": {"cascade_path": "two words"}}})",
      R"({"r": {"type": "A", "model_path": "two words", "params": {}}})",
  };
  for (const char* json : cases) {
    WriteBytes(folder_ / "bad.json", json);
    EXPECT_THROW(MapperConfig::LoadMultiple(folder_ / "bad.json", false), ptree_bad_data) << json;
    EXPECT_NO_THROW(MapperConfig::LoadMultiple(folder_ / "bad.json", true)) << json;
  }
  WriteBytes(folder_ / "bad.json", R"({"r": {"type": "A"}})");
  EXPECT_THROW(MapperConfig::LoadMultiple(folder_ / "bad.json", false), ptree_bad_path);
  WriteBytes(folder_ / "bad.json",
             R"({"r": {"type": "A", "params": {"cascade_path": "\"a b\""}}})");
  EXPECT_EQ(MapperConfig::LoadMultiple(folder_ / "bad.json", false)[0].params().get<BoostPath>(
                "cascade_path"),
            folder_ / "a b");
}

TEST_F(MapperConfigFiles, SavedRecordsLoadBackEqual) {
  WriteBytes(folder_ / "linear.json", R"({
    "a": {"type": "A", "model_path": "models/exists.bin",
          "params": {"cascade_path": "models/c&d.xml", "list": ["1", "2"]},
          "io": {"input": "x", "output": "y"}, "io": {"input": "z", "output": "w"}},
    "b": {"type": "B", "params": {}, "mask_input": "m", "mask_input": "n"}
  })");
  const VecMapperConfig loaded = MapperConfig::LoadMultiple(folder_ / "linear.json", false);
  const BoostPath saved = folder_ / "saved.json";
  MapperConfig::SaveMultiple(saved, loaded);

  EXPECT_EQ(Keys(Json(ReadBytes(saved))), "MapperConfigArray MapperConfigArray");
  EXPECT_EQ(MapperConfig::LoadMultiple(saved, true), loaded);
  // The saved paths are absolute, so loading them against the folder changes nothing.
  EXPECT_EQ(MapperConfig::LoadMultiple(saved, false), loaded);
}

TEST_F(MapperConfigFiles, AFailedSaveRaisesAndLeavesTheEarlierFileWhole) {
  const BoostPath file = folder_ / "out.json";
  const VecMapperConfig small{MapperConfig(Json(R"({"type": "A", "params": {}})"))};
  MapperConfig::SaveMultiple(file, small);
  const std::string earlier = ReadBytes(file);

  VecMapperConfig large;
  for (int n = 0; n < 400; ++n) large.emplace_back(Json(R"({"type": "A", "params": {"k": "v"}})"));
  {
    FileSizeLimit limit(4096);
    EXPECT_THROW(MapperConfig::SaveMultiple(file, large), FileError);
  }
  EXPECT_EQ(ReadBytes(file), earlier);

  // A tree that JSON cannot hold (a value with children) fails in the writer, likewise.
  MapperConfig unwritable(Json(R"({"type": "A", "params": {}})"));
  unwritable.node().get_child("params").put_value("text");
  unwritable.node().get_child("params").put("child", "x");
  EXPECT_THROW(MapperConfig::SaveMultiple(file, {unwritable}), json_parser_error);
  EXPECT_EQ(ReadBytes(file), earlier);

  size_t files = 0;
  for (const auto& entry : boost::filesystem::directory_iterator(folder_)) {
    files += entry.path().extension() == ".tmp" ? 100 : 1;
  }
  EXPECT_EQ(files, 2u) << "a temporary was left behind";
}

}  // namespace
}  // namespace tavlix
