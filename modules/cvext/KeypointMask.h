// The mask argument of the keypoint detectors of this module.
#pragma once

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace tavlix {

// Drops the keypoints whose pixel is zero in `mask`; an empty mask keeps them all. A mask that is
// not 8-bit single-channel of `image_size` raises RuntimeError, since it is read at the keypoints'
// pixels.
void KeepKeypointsInMask(cv::InputArray mask, cv::Size image_size,
                         std::vector<cv::KeyPoint>& keypoints);

}  // namespace tavlix
