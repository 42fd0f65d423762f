// Camera frames from the bytes Java hands in, and the turns the caller asks for.
//
// The layout follows from the bytes per pixel, bytes / (width x height) computed in float:
//
//   exactly 1.5   NV21: width x height luma bytes, then interleaved V, U at half resolution
//   3             RGB, one byte per channel
//   4             RGBA
//   1             gray
//
// (3, 4 and 1 after truncation.) Anything else is refused, and so is a frame whose width or
// height is not positive, whose NV21 width or height is odd, whose pixel count is too large for an
// image, or whose bytes are fewer than its layout reads: on large frames the float ratio can round
// up to a layout that needs more bytes than there are.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

namespace tavlix::jni {

// Converts `bytes` bytes at `data` into a new BGR image (3 channels) or gray image (1 channel) of
// height x width that owns its pixels: nothing of `data` is referred to, or written, afterwards.
// False, with `out` untouched, for a frame the rules above refuse.
bool JBytes2MatBGR(const signed char* data, std::int64_t bytes, int width, int height,
                   cv::Mat& out);

// Turns the image by `degrees`, compared exactly: 0 leaves it; 90 is a clockwise quarter turn
// (transpose, then a flip about the vertical axis); -90 a counter-clockwise one (transpose, then a
// flip about the horizontal axis); any other value a half turn, which callers rely on. `out` may
// be `in`. Always true.
bool rotate(const cv::Mat& in, double degrees, cv::Mat& out);

}  // namespace tavlix::jni
