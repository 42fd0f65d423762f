#include "mapper/MapperRegistry.h"

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "core/base/IDMapper.h"
#include "core/base/MapperConfig.h"
#include "support/expect_error.h"
#include "support/registry_testing.h"
#include "test_mappers.h"

namespace tavlix::testing {
namespace {

TEST(MapperRegistry, TheFirstFactoryOfANameStays) {
  ASSERT_EQ(GlobalMapperRegistry().count("IDMapper"), 1u);
  EXPECT_FALSE(RegisterMapper("IDMapper", CreateMapperInstance<AddOffset>));
  EXPECT_NE(std::dynamic_pointer_cast<IDMapper>(MakeMapper("IDMapper", R"({"processing": "1"})")),
            nullptr);
  EXPECT_EQ(GlobalMapperRegistry().count("AddOffset"), 1u);  // added by this test program
}

TEST(MapperRegistry, UnknownAndUnregisteredTypesAreRefused) {
  for (const std::string type : {"ViolaJonesConfidence", "SimiliarityWarp", "idmapper", ""}) {
    EXPECT_ERROR(MakeMapper(type, "{}"), RuntimeError, "Invalid mapper " + type);
  }
}

TEST(MapperRegistry, NamesInputsAndOutputsOnlyFromANonEmptyIoRecord) {
  auto named =
      std::dynamic_pointer_cast<IDMapper>(MakeMapper("IDMapper", R"({"processing": "0"})"));
  EXPECT_EQ(named->output_name(), kOut);
  EXPECT_EQ(named->input_key().name(), kIn);

  // Without "io" nothing is named, so a record without "input" is not refused.
  auto unnamed =
      std::dynamic_pointer_cast<IDMapper>(MakeMapper("IDMapper", R"({"processing": "0"})", ""));
  EXPECT_EQ(unnamed->output_name(), "");

  // A record's first "io" names the mapper; the second is not read.
  const MapperConfig config(Json(R"({"type": "IDMapper", "params": {"processing": "true"},
                                     "io": {"input": "a", "output": "b"},
                                     "io": {"input": "c", "output": "d"}})"));
  auto first = std::dynamic_pointer_cast<IDMapper>(CreatePtrMapper(config));
  EXPECT_EQ(first->output_name(), "b");
  EXPECT_TRUE(first->sample_is_row());
  EXPECT_EQ(
      std::dynamic_pointer_cast<IDMapper>(CreatePtrMapper(MapperConfig(Json(R"({"type": "IDMapper",
                                                      "params": {"processing": "true"}})"))))
          ->output_name(),
      "");
}

TEST(MapperRegistry, ConstructorErrorsPassThrough) {
  EXPECT_ERROR(MakeMapper("AddOffset", R"({"offset": "1", "ofset": "2"})"), ConfigurationError,
               "Unexpected key(s) found in AddOffset initialization: ofset");
  EXPECT_ERROR(MakeMapper("Gate", "{}"), ConfigurationError, "Missing parameter: threshold");
  EXPECT_THROW(MakeMapper("IDMapper", "{}"), boost::property_tree::ptree_bad_path);
  EXPECT_ERROR(MakeMapper("AddOffset", "{}", R"({"output": "out"})"), ConfigurationError,
               "No input provided.");
}

}  // namespace
}  // namespace tavlix::testing
