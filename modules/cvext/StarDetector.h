// Keypoints at the centres of bright and dark blobs, found with centre-surround filters of nine
// scales; the settings are fixed at maximum size 45, response threshold 30, line thresholds 10 and
// 8 and a 5 x 5 suppression window.
//
// A star of size s centred at a pixel is the square |dx|, |dy| <= s together with the diamond
// |dx| + |dy| <= s + s / 2 (integer division); pixels of both count twice, in the sum V(s) and in
// the area A(s). The filter of scale (outer o, inner i = o / 2) responds
//   V(i) / A(i) - (V(o) - V(i)) / (A(o) - A(i)),
// in float, positive where the centre is brighter than its ring. A pixel keeps the response of
// largest magnitude over the scales (the smallest scale on a tie) and that scale's outer size.
//
// The largest diamond reaches 69 pixels (BORDER) from the centre: pixels nearer an edge keep a
// zero response and size, so an image with a side of 2 * BORDER or less has no keypoints.
//
// Keypoints are the response extrema, taken per 3 x 3 tile of the interior, row by row from
// (BORDER, BORDER), the tile's maximum before its minimum: the first maximum above
// RESPONSE_THRESHOLD and the first minimum below its negative, each kept if it is the strict
// extremum of its 5 x 5 neighbourhood, its size is neither the smallest nor the largest outer size,
// and it does not lie on a line (see PassesLineTest). A keypoint sits on the pixel, with the outer
// size as its size and the response as its response.
//
// The image is 8-bit gray, BGR or BGRA (converted to gray); any other type raises RuntimeError.
#pragma once

#include <array>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

namespace tavlix {

class StarDetector : public cv::Feature2D {
 public:
  // The (outer, inner) sizes of the nine filters, from the smallest.
  static constexpr std::array<std::pair<int, int>, 9> SCALES = {
      {{2, 1}, {4, 2}, {6, 3}, {8, 4}, {12, 6}, {16, 8}, {22, 11}, {32, 16}, {46, 23}}};
  static constexpr int BORDER = 46 + 46 / 2;
  static constexpr float RESPONSE_THRESHOLD = 30.0f;
  // Limits of (a + b)^2 / (ab - c^2) over the structure tensor of the response and of the map of
  // pixels that share the candidate's size.
  static constexpr float LINE_THRESHOLD_PROJECTED = 10.0f;
  static constexpr int LINE_THRESHOLD_BINARIZED = 8;
  static constexpr int SUPPRESSION_SIZE = 5;
  static constexpr int TILE_SIZE = (SUPPRESSION_SIZE + 1) / 2;

  static cv::Ptr<StarDetector> create();

  using cv::Feature2D::detect;
  // Keypoints of `image` in the order above; with a `mask` (8-bit, the image's size), only those
  // on its non-zero pixels. An empty image gives none.
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask = cv::noArray()) override;
  cv::String getDefaultName() const override;

  // The response (CV_32F) and outer size (CV_32S) of every pixel of an 8-bit gray image.
  static void Responses(const cv::Mat& gray, cv::Mat& responses, cv::Mat& sizes);

 private:
  // Samples a 9 x 9 grid of spacing size / 4 around `centre` and computes a = sum gx^2,
  // b = sum gy^2 and c = sum gx gy, where gx and gy are the differences between the pixels on
  // either side of each sample. True unless (a + b)^2 >= k (ab - c^2), first on the responses with
  // k = LINE_THRESHOLD_PROJECTED, then on the 0/1 map of "size equals the candidate's" with
  // k = LINE_THRESHOLD_BINARIZED.
  static bool PassesLineTest(const cv::Mat& responses, const cv::Mat& sizes, cv::Point centre);
};

}  // namespace tavlix
