// Single windows of five old-layout cascades (stumps, trees, a tree of stages, tilted features and
// a non-square window) against the results of the old library's evaluator: haar_windows.csv gives
// per window its top-left corner at scale 1, the result r (1 passed, -i rejected at stage i, 0 also
// for a tree of stages that rejected it) and the sum S of the last stage evaluated.
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "cvext/CascadeClassifierAtPOI.h"
#include "cvext/HaarWindow.h"
#include "cvext/cascade_support.h"

namespace tavlix {
namespace {

using testing::IntOf;
using testing::RealOf;

TEST(HaarWindow, MatchesTheOldEvaluatorOnEveryReferenceWindow) {
  const auto rows = testing::ReadCsv("haar_windows.csv");
  ASSERT_EQ(rows.size(), 269u);
  std::map<std::string, CascadeClassifierAtPOI> cascades;
  std::map<std::string, cv::Mat> images;
  for (const auto& row : rows) {
    const std::string name = row.at("cascade");
    if (!cascades.count(name)) {
      ASSERT_TRUE(cascades[name].load(testing::OldCascadePath(name))) << name;
    }
    if (!images.count(row.at("image"))) images[row.at("image")] = testing::ReadPgm(row.at("image"));
    const CascadeClassifierAtPOI& cascade = cascades[name];
    const cv::Mat& image = images[row.at("image")];
    ASSERT_FALSE(image.empty());
    const cv::Point corner(IntOf(row, "x"), IntOf(row, "y"));
    const int r = IntOf(row, "r");
    const double s = RealOf(row, "S");
    const std::string where = name + " at " + row.at("x") + "," + row.at("y");

    // Straight from the evaluator.
    const HaarCascade& haar = *cascade.haarCascade();
    const HaarIntegrals integrals = HaarIntegrals::Of(image, haar.has_tilted);
    const HaarWindowResult result =
        HaarWindowEvaluator(haar, integrals).Evaluate(corner.x, corner.y);
    EXPECT_EQ(result.result, r) << where;
    EXPECT_NEAR(result.stage_sum, s, 1e-6) << where;

    // Through the detector, as the face-likeness score asks for it: one scale, one point.
    std::vector<cv::Rect> boxes;
    std::vector<int> levels;
    std::vector<double> weights;
    cascade.detectMultiScale(image, boxes, levels, weights, 100, 0, 2, haar.window, {}, true,
                             {corner});
    ASSERT_EQ(levels.size(), 1u) << where;
    EXPECT_EQ(boxes[0], cv::Rect(corner, haar.window)) << where;
    EXPECT_EQ(levels[0], -r) << where;
    EXPECT_NEAR(weights[0], s, 1e-6) << where;
  }
}

}  // namespace
}  // namespace tavlix
