#include "cvext/HaarDetection.h"

#include <algorithm>
#include <cstdint>

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include "cvext/GroupRectangles.h"
#include "cvext/HaarWindow.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

constexpr double kGroupEps = 0.2;
constexpr int kWindowsPerStrip = 1000;
constexpr int kMaxStrips = 100;

struct Report {
  cv::Rect rect;
  int level;
  double weight;
};

// One scale of the scan: the shrunk frame's integral images and how its rows are cut into strips
// that can be scanned in parallel.
class ScaleScan {
 public:
  ScaleScan(const HaarCascade& cascade, const cv::Mat& scaled, double factor, bool levels)
      : integrals_(HaarIntegrals::Of(scaled, cascade.has_tilted)),
        evaluator_(cascade, integrals_),
        factor_(factor),
        levels_(levels),
        window_(cvRound(cascade.window.width * factor), cvRound(cascade.window.height * factor)) {
    const cv::Size positions(scaled.cols - cascade.window.width + 1,
                             scaled.rows - cascade.window.height + 1);
    step_ = factor > 2 ? 1 : 2;
    const int64_t windows =
        static_cast<int64_t>(positions.width / step_) * (positions.height + step_ - 1) / step_;
    strip_count_ = static_cast<int>(
        std::clamp<int64_t>((windows + kWindowsPerStrip / 2) / kWindowsPerStrip, 1, kMaxStrips));
    strip_size_ =
        ((positions.height + strip_count_ - 1) / strip_count_ + step_ - 1) / step_ * step_;
    // Positions one short of the last in each direction, as the old scan has it: a frame exactly
    // the window's size holds no window.
    x_end_ = integrals_.sum.cols - 1 - cascade.window.width;
    y_end_ = integrals_.sum.rows - 1 - cascade.window.height;
  }

  ScaleScan(const ScaleScan&) = delete;
  ScaleScan& operator=(const ScaleScan&) = delete;

  int strip_count() const { return strip_count_; }

  // Every position of strip k, row by row.
  void ScanStrip(int k, std::vector<Report>& out) const {
    const int y1 = k * strip_size_;
    const int y2 = std::min((k + 1) * strip_size_, y_end_);
    if (y2 <= y1 || x_end_ <= 0) return;
    for (int y = y1; y < y2; y += step_) {
      for (int x = 0; x < x_end_; x += step_) Evaluate(x, y, out);
    }
  }

  // The window at a point of the frame, if it fits. The strips together cover rows [0, y_end_),
  // so this is what the scan of the strip that holds the point's row would give.
  void ScanPoint(const cv::Point& point, std::vector<Report>& out) const {
    const auto x = static_cast<int>(point.x / factor_);
    const auto y = static_cast<int>(point.y / factor_);
    if (x >= 0 && x < x_end_ && y >= 0 && y < y_end_) Evaluate(x, y, out);
  }

 private:
  void Evaluate(int x, int y, std::vector<Report>& out) const {
    const HaarWindowResult r = evaluator_.Evaluate(x, y);
    if (!levels_ && r.result <= 0) return;
    out.push_back({{cvRound(x * factor_), cvRound(y * factor_), window_.width, window_.height},
                   -r.result,
                   r.stage_sum});
  }

  HaarIntegrals integrals_;  // before evaluator_, which refers to it
  HaarWindowEvaluator evaluator_;
  double factor_;
  bool levels_;
  cv::Size window_;
  int step_ = 2;
  int strip_count_ = 1;
  int strip_size_ = 0;
  int x_end_ = 0;
  int y_end_ = 0;
};

// Every position of the scale. Strips run in parallel, each into its own list, and are joined in
// strip order, so that the result is that of a serial scan whatever the threads did.
void ScanAll(const ScaleScan& scan, std::vector<Report>& out) {
  std::vector<std::vector<Report>> strips(scan.strip_count());
  cv::parallel_for_(cv::Range(0, scan.strip_count()), [&](const cv::Range& range) {
    for (int k = range.start; k < range.end; ++k) scan.ScanStrip(k, strips[k]);
  });
  for (const auto& strip : strips) out.insert(out.end(), strip.begin(), strip.end());
}

}  // namespace

std::vector<HaarDetection> HaarDetectObjectsForROC(const cv::Mat& image, const HaarCascade& cascade,
                                                   std::vector<int>& rejectLevels,
                                                   std::vector<double>& levelWeights,
                                                   double scaleFactor, int minNeighbors, int flags,
                                                   cv::Size minSize, cv::Size maxSize,
                                                   bool outputRejectLevels,
                                                   const std::vector<cv::Point>& poi) {
  CV_Assert(scaleFactor > 1 && image.depth() == CV_8U);
  if ((flags & ~kHaarDoCannyPruning) != kHaarScaleImage) {
    TAVLIX_THROW(
        NotImplementedError,
        "Haar detection supports only the scale-image mode (flags 2); flags given: ", flags);
  }
  cv::Mat gray = image;
  if (image.channels() > 1) cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  if (maxSize.width == 0 || maxSize.height == 0) maxSize = gray.size();
  const cv::Size window = cascade.window;
  const cv::Point everywhere(-1, -1);

  std::vector<Report> reports;
  for (double factor = 1;; factor *= scaleFactor) {
    const cv::Size win(cvRound(window.width * factor), cvRound(window.height * factor));
    const cv::Size size(cvRound(gray.cols / factor), cvRound(gray.rows / factor));
    if (size.width - window.width + 1 <= 0 || size.height - window.height + 1 <= 0) break;
    if (win.width > maxSize.width || win.height > maxSize.height) break;
    if (win.width < minSize.width || win.height < minSize.height) continue;

    cv::Mat scaled;
    if (size == gray.size()) {
      scaled = gray;
    } else {
      cv::resize(gray, scaled, size, 0, 0, cv::INTER_LINEAR);
    }
    const ScaleScan scan(cascade, scaled, factor, outputRejectLevels);
    if (poi.empty()) ScanAll(scan, reports);
    for (const cv::Point& point : poi) {
      if (point == everywhere) {
        ScanAll(scan, reports);
      } else {
        scan.ScanPoint(point, reports);
      }
    }
  }

  std::vector<cv::Rect> rects;
  std::vector<int> levels;
  std::vector<double> weights;
  for (const Report& r : reports) {
    rects.push_back(r.rect);
    levels.push_back(r.level);
    weights.push_back(r.weight);
  }
  std::vector<int> neighbors;
  if (minNeighbors == 0) {
    neighbors.assign(rects.size(), 0);
  } else if (outputRejectLevels) {
    GroupRectanglesByLevel(rects, levels, weights, minNeighbors, kGroupEps);
    neighbors.assign(rects.size(), 0);
  } else {
    cv::groupRectangles(rects, neighbors, std::max(minNeighbors, 1), kGroupEps);
  }

  std::vector<HaarDetection> detections;
  detections.reserve(rects.size());
  for (size_t i = 0; i < rects.size(); ++i) detections.push_back({rects[i], neighbors[i]});
  if (outputRejectLevels) {
    rejectLevels.insert(rejectLevels.end(), levels.begin(), levels.end());
    levelWeights.insert(levelWeights.end(), weights.begin(), weights.end());
  }
  return detections;
}

}  // namespace tavlix
