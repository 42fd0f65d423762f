/*
 * Wraps a base detector, or a threshold rule, in detect() calls that run it several times and
 * reshape its output. The grid and pyramid versions run the base on a cell or level, then map its
 * points back to full-image coordinates and append them to the caller's vector. The dynamic
 * version instead lets each try replace the previous result, asking its adjuster for the
 * detection, the next threshold and whether that threshold may be used. All three clear the output
 * first and return on an empty image before the mask is checked.
 */
#include "cvext/KeypointAdapters.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include <opencv2/imgproc.hpp>

#include "cvext/KeypointMask.h"
#include "cvext/StarDetector.h"

namespace tavlix {
namespace {

// Cell (r, c) of a rows x cols grid over an image of `size`.
cv::Rect GridCell(cv::Size size, int rows, int cols, int r, int c) {
  // Multiplying before dividing makes each cell end where the next begins, so the cells cover the
  // image without gaps or overlap. With height 10 and 4 rows the edges are 0, 2, 5, 7, 10; with
  // height 3 they are 0, 0, 1, 2, 3, so row 0 is empty and the caller has to skip it.
  const int top = r * size.height / rows;
  const int bottom = (r + 1) * size.height / rows;
  const int left = c * size.width / cols;
  const int right = (c + 1) * size.width / cols;
  return {left, top, right - left, bottom - top};
}

// Keeps `count` of the points, the strongest by |response| as nth_element chooses them.
void KeepStrongest(size_t count, std::vector<cv::KeyPoint>& keypoints) {
  if (keypoints.size() <= count) return;
  const auto stronger = [](const cv::KeyPoint& a, const cv::KeyPoint& b) {
    return std::abs(a.response) > std::abs(b.response);
  };
  // The early return guarantees that this iterator lies before end(), so there is an element to
  // partition around.
  const auto cut = keypoints.begin() + static_cast<std::ptrdiff_t>(count);
  std::nth_element(keypoints.begin(), cut, keypoints.end(), stronger);
  keypoints.erase(cut, keypoints.end());
}

}  // namespace

GridDetector::GridDetector(cv::Ptr<cv::Feature2D> base, int max_total)
    : base_(std::move(base)), max_total_(max_total) {}

cv::Ptr<GridDetector> GridDetector::create(const cv::Ptr<cv::Feature2D>& base, int max_total) {
  return cv::makePtr<GridDetector>(base, max_total);
}

cv::String GridDetector::getDefaultName() const { return "Feature2D.Grid"; }

void GridDetector::detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                          cv::InputArray mask) {
  keypoints.clear();
  if (image.empty()) return;
  const cv::Mat pixels = image.getMat();
  const cv::Mat region = mask.getMat();
  CheckKeypointMask(region, pixels.size());
  constexpr int CELLS = ROWS * COLS;
  // Also keeps a negative total from turning into a huge size_t below. With 1000 points and 16
  // cells the quota is 62, so at most 992 come out; what a sparse cell leaves unused is not passed
  // on to others.
  if (max_total_ < CELLS) return;
  const auto per_cell = static_cast<size_t>(max_total_ / CELLS);

  std::vector<cv::KeyPoint> found;
  for (int r = 0; r < ROWS; ++r) {
    for (int c = 0; c < COLS; ++c) {
      const cv::Rect cell = GridCell(pixels.size(), ROWS, COLS, r, c);
      if (cell.empty()) continue;
      cv::Mat cell_mask;
      if (!region.empty()) {
        // A view into the caller's mask, not a copy. Without a mask, cell_mask stays empty and the
        // base searches the whole cell.
        cell_mask = region(cell);
        // Nothing can pass, and some detectors fail on a mask without any pixel.
        if (cv::countNonZero(cell_mask) == 0) continue;
      }
      base_->detect(pixels(cell), found, cell_mask);
      KeepStrongest(per_cell, found);
      for (cv::KeyPoint& keypoint : found) {
        // The base saw the cell as an image of its own, so its positions count from the cell's
        // corner.
        keypoint.pt.x += static_cast<float>(cell.x);
        keypoint.pt.y += static_cast<float>(cell.y);
        keypoints.push_back(keypoint);
      }
    }
  }
}

PyramidDetector::PyramidDetector(cv::Ptr<cv::Feature2D> base, int max_level)
    : base_(std::move(base)), max_level_(max_level) {}

cv::Ptr<PyramidDetector> PyramidDetector::create(const cv::Ptr<cv::Feature2D>& base,
                                                 int max_level) {
  return cv::makePtr<PyramidDetector>(base, max_level);
}

cv::String PyramidDetector::getDefaultName() const { return "Feature2D.Pyramid"; }

void PyramidDetector::detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                             cv::InputArray mask) {
  keypoints.clear();
  if (image.empty()) return;
  cv::Mat level = image.getMat();
  const cv::Size size = level.size();
  const cv::Mat original_mask = mask.getMat();
  CheckKeypointMask(original_mask, size);
  cv::Mat grown_mask;
  if (!original_mask.empty()) {
    // The empty kernel means a 3 x 3 square.
    cv::dilate(original_mask, grown_mask, cv::Mat());
    // Sets every non-zero value to 255 so that averaging cannot round it away: a lone 1 among four
    // pixels would average 0.25 and become 0, whereas 255 gives about 64.
    grown_mask = grown_mask != 0;
  }

  cv::Mat level_mask = original_mask;
  std::vector<cv::KeyPoint> found;
  for (int l = 0; l <= max_level_; ++l) {
    if (l > 0) {
      cv::Mat smaller;
      cv::pyrDown(level, smaller);
      level = smaller;
      if (!grown_mask.empty()) {
        cv::Mat shrunk;
        // Shrinks the full-size mask each time rather than the previous level's, so the dilation
        // is not compounded from level to level.
        cv::resize(grown_mask, shrunk, level.size(), 0, 0, cv::INTER_AREA);
        level_mask = shrunk != 0;
      }
    }
    base_->detect(level, found, level_mask);
    const auto scale = static_cast<float>(1 << l);
    for (cv::KeyPoint& keypoint : found) {
      // A level 2 point at (10, 5) of size 7 becomes (40, 20) of size 28.
      keypoint.pt *= scale;
      keypoint.size *= scale;
      keypoint.octave = l;
      keypoints.push_back(keypoint);
    }
  }
  // The dilated masks let through points just outside the caller's mask, so the test is repeated
  // at full resolution, after the positions have been scaled.
  KeepKeypointsInMask(original_mask, size, keypoints);
}

bool FastAdjuster::Valid(double threshold) const { return threshold > MIN && threshold < MAX; }

double FastAdjuster::ForMore(double threshold) const { return threshold - 1; }

double FastAdjuster::ForFewer(double threshold) const { return threshold + 1; }

void FastAdjuster::Detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                          cv::InputArray mask, double threshold) const {
  // The detector is built anew for each call because the threshold changes between tries. The cast
  // loses nothing in the search, which starts at 20 and moves in steps of 1.
  cv::FastFeatureDetector::create(static_cast<int>(threshold), true,
                                  cv::FastFeatureDetector::TYPE_9_16)
      ->detect(image, keypoints, mask);
}

bool StarAdjuster::Valid(double threshold) const { return threshold > MIN && threshold < MAX; }

double StarAdjuster::ForMore(double threshold) const { return std::max(threshold * 0.9, FLOOR); }

double StarAdjuster::ForFewer(double threshold) const { return threshold * 1.1; }

void StarAdjuster::Detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                          cv::InputArray mask, double threshold) const {
  StarDetector::Settings settings;
  settings.largest_size = LARGEST_SIZE;
  // Only the value handed to the detector is rounded; the search goes on from the unrounded one.
  // Three tries with too few points use 30, 27 and 24.3, the last detecting at 24.
  settings.response_threshold = static_cast<float>(cvRound(threshold));
  settings.suppression_size = SUPPRESSION_SIZE;
  StarDetector(settings).detect(image, keypoints, mask);
}

DynamicDetector::DynamicDetector(std::shared_ptr<const ThresholdAdjuster> adjuster, int min_count,
                                 int max_count, int max_tries)
    : adjuster_(std::move(adjuster)),
      min_count_(min_count),
      max_count_(max_count),
      max_tries_(max_tries) {}

cv::Ptr<DynamicDetector> DynamicDetector::create(
    const std::shared_ptr<const ThresholdAdjuster>& adjuster, int min_count, int max_count,
    int max_tries) {
  return cv::makePtr<DynamicDetector>(adjuster, min_count, max_count, max_tries);
}

cv::String DynamicDetector::getDefaultName() const {
  return "Feature2D.Dynamic" + adjuster_->Name();
}

void DynamicDetector::detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                             cv::InputArray mask) {
  keypoints.clear();
  if (image.empty()) return;
  // Checked before the loop, so a bad mask raises even if no try is made.
  CheckKeypointMask(mask.getMat(), image.size());
  double threshold = adjuster_->Start();
  bool too_few = false;
  bool too_many = false;
  // Having seen both sides means the range was stepped over, and going on could swing back and
  // forth. For a range of 400 to 500, 350 points at FAST threshold 20 followed by 520 at 19 ends
  // the search with the 520 points. The threshold is tested before each detection, so a move out
  // of range leaves the previous points in place.
  for (int tries = 0; tries < max_tries_ && !(too_few && too_many) && adjuster_->Valid(threshold);
       ++tries) {
    adjuster_->Detect(image, keypoints, mask, threshold);
    const auto count = static_cast<int>(keypoints.size());
    if (count < min_count_) {
      too_few = true;
      threshold = adjuster_->ForMore(threshold);
    } else if (count > max_count_) {
      too_many = true;
      threshold = adjuster_->ForFewer(threshold);
    } else {
      break;
    }
  }
}

}  // namespace tavlix
