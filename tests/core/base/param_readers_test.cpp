/*
 * Covers the helpers with which mapper constructors read their parameters. RequiredParam and
 * OptionalParam differ when a path is absent: one throws, the other returns the default. A value
 * that is present but cannot be converted is an error in both. RejectKeysOutside then catches keys
 * the caller does not know.
 */
#include "core/base/param_readers.h"

#include <utility>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "support/expect_error.h"
#include "support/mapper_testing.h"

namespace tavlix::testing {
namespace {

const PTree kParams =
    Json(R"({"window": {"size": 250}, "name": "wide", "on": "true", "off": "0"})");

TEST(ParamReaders, RequiredParamNamesTheMissingPath) {
  EXPECT_EQ(RequiredParam<int>(kParams, "window.size"), 250);
  EXPECT_EQ(RequiredParam<std::string>(kParams, "name"), "wide");
  // "window" exists but "step" does not; the message gives the whole dotted path.
  EXPECT_ERROR(RequiredParam<int>(kParams, "window.step"), ConfigurationError,
               "Missing parameter: window.step");
  EXPECT_THROW(RequiredParam<int>(kParams, "name"), boost::property_tree::ptree_bad_data);
}

TEST(ParamReaders, OptionalParamFallsBackOnlyWhenAbsent) {
  EXPECT_EQ(OptionalParam<float>(kParams, "window.step", 0.5f), 0.5f);
  EXPECT_EQ(OptionalParam<float>(kParams, "window.size", 0.5f), 250);
  // Each default is the opposite of the expected result, so the answer must come from the stored
  // text "true" or "0".
  EXPECT_TRUE(OptionalParam<bool>(kParams, "on", false));
  EXPECT_FALSE(OptionalParam<bool>(kParams, "off", true));
  // The default does not hide a bad value: "wide" is present but is not a number.
  EXPECT_THROW(OptionalParam<float>(kParams, "name", 0.5f), boost::property_tree::ptree_bad_data);
}

TEST(ParamReaders, UnexpectedKeysAreReportedWithTheCallersWording) {
  // A property tree keeps repeated keys as separate children, so an unknown "gamma" is listed
  // twice below.
  const PTree params = Json(R"({"nb_bins": 9, "gamma": 1, "gamma": 2})");
  EXPECT_NO_THROW(RejectKeysOutside<RuntimeError>(params, {"nb_bins", "gamma"}, "unused"));
  EXPECT_ERROR(RejectKeysOutside<RuntimeError>(
                   params, {"nb_bins"}, "Unexpected key(s) found in HOGGradient initialization: "),
               RuntimeError, "Unexpected key(s) found in HOGGradient initialization: gamma,gamma");
  // The template argument chooses the exception type, and the caller's text goes in front of the
  // listed keys.
  EXPECT_ERROR(RejectKeysOutside<ConfigurationError>(params, {"gamma"}, "Unexpected key(s): "),
               ConfigurationError, "Unexpected key(s): nb_bins");
}

}  // namespace
}  // namespace tavlix::testing
