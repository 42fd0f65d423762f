// The mask argument of the keypoint detectors of this module.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace tavlix {

// Raises RuntimeError unless `mask` is empty or 8-bit single-channel of `image_size`, since it is
// read at the keypoints' pixels.
void CheckKeypointMask(const cv::Mat& mask, cv::Size image_size);

// Drops the keypoints whose pixel, row y + 0.5 and column x + 0.5 truncated towards zero, is zero
// in `mask` or lies outside it; an empty mask keeps them all. The mask is checked as above.
void KeepKeypointsInMask(cv::InputArray mask, cv::Size image_size,
                         std::vector<cv::KeyPoint>& keypoints);

}  // namespace tavlix
