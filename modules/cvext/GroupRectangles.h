// Grouping of detection windows that carry a reject level and a weight, by the level rule that the
// detector mappers' confidences rely on. The installed library's function of the same purpose
// filters groups by how many windows they hold instead, and gives other results.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

namespace tavlix {

// cv::partition(rects, labels, cv::SimilarRects(eps)), with the same labels (groups numbered in the
// order of their first member) and the same count returned, but comparing only rectangles close
// enough along x to be similar: a full scan reports a window at nearly every position, and the
// library's comparison of every pair takes minutes on one frame.
int PartitionSimilarRects(const std::vector<cv::Rect>& rects, std::vector<int>& labels, double eps);

// Replaces `rects`, `levels` and `weights` (one entry per window, equal lengths, else RuntimeError)
// by one entry per surviving group, in the order of cv::partition's groups under
// cv::SimilarRects(eps) (PartitionSimilarRects):
// - a group's rectangle is the mean of its members, each field rounded;
// - its level is the highest member level counted from 0 (so level -1, a window that passed every
//   stage, never raises it), its weight the highest weight among the members at that level;
// - a group whose level is not above `threshold` is dropped, and so is one lying inside another
//   group (widened by eps of its size on each side) that has more than `threshold` members, when
//   that other group has more than max(3, level) members or the level is below 3.
// With `threshold` <= 0 nothing is grouped and every level becomes 1.
void GroupRectanglesByLevel(std::vector<cv::Rect>& rects, std::vector<int>& levels,
                            std::vector<double>& weights, int threshold, double eps);

}  // namespace tavlix
