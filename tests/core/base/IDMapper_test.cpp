#include "core/base/IDMapper.h"

#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "support/mapper_testing.h"
#include "utils/errors.h"

namespace tavlix::testing {
namespace {

// Three frames whose samples are 2 x 2 matrices.
TimeSeries SquareSamples() {
  TimeSeries series({0, 100, 200});
  VecMat samples;
  for (float v : {1.0f, 5.0f, 9.0f}) samples.push_back(MatF(2, 2, v));
  series.SetFeature(kIn, samples, Indexes());
  return series;
}

TEST(IDMapper, ProcessingChoosesRowsOrSamplesOfTheInputsShape) {
  TimeSeries rows = SquareSamples();
  MakeMapper<IDMapper>(R"({"processing": "true"})")->Apply(rows, VecI{0, 2});
  EXPECT_EQ(rows.IndxFeature(kOut), Indexes({0, 2}, 3));
  EXPECT_EQ(rows(kOut, 2).size(), cv::Size(4, 1));
  EXPECT_EQ(Values(rows(kOut, rows.IndxFeature(kOut))), (VecF{1, 1, 1, 1, 9, 9, 9, 9}));

  TimeSeries samples = SquareSamples();
  MakeMapper<IDMapper>(R"({"processing": "false"})")->Apply(samples, VecI{0, 2});
  EXPECT_EQ(samples.IndxFeature(kOut), Indexes({0, 2}, 3));
  EXPECT_EQ(samples(kOut, 2).size(), cv::Size(2, 2));
  EXPECT_EQ(Values(samples(kOut, 2)), (VecF{9, 9, 9, 9}));
}

TEST(IDMapper, ProcessingIsARequiredBoolean) {
  const std::pair<const char*, bool> accepted[] = {
      {"true", true}, {"false", false}, {"1", true}, {"0", false}};
  for (auto [text, flag] : accepted) {
    EXPECT_EQ(IDMapper(Json(std::string(R"({"processing": ")") + text + "\"}")).sample_is_row(),
              flag)
        << text;
  }
  EXPECT_THROW(IDMapper{PTree()}, boost::property_tree::ptree_bad_path);
  EXPECT_THROW(IDMapper{Json(R"({"processing": "yes"})")}, boost::property_tree::ptree_bad_data);
  EXPECT_NO_THROW(IDMapper{Json(R"({"processing": "0", "anything": 1})")});
}

TEST(IDMapper, CopiesTheNewestFrameAndClonesItsConfiguration) {
  auto id = MakeMapper<IDMapper>(R"({"processing": "false"})");
  EXPECT_EQ(RunFrames(*id, {{0, 1}, {100, -2}}), (Outputs{1, -2}));

  auto clone = std::dynamic_pointer_cast<IDMapper>(id->CloneShared());
  ASSERT_NE(clone, nullptr);
  EXPECT_FALSE(clone->sample_is_row());
  EXPECT_EQ(clone->output_name(), kOut);
  EXPECT_EQ(RunOnScalar(*clone, 7), 7);
}

TEST(IDMapper, RefusesAnOutputThatExists) {
  TimeSeries series = MakeSeries({0, 100}, {{kIn, Rows({{1}, {2}})}, {kOut, Rows({{0}, {0}})}});
  EXPECT_THROW(MakeMapper<IDMapper>(R"({"processing": "true"})")->Apply(series), RuntimeError);
  EXPECT_EQ(Values(series(kOut)), (VecF{0, 0}));
}

}  // namespace
}  // namespace tavlix::testing
