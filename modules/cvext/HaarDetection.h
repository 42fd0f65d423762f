// Multi-scale detection with an old-layout Haar cascade, in scale-image mode: the frame is shrunk
// by 1, s, s^2, ... and the cascade's window slides over each shrunk frame, or is placed only at
// given points of interest. Every evaluated window can be reported with how far it got in the
// cascade and the sum of the last stage it reached.
//
// Everything a call computes (the shrunk frames, their integral images, the results) is its own, so
// one cascade can serve several threads at once.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "cvext/HaarCascade.h"

namespace tavlix {

// Flags as the old detection interface numbers them; only scale-image mode is supported, and
// Canny pruning, which only the other mode uses, is ignored.
inline constexpr int kHaarDoCannyPruning = 1;
inline constexpr int kHaarScaleImage = 2;

struct HaarDetection {
  cv::Rect rect;      // in frame pixels
  int neighbors = 0;  // windows merged into it; 0 when not grouped or grouped by level
};

// Detects with `cascade` on an 8-bit `image` (a colour image is turned gray first).
// - scaleFactor > 1; windows narrower or lower than `minSize` are skipped; the scan stops at
//   windows wider or taller than `maxSize` (a zero side means the image's).
// - `poi` empty: every window position of each scale, in steps of 2 pixels of the shrunk frame up
//   to scale 2 and of 1 beyond. Otherwise, per scale and in list order, the single window whose
//   top-left corner is the point divided by the scale (truncated), if it fits; the point (-1, -1)
//   stands for every position.
// - Without `outputRejectLevels` a window is reported when it passed the cascade; with it every
//   evaluated window is, with its level (-1 passed, i rejected at stage i, 0 also for a tree of
//   stages that rejected it) and its last stage sum appended to `rejectLevels` and `levelWeights`.
// - `minNeighbors` 0: the reports as they are, in scan order. Otherwise grouped with eps 0.2: by
//   level (GroupRectanglesByLevel) with `outputRejectLevels`, else by count with at least
//   max(minNeighbors, 1) neighbours (cv::groupRectangles), whose counts land in `neighbors`.
std::vector<HaarDetection> HaarDetectObjectsForROC(
    const cv::Mat& image, const HaarCascade& cascade, std::vector<int>& rejectLevels,
    std::vector<double>& levelWeights, double scaleFactor, int minNeighbors, int flags,
    cv::Size minSize, cv::Size maxSize, bool outputRejectLevels, const std::vector<cv::Point>& poi);

}  // namespace tavlix
