// Detectors made of another detector, the base:
//
// - GridDetector cuts the image into a grid and keeps the strongest points of each cell;
// - PyramidDetector runs the base on the image and on its successive halvings;
// - DynamicDetector moves the threshold of a base until the point count falls in a range.
//
// They nest: a Grid over a Pyramid over FAST, a Pyramid over a Dynamic STAR and so on. Each
// detect() starts afresh, so the same detector can be run on frames one after another. A mask
// is 8-bit single-channel of the image's size (RuntimeError otherwise); the base's errors pass
// through unchanged.
#pragma once

#include <memory>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace tavlix {

// Cuts the image into ROWS x COLS cells and runs the base on each cell, in row-major order. Cell
// (r, c) spans the rows floor(r H / ROWS) to floor((r + 1) H / ROWS) - 1 of an image of height H,
// and the columns alike. The base sees the cell as a view of the image, so its border handling
// reads the pixels around the cell, and the matching part of the mask; a cell whose mask is all
// zero is skipped.
//
// Each cell keeps max_total / (ROWS COLS) points (integer division; none at all when max_total is
// below the number of cells). A cell with more keeps those that std::nth_element, ordering by
// larger |response| first, puts before that count, in the order it leaves them: among tied
// responses, which points stay and in what order is the standard library's choice (GFTT, HARRIS
// and Dense points all tie). The cell's origin is added to the positions, nothing else changes,
// and the cells' points follow one another.
class GridDetector : public cv::Feature2D {
 public:
  static constexpr int MAX_TOTAL = 1000;
  static constexpr int ROWS = 4;
  static constexpr int COLS = 4;

  explicit GridDetector(cv::Ptr<cv::Feature2D> base, int max_total = MAX_TOTAL);
  static cv::Ptr<GridDetector> create(const cv::Ptr<cv::Feature2D>& base,
                                      int max_total = MAX_TOTAL);

  using cv::Feature2D::detect;
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask = cv::noArray()) override;
  cv::String getDefaultName() const override;

 private:
  cv::Ptr<cv::Feature2D> base_;
  int max_total_;
};

// Runs the base on levels 0 to MAX_LEVEL: level 0 is the image, each next level its pyrDown
// (5 x 5 Gaussian, sides halved rounding up). A point found on level l has its position and size
// multiplied by 2^l and its octave set to l; its angle, response and class are kept. The levels'
// points follow one another.
//
// Level 0 is run with the mask itself; a higher level with the mask dilated once by a 3 x 3
// square and shrunk to the level's size by area interpolation, every non-zero value passing. The
// points are then kept only where the original mask is non-zero at their pixel (see
// KeepKeypointsInMask), in their order.
class PyramidDetector : public cv::Feature2D {
 public:
  static constexpr int MAX_LEVEL = 2;

  explicit PyramidDetector(cv::Ptr<cv::Feature2D> base, int max_level = MAX_LEVEL);
  static cv::Ptr<PyramidDetector> create(const cv::Ptr<cv::Feature2D>& base,
                                         int max_level = MAX_LEVEL);

  using cv::Feature2D::detect;
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask = cv::noArray()) override;
  cv::String getDefaultName() const override;

 private:
  cv::Ptr<cv::Feature2D> base_;
  int max_level_;
};

// A detector of one threshold, with the rules that move it. Stateless: DynamicDetector holds the
// threshold while it searches.
class ThresholdAdjuster {
 public:
  virtual ~ThresholdAdjuster() = default;

  virtual double Start() const = 0;
  // False once the threshold has left the range the search may use.
  virtual bool Valid(double threshold) const = 0;
  // The next threshold after too few points, and after too many.
  virtual double ForMore(double threshold) const = 0;
  virtual double ForFewer(double threshold) const = 0;
  virtual void Detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                      cv::InputArray mask, double threshold) const = 0;
  virtual cv::String Name() const = 0;
};

// FAST with non-maximum suppression on the 16-pixel circle (9 contiguous): threshold from START,
// one lower after too few and one higher after too many; valid strictly between MIN and MAX.
class FastAdjuster final : public ThresholdAdjuster {
 public:
  static constexpr double START = 20;
  static constexpr double MIN = 1;
  static constexpr double MAX = 200;

  double Start() const override { return START; }
  bool Valid(double threshold) const override;
  double ForMore(double threshold) const override;
  double ForFewer(double threshold) const override;
  void Detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints, cv::InputArray mask,
              double threshold) const override;
  cv::String Name() const override { return "FAST"; }
};

// STAR over the filters up to outer size LARGEST_SIZE with a 3 x 3 suppression window, line
// thresholds 10 and 8 and the response threshold rounded to the nearest integer: threshold from
// START, times 0.9 (not below FLOOR) after too few and times 1.1 after too many; valid strictly
// between MIN and MAX.
class StarAdjuster final : public ThresholdAdjuster {
 public:
  static constexpr double START = 30;
  static constexpr double FLOOR = 1.1;
  static constexpr double MIN = 2;
  static constexpr double MAX = 200;
  static constexpr int LARGEST_SIZE = 16;
  static constexpr int SUPPRESSION_SIZE = 3;

  double Start() const override { return START; }
  bool Valid(double threshold) const override;
  double ForMore(double threshold) const override;
  double ForFewer(double threshold) const override;
  void Detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints, cv::InputArray mask,
              double threshold) const override;
  cv::String Name() const override { return "STAR"; }
};

// Detects at the adjuster's start threshold and, while fewer than min_count or more than
// max_count points come out, moves the threshold and detects again. It stops after max_tries
// detections, once it has seen both too few and too many, or when the threshold is no longer
// valid, and returns the last detection (none if the start threshold is not valid).
class DynamicDetector : public cv::Feature2D {
 public:
  static constexpr int MIN_COUNT = 400;
  static constexpr int MAX_COUNT = 500;
  static constexpr int MAX_TRIES = 5;

  explicit DynamicDetector(std::shared_ptr<const ThresholdAdjuster> adjuster,
                           int min_count = MIN_COUNT, int max_count = MAX_COUNT,
                           int max_tries = MAX_TRIES);
  static cv::Ptr<DynamicDetector> create(const std::shared_ptr<const ThresholdAdjuster>& adjuster,
                                         int min_count = MIN_COUNT, int max_count = MAX_COUNT,
                                         int max_tries = MAX_TRIES);

  using cv::Feature2D::detect;
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask = cv::noArray()) override;
  cv::String getDefaultName() const override;

 private:
  std::shared_ptr<const ThresholdAdjuster> adjuster_;
  int min_count_;
  int max_count_;
  int max_tries_;
};

}  // namespace tavlix
