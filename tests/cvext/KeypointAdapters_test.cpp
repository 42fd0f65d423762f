#include "cvext/KeypointAdapters.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/expect_error.h"

namespace tavlix::testing {
namespace {

// A base that records the views it is given and returns the points `script` makes of each.
class RecordingDetector : public cv::Feature2D {
 public:
  struct Call {
    cv::Rect cell;  // the view's place in the image it was cut from
    cv::Mat mask;   // a copy
  };
  using Script = std::function<std::vector<cv::KeyPoint>(const cv::Mat& image)>;

  explicit RecordingDetector(Script script) : script_(std::move(script)) {}

  using cv::Feature2D::detect;
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask) override {
    const cv::Mat view = image.getMat();
    cv::Size whole;
    cv::Point origin;
    view.locateROI(whole, origin);
    calls.push_back({cv::Rect(origin, view.size()), mask.getMat().clone()});
    keypoints = script_(view);
  }

  std::vector<Call> calls;

 private:
  Script script_;
};

std::vector<cv::KeyPoint> OnePointAtTheOrigin(const cv::Mat& /*image*/) {
  return {cv::KeyPoint(0, 0, 1)};
}

TEST(GridDetector, CutsRowMajorCellsOfFlooredBoundsAndSkipsEmptyOnes) {
  struct Case {
    cv::Size image;
    int max_total;
    std::vector<int> widths;   // of the cells of one row, from the left
    std::vector<int> heights;  // of the rows that have pixels, from the top
  };
  const Case cases[] = {
      {{50, 7}, 1000, {12, 13, 12, 13}, {1, 2, 2, 2}},
      // Three rows: the first row of cells has none and is not run.
      {{8, 3}, 1000, {2, 2, 2, 2}, {1, 1, 1}},
      {{8, 8}, 16, {2, 2, 2, 2}, {2, 2, 2, 2}},
      // Fewer points than cells: nothing is run.
      {{8, 8}, 15, {}, {}},
  };
  for (const auto& [size, max_total, widths, heights] : cases) {
    auto base = cv::makePtr<RecordingDetector>(OnePointAtTheOrigin);
    std::vector<cv::KeyPoint> keypoints;
    GridDetector::create(base, max_total)->detect(cv::Mat(size, CV_8UC1, cv::Scalar(0)), keypoints);
    ASSERT_EQ(base->calls.size(), widths.size() * heights.size()) << size;
    ASSERT_EQ(keypoints.size(), base->calls.size()) << size;
    size_t call = 0;
    int y = size.height - std::accumulate(heights.begin(), heights.end(), 0);
    for (const int height : heights) {
      int x = 0;
      for (const int width : widths) {
        EXPECT_EQ(base->calls[call].cell, cv::Rect(x, y, width, height)) << size << " " << call;
        EXPECT_EQ(keypoints[call].pt, cv::Point2f(x, y)) << size << " " << call;
        x += width;
        ++call;
      }
      y += height;
    }
  }
}

TEST(GridDetector, RunsOnlyCellsWithMaskPixelsAndKeepsTheLargestResponsesByMagnitude) {
  const cv::Mat image(40, 40, CV_8UC1, cv::Scalar(0));
  cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
  mask.at<uchar>(15, 25) = 1;  // cell (1, 2) only
  // 100 points of responses 1, -2, 3, ..., -100: 62 stay, those of magnitude 39 to 100.
  auto base = cv::makePtr<RecordingDetector>([](const cv::Mat&) {
    std::vector<cv::KeyPoint> keypoints;
    for (int i = 1; i <= 100; ++i) {
      keypoints.emplace_back(cv::Point2f(1, 2), 1.0f, -1.0f, static_cast<float>(i % 2 ? i : -i));
    }
    return keypoints;
  });
  std::vector<cv::KeyPoint> keypoints;
  GridDetector::create(base)->detect(image, keypoints, mask);
  ASSERT_EQ(base->calls.size(), 1u);
  EXPECT_EQ(base->calls[0].cell, cv::Rect(20, 10, 10, 10));
  EXPECT_EQ(cv::countNonZero(base->calls[0].mask), 1);
  ASSERT_EQ(keypoints.size(), 62u);
  std::vector<int> magnitudes;
  for (const auto& keypoint : keypoints) {
    EXPECT_EQ(keypoint.pt, cv::Point2f(21, 12));
    magnitudes.push_back(static_cast<int>(std::abs(keypoint.response)));
  }
  std::sort(magnitudes.begin(), magnitudes.end());
  EXPECT_EQ(magnitudes.front(), 39);
  EXPECT_EQ(magnitudes.back(), 100);
  EXPECT_EQ(std::unique(magnitudes.begin(), magnitudes.end()), magnitudes.end());
}

TEST(PyramidDetector, ScalesEachLevelsPointsAndDropsThoseRoundingOffTheMask) {
  // A point at the far corner of every level: (8.4, 4.4) on the 9 x 5 level 0, (4.4, 2.4) on the
  // 5 x 3 level 1, (2.4, 1.4) on the 3 x 2 level 2.
  auto base = cv::makePtr<RecordingDetector>([](const cv::Mat& level) {
    cv::KeyPoint corner(cv::Point2f(level.cols - 0.6f, level.rows - 0.6f), 3.0f, 45.0f, 7.0f);
    corner.class_id = 4;
    return std::vector<cv::KeyPoint>{corner};
  });
  const cv::Mat image(5, 9, CV_8UC1, cv::Scalar(0));
  std::vector<cv::KeyPoint> keypoints;
  auto pyramid = PyramidDetector::create(base);
  pyramid->detect(image, keypoints);
  ASSERT_EQ(base->calls.size(), 3u);
  const std::vector<cv::Point2f> positions = {{8.4f, 4.4f}, {8.8f, 4.8f}, {9.6f, 5.6f}};
  ASSERT_EQ(keypoints.size(), 3u);
  for (int l = 0; l < 3; ++l) {
    EXPECT_EQ(base->calls[l].cell.size(),
              cv::Size((9 + (1 << l) - 1) >> l, (5 + (1 << l) - 1) >> l));
    EXPECT_NEAR(keypoints[l].pt.x, positions[l].x, 1e-5) << l;
    EXPECT_NEAR(keypoints[l].pt.y, positions[l].y, 1e-5) << l;
    EXPECT_EQ(keypoints[l].size, 3.0f * static_cast<float>(1 << l));
    EXPECT_EQ(keypoints[l].octave, l);
    EXPECT_EQ(keypoints[l].angle, 45.0f);
    EXPECT_EQ(keypoints[l].response, 7.0f);
    EXPECT_EQ(keypoints[l].class_id, 4);
  }
  // With a mask that passes everything, the points that round to pixel (9, 5) or (10, 6), outside
  // the image, are outside the mask.
  pyramid->detect(image, keypoints, cv::Mat(image.size(), CV_8UC1, cv::Scalar(255)));
  ASSERT_EQ(keypoints.size(), 1u);
  EXPECT_EQ(keypoints[0].octave, 0);
}

TEST(PyramidDetector, GivesHigherLevelsTheMaskGrownByOnePixelAndShrunk) {
  const cv::Mat image(8, 8, CV_8UC1, cv::Scalar(0));
  cv::Mat mask(image.size(), CV_8UC1, cv::Scalar(0));
  mask.at<uchar>(3, 3) = 1;
  auto base = cv::makePtr<RecordingDetector>(OnePointAtTheOrigin);
  std::vector<cv::KeyPoint> keypoints;
  PyramidDetector::create(base)->detect(image, keypoints, mask);
  ASSERT_EQ(base->calls.size(), 3u);
  EXPECT_EQ(cv::countNonZero(base->calls[0].mask != mask), 0);
  // Grown to rows and columns 2 to 4, the pixel reaches the 2 x 2 blocks 1 and 2 of level 1 and
  // the 4 x 4 blocks 0 and 1 of level 2; every such pixel passes.
  cv::Mat level1(4, 4, CV_8UC1, cv::Scalar(0));
  level1(cv::Rect(1, 1, 2, 2)).setTo(255);
  const cv::Mat level2(2, 2, CV_8UC1, cv::Scalar(255));
  EXPECT_EQ(cv::countNonZero(base->calls[1].mask != level1), 0) << base->calls[1].mask;
  EXPECT_EQ(cv::countNonZero(base->calls[2].mask != level2), 0) << base->calls[2].mask;
  // The points at the levels' origins lie outside the original mask.
  EXPECT_TRUE(keypoints.empty());
}

// Counts of points by threshold, and the thresholds it was asked for.
class ScriptedAdjuster final : public ThresholdAdjuster {
 public:
  ScriptedAdjuster(double start, std::map<double, int> counts)
      : start_(start), counts_(std::move(counts)) {}

  double Start() const override { return start_; }
  bool Valid(double threshold) const override { return threshold > 0 && threshold < 100; }
  double ForMore(double threshold) const override { return threshold - 1; }
  double ForFewer(double threshold) const override { return threshold + 1; }
  void Detect(cv::InputArray /*image*/, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray /*mask*/, double threshold) const override {
    asked.push_back(threshold);
    keypoints.assign(static_cast<size_t>(counts_.at(threshold)), cv::KeyPoint(0, 0, 1));
  }
  cv::String Name() const override { return "Scripted"; }

  mutable std::vector<double> asked;

 private:
  double start_;
  std::map<double, int> counts_;
};

TEST(DynamicDetector, SearchesUntilInRangeBothWaysSeenOutOfTriesOrInvalid) {
  struct Case {
    double start;
    std::map<double, int> counts;
    std::vector<double> asked;
    size_t found;
  };
  const Case cases[] = {
      {20, {{20, 400}}, {20}, 400},
      {20, {{20, 501}, {21, 500}}, {20, 21}, 500},
      {20, {{20, 300}, {19, 350}, {18, 420}}, {20, 19, 18}, 420},
      // Too few, then too many: the search ends on the second.
      {20, {{20, 300}, {19, 600}}, {20, 19}, 600},
      // Five tries at most; the last detection stands.
      {20, {{20, 10}, {19, 20}, {18, 30}, {17, 40}, {16, 50}}, {20, 19, 18, 17, 16}, 50},
      // The threshold leaves the valid range.
      {2, {{2, 10}, {1, 20}}, {2, 1}, 20},
      {0, {}, {}, 0},
  };
  const cv::Mat image(4, 4, CV_8UC1, cv::Scalar(0));
  for (const auto& [start, counts, asked, found] : cases) {
    auto adjuster = std::make_shared<ScriptedAdjuster>(start, counts);
    std::vector<cv::KeyPoint> keypoints(3);
    DynamicDetector::create(adjuster)->detect(image, keypoints);
    EXPECT_EQ(adjuster->asked, asked) << start << " " << found;
    EXPECT_EQ(keypoints.size(), found) << start;
    // Each detect starts again from the start threshold.
    adjuster->asked.clear();
    DynamicDetector::create(adjuster)->detect(image, keypoints);
    EXPECT_EQ(adjuster->asked, asked) << start << " " << found;
  }
}

TEST(ThresholdAdjuster, FastStepsByOneAndStarByTenPercentWithinTheirRanges) {
  const FastAdjuster fast;
  const StarAdjuster star;
  EXPECT_EQ(fast.Start(), 20);
  EXPECT_EQ(fast.ForMore(20), 19);
  EXPECT_EQ(fast.ForFewer(20), 21);
  EXPECT_EQ(star.Start(), 30);
  EXPECT_DOUBLE_EQ(star.ForMore(30), 27);
  EXPECT_DOUBLE_EQ(star.ForFewer(30), 33);
  EXPECT_DOUBLE_EQ(star.ForMore(1.2), 1.1);
  const std::pair<double, bool> fast_valid[] = {{1, false}, {2, true}, {199, true}, {200, false}};
  for (auto [threshold, valid] : fast_valid) EXPECT_EQ(fast.Valid(threshold), valid) << threshold;
  const std::pair<double, bool> star_valid[] = {
      {1.1, false}, {2, false}, {2.01, true}, {199.9, true}, {200, false}};
  for (auto [threshold, valid] : star_valid) EXPECT_EQ(star.Valid(threshold), valid) << threshold;
}

TEST(KeypointAdapters, RefuseMasksOfAnotherSizeOrTypeAndFindNothingInAnEmptyImage) {
  auto base = cv::makePtr<RecordingDetector>(OnePointAtTheOrigin);
  const cv::Ptr<cv::Feature2D> adapters[] = {
      GridDetector::create(base), PyramidDetector::create(base),
      DynamicDetector::create(std::make_shared<FastAdjuster>())};
  const cv::Mat image(20, 30, CV_8UC1, cv::Scalar(0));
  for (const auto& adapter : adapters) {
    std::vector<cv::KeyPoint> keypoints;
    EXPECT_ERROR(adapter->detect(image, keypoints, cv::Mat(30, 20, CV_8UC1, cv::Scalar(1))),
                 RuntimeError,
                 "A keypoint mask must be 8-bit single-channel of the image size 30x20, not 20x30 "
                 "of type 0");
    EXPECT_ERROR(adapter->detect(image, keypoints, cv::Mat(20, 30, CV_32FC1, cv::Scalar(1))),
                 RuntimeError,
                 "A keypoint mask must be 8-bit single-channel of the image size 30x20, not 30x20 "
                 "of type 5");
    keypoints.resize(2);
    adapter->detect(cv::Mat(), keypoints);
    EXPECT_TRUE(keypoints.empty()) << adapter->getDefaultName();
  }
  EXPECT_TRUE(base->calls.empty());
}

}  // namespace
}  // namespace tavlix::testing
