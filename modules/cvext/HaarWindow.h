// Evaluation of an old-layout Haar cascade on single windows of one (scaled) gray frame, with the
// sum of the last stage reached, which the installed library does not report.
//
// The arithmetic is the old evaluator's, so that results and stage sums match it: the window is
// normalised by the standard deviation of its inner rectangle (the window less one pixel on each
// side, 1 when the variance comes out negative); each rectangle's pixel sum times its weight is
// rounded to float and the products are added in double; a node goes left when that sum is below
// its threshold times the deviation; a stage passes when the sum of its trees' leaves reaches its
// threshold.
#pragma once

#include <array>
#include <vector>

#include <opencv2/core.hpp>

#include "cvext/HaarCascade.h"

namespace tavlix {

// The integral images of one gray frame, (rows + 1) x (cols + 1) each.
struct HaarIntegrals {
  cv::Mat sum;     // CV_32S
  cv::Mat sqsum;   // CV_64F
  cv::Mat tilted;  // CV_32S, the 45-degree integral; empty unless asked for

  static HaarIntegrals Of(const cv::Mat& gray, bool with_tilted);
};

struct HaarWindowResult {
  // 1: the window passed every stage; -i: stage i of a chain rejected it; 0 also when a tree of
  // stages has no path that passes.
  int result = 0;
  double stage_sum = 0;  // the sum of the last stage evaluated
};

// Evaluates windows of `cascade` on `integrals`. Holds only where each rectangle's corners lie for
// these images, so one evaluator may serve several threads; it refers to both arguments, which
// must outlive it.
class HaarWindowEvaluator {
 public:
  HaarWindowEvaluator(const HaarCascade& cascade, const HaarIntegrals& integrals);

  // Whether the window with top-left corner (x, y) lies inside the frame.
  bool Fits(int x, int y) const;

  // The window with top-left corner (x, y); RuntimeError when it does not fit.
  HaarWindowResult Evaluate(int x, int y) const;

 private:
  // Element offsets of a rectangle's four corners, from the window's corner, in the order in which
  // the rectangle sum adds them: + - - +.
  using Corners = std::array<int, 4>;

  double StageSum(const HaarStage& stage, int x, int y, double deviation) const;
  double Deviation(int x, int y) const;

  const HaarCascade& cascade_;
  const HaarIntegrals& integrals_;
  std::vector<std::array<Corners, 3>> corners_;  // per node of the cascade
  Corners inner_sum_{};
  Corners inner_sqsum_{};
};

}  // namespace tavlix
