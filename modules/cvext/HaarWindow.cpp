/*
 * Scores one placement of a cascade window using integral images, so a rectangle's sum costs four
 * reads whatever its size. The integrals are built once per gray image, and the evaluator's
 * constructor turns the cascade's rectangles into element offsets for their row steps. Each
 * evaluation then checks the position, derives the window's deviation, and walks stages, trees and
 * nodes until the window is accepted or rejected. Evaluation only reads the shared tables.
 */
#include "cvext/HaarWindow.h"

#include <cmath>
#include <cstdint>

#include <opencv2/imgproc.hpp>

#include "utils/errors.h"

namespace tavlix {
namespace {

// Integral images of large frames pass 2^31; the differences of four of them are still exact as
// long as the rectangle's own sum fits, so they are taken modulo 2^32.
int RectSum(const int32_t* corner, const std::array<int, 4>& at) {
  // For example, 2^31 + 5 and 2^31 - 5 are held as -2147483643 and 2147483643, yet their unsigned
  // difference is 10; signed subtraction would overflow.
  const auto sum = static_cast<uint32_t>(corner[at[0]]) - static_cast<uint32_t>(corner[at[1]]) -
                   static_cast<uint32_t>(corner[at[2]]) + static_cast<uint32_t>(corner[at[3]]);
  return static_cast<int32_t>(sum);
}

// Offsets run top-left, top-right, bottom-left, bottom-right, matching the signs + - - + in
// RectSum.
std::array<int, 4> UprightCorners(int x, int y, int w, int h, int step) {
  return {y * step + x, y * step + x + w, (y + h) * step + x, (y + h) * step + x + w};
}

// T(x, y) - T(x - h, y + h) - T(x + w, y + w) + T(x + w - h, y + w + h) of the tilted integral.
std::array<int, 4> TiltedCorners(int x, int y, int w, int h, int step) {
  return {y * step + x, (y + h) * step + x - h, (y + w) * step + x + w,
          (y + w + h) * step + x + w - h};
}

}  // namespace

// Squares are summed as doubles because 255 * 255 = 65025 per pixel would pass 2^31 in a bright
// 200 x 200 image.
HaarIntegrals HaarIntegrals::Of(const cv::Mat& gray, bool with_tilted) {
  if (gray.type() != CV_8UC1) {
    TAVLIX_THROW(RuntimeError, "Haar evaluation needs an 8-bit gray image, got type ", gray.type());
  }
  HaarIntegrals out;
  if (with_tilted) {
    cv::integral(gray, out.sum, out.sqsum, out.tilted, CV_32S, CV_64F);
  } else {
    cv::integral(gray, out.sum, out.sqsum, CV_32S, CV_64F);
  }
  return out;
}

// The offsets are relative to a window's top-left corner, so one table serves every position, but
// only in images with these row steps. `integrals` must outlive the evaluator.
HaarWindowEvaluator::HaarWindowEvaluator(const HaarCascade& cascade, const HaarIntegrals& integrals)
    : cascade_(cascade), integrals_(integrals) {
  if (cascade.has_tilted && integrals.tilted.empty()) {
    TAVLIX_THROW(RuntimeError, "The cascade has tilted features but no tilted integral was made");
  }
  const int step = static_cast<int>(integrals.sum.step1());
  const int tilted_step = integrals.tilted.empty() ? 0 : static_cast<int>(integrals.tilted.step1());
  corners_.resize(cascade.nodes.size());
  for (size_t n = 0; n < cascade.nodes.size(); ++n) {
    const HaarNode& node = cascade.nodes[n];
    for (int k = 0; k < node.rect_count; ++k) {
      const HaarRect& r = node.rects[k];
      corners_[n][k] = node.tilted ? TiltedCorners(r.x, r.y, r.width, r.height, tilted_step)
                                   : UprightCorners(r.x, r.y, r.width, r.height, step);
    }
  }
  const cv::Size window = cascade.window;
  inner_sum_ = UprightCorners(1, 1, window.width - 2, window.height - 2, step);
  // The squared sums are doubles in a separate matrix, so their offsets need that matrix's own
  // step.
  inner_sqsum_ = UprightCorners(1, 1, window.width - 2, window.height - 2,
                                static_cast<int>(integrals.sqsum.step1()));
}

// The integral has one column and row more than the image: 100 pixels and a 20-pixel window give x
// < 101 - 20, so 80 is the last x.
bool HaarWindowEvaluator::Fits(int x, int y) const {
  return x >= 0 && y >= 0 && x < integrals_.sum.cols - cascade_.window.width &&
         y < integrals_.sum.rows - cascade_.window.height;
}

double HaarWindowEvaluator::Deviation(int x, int y) const {
  const int sum = RectSum(integrals_.sum.ptr<int32_t>(y) + x, inner_sum_);
  const double* q = integrals_.sqsum.ptr<double>(y) + x;
  const double sqsum =
      q[inner_sqsum_[0]] - q[inner_sqsum_[1]] - q[inner_sqsum_[2]] + q[inner_sqsum_[3]];
  const double mean = sum * cascade_.inv_window_area;
  const double variance = sqsum * cascade_.inv_window_area - mean * mean;
  // Rounding can leave a slightly negative variance, whose root would be NaN; 1 is used instead. A
  // flat window may give 0.
  return variance >= 0 ? std::sqrt(variance) : 1.0;
}

double HaarWindowEvaluator::StageSum(const HaarStage& stage, int x, int y, double deviation) const {
  const int32_t* upright = integrals_.sum.ptr<int32_t>(y) + x;
  // Only tilted nodes read `tilted`, and a cascade with tilted nodes always has that image.
  const int32_t* tilted =
      integrals_.tilted.empty() ? upright : integrals_.tilted.ptr<int32_t>(y) + x;
  double stage_sum = 0;
  for (int t = stage.first_tree; t < stage.first_tree + stage.tree_count; ++t) {
    const HaarTree& tree = cascade_.trees[t];
    int n = 0;
    for (;;) {
      const HaarNode& node = cascade_.nodes[tree.first_node + n];
      const auto& corners = corners_[tree.first_node + n];
      const int32_t* image = node.tilted ? tilted : upright;
      double feature = 0;
      for (int k = 0; k < node.rect_count; ++k) {
        // Each product is rounded to float before joining the double total; changing that
        // precision can flip comparisons near a threshold.
        const float product = static_cast<float>(RectSum(image, corners[k])) * node.rects[k].weight;
        feature += product;
      }
      // Scaling the threshold avoids dividing by a zero deviation. With threshold 0.5 and
      // deviation 40, 19 goes left and 20 goes right.
      const int side = feature < node.threshold * deviation ? 0 : 1;
      if (node.child[side] < 0) {
        stage_sum += node.value[side];
        break;
      }
      n = node.child[side];
    }
  }
  return stage_sum;
}

HaarWindowResult HaarWindowEvaluator::Evaluate(int x, int y) const {
  if (!Fits(x, y)) {
    TAVLIX_THROW(RuntimeError, "Haar window at (", x, ", ", y, ") does not fit the image");
  }
  const double deviation = Deviation(x, y);
  const auto& stages = cascade_.stages;
  if (!cascade_.is_stage_tree) {
    double sum = 0;
    for (int i = 0; i < static_cast<int>(stages.size()); ++i) {
      sum = StageSum(stages[i], x, y, deviation);
      // Rejection at stage 3 returns -3, while stage 0 returns 0, so only a positive result means
      // a pass.
      if (sum < stages[i].threshold) return {-i, sum};
    }
    return {1, sum};
  }
  // The links were checked when the cascade was read: this walk ends.
  int i = 0;
  for (;;) {
    const double sum = StageSum(stages[i], x, y, deviation);
    // A failed stage may still lead to another branch; the window is rejected only when `on_fail`
    // is -1.
    const int next = sum >= stages[i].threshold ? stages[i].child : stages[i].on_fail;
    if (next < 0) return {sum >= stages[i].threshold ? 1 : 0, sum};
    i = next;
  }
}

}  // namespace tavlix
