// Keypoints at the centres of bright and dark blobs, found with centre-surround filters of up to
// nine scales. The default settings are maximum outer size 46 (all nine scales), response
// threshold 30, line thresholds 10 and 8 and a 5 x 5 suppression window; Settings changes them.
//
// A star of size s centred at a pixel is the square |dx|, |dy| <= s together with the diamond
// |dx| + |dy| <= s + s / 2 (integer division); pixels of both count twice, in the sum V(s) and in
// the area A(s). The filter of scale (outer o, inner i = o / 2) responds
//   V(i) / A(i) - (V(o) - V(i)) / (A(o) - A(i)),
// in float, positive where the centre is brighter than its ring. A pixel keeps the response of
// largest magnitude over the scales in use (the smallest scale on a tie) and that scale's outer
// size.
//
// The largest diamond in use reaches Border() pixels from the centre (69 with all nine scales):
// pixels nearer an edge keep a zero response and size, so an image with a side of twice that or
// less has no keypoints.
//
// Keypoints are the response extrema, taken per tile of (suppression + 1) / 2 pixels square of
// the interior, row by row from (border, border), the tile's maximum before its minimum: the first
// maximum above the response threshold and the first minimum below its negative, each kept if it
// is the strict extremum of its suppression-sized neighbourhood, its size is neither the smallest
// nor the largest outer size in use, and it does not lie on a line (see PassesLineTest). A
// keypoint sits on the pixel, with the outer size as its size. A bright keypoint's response is its
// filter response; a dark one's is the tile's bright value, the tile's maximum response if that
// is above the threshold and the threshold otherwise: a long-standing quirk, kept because Grid
// cells rank their points by it.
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

  struct Settings {
    // The filters used are those of SCALES whose outer size is at most this.
    int largest_size = SCALES.back().first;
    float response_threshold = RESPONSE_THRESHOLD;
    float line_threshold_projected = LINE_THRESHOLD_PROJECTED;
    int line_threshold_binarized = LINE_THRESHOLD_BINARIZED;
    // The side of the suppression window, odd.
    int suppression_size = SUPPRESSION_SIZE;
  };

  StarDetector();
  // Settings outside their ranges (a largest size below the smallest filter's, an even or
  // non-positive suppression size, a negative threshold) raise RuntimeError.
  explicit StarDetector(const Settings& settings);
  static cv::Ptr<StarDetector> create();
  static cv::Ptr<StarDetector> create(const Settings& settings);

  using cv::Feature2D::detect;
  // Keypoints of `image` in the order above; with a `mask` (8-bit, the image's size), only those
  // on its non-zero pixels. An empty image gives none.
  void detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
              cv::InputArray mask = cv::noArray()) override;
  cv::String getDefaultName() const override;

  // The distance from an edge within which the filters of outer size up to `largest_size` do not
  // fit: the reach of the largest one's diamond.
  static int Border(int largest_size = SCALES.back().first);
  // The response (CV_32F) and outer size (CV_32S) of every pixel of an 8-bit gray image, over
  // the filters of outer size up to `largest_size`.
  static void Responses(const cv::Mat& gray, cv::Mat& responses, cv::Mat& sizes,
                        int largest_size = SCALES.back().first);

 private:
  // Samples a 9 x 9 grid of spacing size / 4 around `centre` and computes a = sum gx^2,
  // b = sum gy^2 and c = sum gx gy, where gx and gy are the differences between the pixels on
  // either side of each sample. True unless (a + b)^2 >= k (ab - c^2), first on the responses with
  // k = the projected line threshold, then on the 0/1 map of "size equals the candidate's" with
  // k = the binarized one.
  bool PassesLineTest(const cv::Mat& responses, const cv::Mat& sizes, cv::Point centre) const;

  Settings settings_;
};

}  // namespace tavlix
