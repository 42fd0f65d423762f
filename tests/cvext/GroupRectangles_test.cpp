// Grouping by reject level against the old library's results (group_rectangles.csv: per case the
// input windows and the groups that survive, threshold 2, eps 0.2). The cases are a group of passed
// windows only, a lone deep window, the weight taken at the highest level, shallow groups, and a
// small group nested in a larger one, dropped or kept by its level, also when the larger group
// itself is dropped.
#include <cmath>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/objdetect.hpp>

#include "cvext/GroupRectangles.h"
#include "cvext/cascade_support.h"
#include "support/expect_error.h"

namespace tavlix {
namespace {

using testing::IntOf;
using testing::RealOf;

struct Windows {
  int threshold = 0;
  std::vector<cv::Rect> rects;
  std::vector<int> levels;
  std::vector<double> weights;
};

TEST(GroupRectanglesByLevel, MatchesTheOldLibraryOnEveryCase) {
  std::map<std::string, std::map<std::string, Windows>> cases;  // case -> "in" / "out"
  std::vector<std::string> order;
  for (const auto& row : testing::ReadCsv("group_rectangles.csv")) {
    const std::string name = row.at("case");
    if (!cases.count(name)) order.push_back(name);
    Windows& w = cases[name][row.at("role")];
    w.threshold = IntOf(row, "threshold");
    w.rects.emplace_back(IntOf(row, "x"), IntOf(row, "y"), IntOf(row, "width"),
                         IntOf(row, "height"));
    w.levels.push_back(IntOf(row, "level"));
    w.weights.push_back(RealOf(row, "weight"));
  }
  ASSERT_EQ(order.size(), 7u);
  for (const std::string& name : order) {
    Windows in = cases[name]["in"];
    const Windows& out = cases[name]["out"];  // no row: nothing survives
    GroupRectanglesByLevel(in.rects, in.levels, in.weights, in.threshold, 0.2);
    EXPECT_EQ(in.rects, out.rects) << name;
    EXPECT_EQ(in.levels, out.levels) << name;
    EXPECT_EQ(in.weights, out.weights) << name;
  }
}

TEST(GroupRectanglesByLevel, WithoutAThresholdKeepsTheWindowsAndSetsEveryLevelToOne) {
  for (int threshold : {0, -1}) {
    std::vector<cv::Rect> rects = {{10, 10, 40, 40}, {12, 11, 41, 40}};
    std::vector<int> levels = {5, -1};
    std::vector<double> weights = {1.5, 2.5};
    GroupRectanglesByLevel(rects, levels, weights, threshold, 0.2);
    EXPECT_EQ(rects, (std::vector<cv::Rect>{{10, 10, 40, 40}, {12, 11, 41, 40}}));
    EXPECT_EQ(levels, (std::vector<int>{1, 1}));
    EXPECT_EQ(weights, (std::vector<double>{1.5, 2.5}));
  }
}

TEST(GroupRectanglesByLevel, RefusesListsOfDifferentLengths) {
  std::vector<cv::Rect> rects = {{10, 10, 40, 40}, {12, 11, 41, 40}};
  std::vector<int> levels = {5};
  std::vector<double> weights = {1.5, 2.5};
  EXPECT_ERROR(GroupRectanglesByLevel(rects, levels, weights, 2, 0.2), RuntimeError,
               "Grouping needs one level and one weight per rectangle: 2 rectangles, 1 levels, 2 "
               "weights");
}

// The library's own partition compares every pair; ours must find the same groups, numbered alike.
TEST(PartitionSimilarRects, GivesTheLibrarysLabels) {
  cv::RNG rng(32);
  std::vector<std::vector<cv::Rect>> sets;
  // Windows as a scan reports them: a lattice per size, the sizes 1.1 apart.
  std::vector<cv::Rect> scan;
  for (int scale = 0; scale < 15; ++scale) {
    const int w = cvRound(20 * std::pow(1.1, scale));  // 20 to 76
    const int step = w > 40 ? 1 : 2;
    for (int y = 0; y + w <= 90; y += step * 4) {
      for (int x = 0; x + w <= 120; x += step * 4) scan.emplace_back(x, y, w, w);
    }
  }
  sets.push_back(scan);
  // Scattered boxes of every size and shape, some overlapping, some far apart.
  std::vector<cv::Rect> scattered;
  scattered.reserve(1500);
  for (int i = 0; i < 1500; ++i) {
    scattered.emplace_back(rng.uniform(-50, 400), rng.uniform(-50, 300), rng.uniform(1, 80),
                           rng.uniform(1, 80));
  }
  sets.push_back(scattered);
  // Sparse boxes of a few sizes on whole pixels: small groups, many pairs exactly at the limit.
  const int sides[] = {10, 11, 12, 15, 20};
  std::vector<cv::Rect> sparse;
  sparse.reserve(1500);
  for (int i = 0; i < 1500; ++i) {
    sparse.emplace_back(rng.uniform(0, 200), rng.uniform(0, 200), sides[rng.uniform(0, 5)],
                        sides[rng.uniform(0, 5)]);
  }
  sets.push_back(sparse);
  // A chain whose links are only its neighbours (2 pixels apart, the limit for 10 x 10 at 0.2).
  std::vector<cv::Rect> chain;
  chain.reserve(40);
  for (int k = 0; k < 40; ++k) chain.emplace_back(2 * k, k % 2, 10, 10);
  sets.push_back(chain);
  // Boxes without sides, which the bounds do not cover.
  std::vector<cv::Rect> degenerate = {{0, 0, 0, 10}, {1, 0, 0, 10}, {0, 0, -5, 10}, {2, 1, 10, 10}};
  sets.push_back(degenerate);
  for (size_t s = 0; s < sets.size(); ++s) {
    for (double eps : {0.0, 0.2, 1.0, -0.2}) {
      std::vector<int> expected;
      std::vector<int> labels;
      const int expected_count = cv::partition(sets[s], expected, cv::SimilarRects(eps));
      EXPECT_EQ(PartitionSimilarRects(sets[s], labels, eps), expected_count) << s << " " << eps;
      EXPECT_EQ(labels, expected) << s << " " << eps;
    }
  }
}

}  // namespace
}  // namespace tavlix
