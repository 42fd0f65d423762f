// Multi-scale detection with old-layout cascades on face.pgm (scale factor 1.1, square minimum
// size, no maximum) against the old library: haar_detections.csv holds one call per (cascade,
// min_size, min_neighbors, reject_levels), its boxes in the order of a serial scan. Without reject
// levels count_or_level is the neighbour count (0 ungrouped); with them it is the group's level,
// all evaluated windows having been grouped by level.
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "cvext/CascadeClassifierAtPOI.h"
#include "cvext/HaarDetection.h"
#include "cvext/cascade_support.h"

namespace tavlix {
namespace {

using testing::IntOf;

struct Expected {
  cv::Rect rect;
  int count_or_level;
  double weight;
};

using CallKey = std::tuple<std::string, int, int, int>;  // cascade, min size, neighbours, levels

std::vector<std::pair<CallKey, std::vector<Expected>>> ReferenceCalls() {
  std::vector<std::pair<CallKey, std::vector<Expected>>> calls;
  for (const auto& row : testing::ReadCsv("haar_detections.csv")) {
    const CallKey key{row.at("cascade"), IntOf(row, "min_size"), IntOf(row, "min_neighbors"),
                      IntOf(row, "reject_levels")};
    if (calls.empty() || calls.back().first != key)
      calls.emplace_back(key, std::vector<Expected>{});
    const std::string weight = row.at("weight");
    calls.back().second.push_back(
        {{IntOf(row, "x"), IntOf(row, "y"), IntOf(row, "width"), IntOf(row, "height")},
         IntOf(row, "count_or_level"),
         weight.empty() ? 0.0 : std::stod(weight)});
  }
  return calls;
}

TEST(HaarDetection, MatchesTheOldLibraryOnEveryReferenceCall) {
  const cv::Mat face = testing::ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  const auto calls = ReferenceCalls();
  ASSERT_EQ(calls.size(), 10u);
  std::map<std::string, CascadeClassifierAtPOI> cascades;
  for (const auto& [key, expected] : calls) {
    const auto& [name, min_size, min_neighbors, reject_levels] = key;
    if (!cascades.count(name)) {
      ASSERT_TRUE(cascades[name].load(testing::OldCascadePath(name))) << name;
    }
    const CascadeClassifierAtPOI& cascade = cascades[name];
    const std::string call =
        name + " min " + std::to_string(min_size) + " neighbours " + std::to_string(min_neighbors);
    const cv::Size minimum(min_size, min_size);

    std::vector<int> levels;
    std::vector<double> weights;
    const auto found =
        HaarDetectObjectsForROC(face, *cascade.haarCascade(), levels, weights, 1.1, min_neighbors,
                                2, minimum, {}, reject_levels != 0, {});
    ASSERT_EQ(found.size(), expected.size()) << call;
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(found[i].rect, expected[i].rect) << call << " box " << i;
      if (reject_levels) {
        EXPECT_EQ(levels[i], expected[i].count_or_level) << call << " box " << i;
        EXPECT_NEAR(weights[i], expected[i].weight, 1e-6) << call << " box " << i;
      } else {
        EXPECT_EQ(found[i].neighbors, expected[i].count_or_level) << call << " box " << i;
      }
    }

    // The classifier returns the same boxes, and with reject levels the same levels and weights.
    std::vector<cv::Rect> boxes;
    std::vector<int> class_levels;
    std::vector<double> class_weights;
    cascade.detectMultiScale(face, boxes, class_levels, class_weights, 1.1, min_neighbors, 2,
                             minimum, {}, reject_levels != 0, {});
    ASSERT_EQ(boxes.size(), found.size()) << call;
    for (size_t i = 0; i < boxes.size(); ++i) EXPECT_EQ(boxes[i], found[i].rect) << call;
    EXPECT_EQ(class_levels, levels) << call;
    EXPECT_EQ(class_weights, weights) << call;
  }
}

}  // namespace
}  // namespace tavlix
