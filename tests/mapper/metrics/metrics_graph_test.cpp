// The metric mappers together, as a configuration file wires them: a smile score goes through its
// baseline, a head-pose gate, Emotion, Digitizer and Emoji, while Gender and Multiclass vote on
// classifier decisions, frame by frame; a clone of the graph carries a face on by itself.
#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/series/RTTimeSeries.h"
#include "mapper/MapperFactory.h"
#include "support/mapper_testing.h"

namespace tavlix::testing {
namespace {

const BoostPath kGraph = BoostPath(TAVLIX_TEST_DATA_DIR) / "mapper" / "metrics_graph.json";

// The scripted scores of one frame.
struct Scores {
  int timestamp;
  float smile, yaw, surprise, gender, age;
};

const std::array<const char*, 5> kReported = {"smile_baseline", "joy_level", "emoji", "gender",
                                              "age"};
using Reported = std::array<std::optional<float>, 5>;
constexpr std::nullopt_t kNone = std::nullopt;

void Append(RTTimeSeries& series, const Scores& s) {
  series.Append(s.timestamp);
  series.AppendFeature("smile", MatF(1, 1, s.smile));
  series.AppendFeature("yaw", MatF(1, 1, s.yaw));
  series.AppendFeature("surprise", MatF(1, 1, s.surprise));
  series.AppendFeature("gender_svm", MatF(1, 1, s.gender));
  series.AppendFeature("age_svm", MatF(1, 1, s.age));
}

Reported RunFrame(MapperFactory& graph, RTTimeSeries& series, const Scores& s) {
  Append(series, s);
  graph.ApplyLastElement(series);
  Reported out;
  for (std::size_t i = 0; i < kReported.size(); ++i) out[i] = NewestScalar(series, kReported[i]);
  return out;
}

TEST(MetricsGraph, ScoresFlowThroughTheMappersAndClonesKeepTheirOwnHistory) {
  MapperFactory graph;
  graph.AddConfigFile(kGraph);
  graph.Activate({"joy_level", "emoji", "gender", "age", "smile_baseline"});

  // Face A: at 100 ms the smile is too strong for the age vote's filter, at 200 ms the head is
  // turned and the gate closes, so nothing downstream of it reports.
  const std::vector<Scores> face_a = {{0, 0.25f, 0, 0.125f, 2, 3},    {100, 1.0f, 0, 0.125f, 2, 3},
                                      {200, 0.75f, 30, 0.875f, 2, 3}, {300, 0.25f, 0, 0.875f, 1, 5},
                                      {400, 0.5f, 0, 0.125f, 1, 5},   {500, 0.5f, 0, 0.125f, 1, 5}};
  const float third = (0.25f + 0.25f + 0.5f) / 3;
  const std::vector<Reported> expected_a = {
      {0.25f, 0, 0, kNone, kNone}, {0.25f, 1, 1, kNone, kNone},
      {0.5f, kNone, kNone, 2, 4},  // both votes lock here
      {0.25f, 0, 2, 2, 4},         {third, 0, 0, 2, 4},
      {third, 0, 0, 2, 4},  // unlocked, the votes would now be 0 and 6
  };
  // The clone takes face A on from its first frame with other scores.
  const std::vector<Scores> face_b = {{100, 0.25f, 0, 0.875f, 1, 5},
                                      {200, 0.25f, 0, 0.875f, 1, 5},
                                      {300, 0.25f, 0, 0.875f, 1, 5},
                                      {400, 0.25f, 0, 0.875f, 1, 5}};
  const std::vector<Reported> expected_b = {
      {0.25f, 0, 2, kNone, kNone}, {0.25f, 0, 2, 1, 6}, {0.25f, 0, 2, 1, 6}, {0.25f, 0, 2, 1, 6}};

  RTTimeSeries series_a(kRTCapacity);
  EXPECT_EQ(RunFrame(graph, series_a, face_a[0]), expected_a[0]);
  MapperFactory clone = graph.CloneShared();
  RTTimeSeries series_b(kRTCapacity);
  Append(series_b, face_a[0]);  // the frame the clone has seen through the original

  // Interleaved, as two pool threads would take turns.
  for (std::size_t i = 1; i < face_a.size(); ++i) {
    EXPECT_EQ(RunFrame(graph, series_a, face_a[i]), expected_a[i]) << "face A, frame " << i;
    if (i - 1 < face_b.size()) {
      EXPECT_EQ(RunFrame(clone, series_b, face_b[i - 1]), expected_b[i - 1])
          << "clone, frame " << i;
    }
  }
}

}  // namespace
}  // namespace tavlix::testing
