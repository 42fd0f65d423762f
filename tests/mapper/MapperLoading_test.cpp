#include "mapper/MapperLoading.h"

#include <memory>
#include <string>

// The XML archives are registered before the export below, as the serialization library requires.
#include <gtest/gtest.h>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/export.hpp>
#include <boost/serialization/nvp.hpp>
#include <boost/serialization/void_cast.hpp>

#include "core/base/IDMapper.h"
#include "mapper/MapperFactory.h"
#include "support/expect_error.h"
#include "support/file_bytes.h"
#include "support/mapper_testing.h"
#include "support/scratch_dir.h"
#include "test_mappers.h"
#include "utils/EncryptRC4.h"

namespace tavlix::testing {

// A mapper that the serialization library knows by name.
class Serialized : public Mapper {
 public:
  explicit Serialized(int value = 0) : value_(value) {}
  void Apply(TimeSeries& /*series*/, const Indexes& /*indexes*/) override {}
  void SetInput(const PTree& /*io*/) override {}
  void SetOutput(const PTree& /*io*/) override {}
  int value() const { return value_; }

 private:
  friend class boost::serialization::access;
  template <class Archive>
  void serialize(Archive& archive, unsigned int /*version*/) {
    boost::serialization::void_cast_register<Serialized, Mapper>();
    archive& BOOST_SERIALIZATION_NVP(value_);
  }

  int value_;
};

}  // namespace tavlix::testing

BOOST_CLASS_EXPORT(tavlix::testing::Serialized)

namespace tavlix::testing {
namespace {

class MapperLoadingTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetMapperCounts(); }

  // A Gain model file with the given factor.
  void WriteGainModel(const BoostPath& path, float factor) {
    Gain gain(PTree{});
    gain.set_factor(factor);
    gain.Save(path);
    ResetMapperCounts();
  }

  ScratchDir dir_;
};

TEST_F(MapperLoadingTest, ARecordWithAModelPathLoadsItsModel) {
  WriteGainModel(dir_ / "gain.bin", 4);
  const MapperConfig with_model(Json(R"({"type": "Gain", "params": {},
                                         "io": {"input": "in", "output": "out"}})"));
  MapperConfig config = with_model;
  config.SetPath(dir_ / "gain.bin");
  auto gain = std::dynamic_pointer_cast<Gain>(LoadMapper(config));
  ASSERT_NE(gain, nullptr);
  EXPECT_EQ(gain->factor(), 4);
  EXPECT_EQ(RunOnScalar(*gain, 2), 8);

  auto untrained = std::dynamic_pointer_cast<Gain>(LoadMapper(with_model));
  EXPECT_EQ(untrained->factor(), 0);
  EXPECT_EQ(Gain::models_loaded, 1);
}

TEST_F(MapperLoadingTest, AMissingModelFileFailsBeforeAnyReading) {
  MapperConfig config(Json(R"({"type": "Gain", "params": {}})"));
  config.SetPath(dir_ / "missing.bin");
  EXPECT_ERROR(LoadMapper(config), FileError,
               "File does not exist: " + (dir_ / "missing.bin").string());
  EXPECT_EQ(Gain::constructed, 1);  // created first, as every record is
  EXPECT_EQ(Gain::models_loaded, 0);
}

// The configuration's folder has blanks and ampersands, which the quoted path values must carry
// through rebasing and reading, enciphered or not.
TEST_F(MapperLoadingTest, ModelPathsRelativeToTheConfigurationFolderSurviveLoading) {
  const BoostPath folder = dir_ / "faces & more" / "a &b \"c\"";
  boost::filesystem::create_directories(folder / "models");
  WriteGainModel(folder / "models" / "gain.bin", 3);
  const std::string json = R"({
      "m": {"type": "Gain", "params": {}, "io": {"input": "in", "output": "out"},
            "model_path": "models/gain.bin"},
      "m": {"type": "BatchOnly", "params": {}, "io": {"input": "in", "output": "b"}},
      "m": {"type": "IDMapper", "params": {"processing": "0"},
            "io": {"input": "out", "output": "copy"}}})";
  WriteBytes(folder / "chain.json", json);
  WriteBytes(folder / "chain.conf", EncryptRC4().Encrypt(json, MapperConfig::CipherKey()));

  for (const char* name : {"chain.json", "chain.conf"}) {
    SCOPED_TRACE(name);
    const auto mappers = LoadMultipleMappers(folder / name);
    ASSERT_EQ(mappers.size(), 3u);
    EXPECT_EQ(std::dynamic_pointer_cast<Gain>(mappers[0])->factor(), 3);

    const VecRTMapperPtr rt = LoadMultipleRTMappers(folder / name);
    ASSERT_EQ(rt.size(), 3u);
    EXPECT_NE(rt[0], nullptr);
    EXPECT_EQ(rt[1], nullptr);  // the batch-only mapper keeps its place, empty
    EXPECT_NE(std::dynamic_pointer_cast<IDMapper>(rt[2]), nullptr);

    MapperFactory graph;
    graph.AddConfigFile(folder / name);
    graph.Activate({"copy"});
    RTTimeSeries series(16);
    series.Append(0);
    series.AppendFeature("in", MatF(1, 1, 2.0f));
    EXPECT_TRUE(graph.ApplyLastElement(series));
    EXPECT_EQ(series("copy", 0).at<float>(0), 6);
  }
}

TEST_F(MapperLoadingTest, RecordsLoadInOrderAndErrorsPassThrough) {
  const VecMapperConfig configs = {
      MapperConfig(Json(R"({"type": "AddOffset", "params": {"offset": "2"}})")),
      MapperConfig(Json(R"({"type": "Counter", "params": {}})")),
  };
  const auto mappers = LoadMultipleMappersFromConfig(configs);
  ASSERT_EQ(mappers.size(), 2u);
  EXPECT_EQ(std::dynamic_pointer_cast<AddOffset>(mappers[0])->offset(), 2);
  EXPECT_NE(std::dynamic_pointer_cast<Counter>(mappers[1]), nullptr);

  EXPECT_ERROR(
      LoadMultipleMappersFromConfig({MapperConfig(Json(R"({"type": "Nope", "params": {}})"))}),
      RuntimeError, "Invalid mapper Nope");
  EXPECT_ERROR(
      LoadMultipleMappers(dir_ / "none.json"), FileError,
      "Error loading multiple mappers. Unable to open file: " + (dir_ / "none.json").string());
}

TEST_F(MapperLoadingTest, SerializedMappersKeepTheirClass) {
  const BoostPath file = dir_ / "mapper.xml";
  SerializeMapper(file, std::make_shared<Serialized>(42));
  const std::string xml = ReadBytes(file);
  EXPECT_NE(xml.find("<mapper class_id=\"0\""), std::string::npos) << xml;
  EXPECT_NE(xml.find("tavlix::testing::Serialized"), std::string::npos) << xml;

  auto loaded = std::dynamic_pointer_cast<Serialized>(DeserializeMapper(file));
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->value(), 42);

  const BoostPath unwritable = dir_ / "no such folder" / "mapper.xml";
  EXPECT_ERROR(SerializeMapper(unwritable, loaded), FileError,
               "Unable to open mapper file for saving: " + unwritable.string());
  EXPECT_ERROR(DeserializeMapper(unwritable), FileError,
               "Unable to open serialized mapper file for loading: " + unwritable.string());
}

}  // namespace
}  // namespace tavlix::testing
