// A cascade classifier that can also evaluate its window only at given points of interest, and
// that reports for each window how far it got in the cascade (its reject level) and the sum of
// the last stage it reached, which the face-likeness score is made of.
//
// Old-layout Haar cascades ("opencv-haar-classifier" files) are evaluated by this module's own code
// (HaarCascade, HaarWindow, HaarDetection); any other cascade the installed library reads is run by
// the library, and the points are then ignored.
//
// Copies share the loaded cascade, and copies may detect on different threads at the same time: the
// old-layout cascade never changes once read and each call keeps its work to itself; the library's
// evaluator keeps per-call state, so detections on one library cascade take turns.
//
//   CascadeClassifierAtPOI cascade("haarcascade_frontalface_alt.xml");
//   cascade.detectMultiScale(gray, boxes, levels, weights, 100, 0, 2, window, {}, true, {{0, 0}});
#pragma once

#include <string>
#include <vector>

#include <opencv2/objdetect.hpp>

#include "cvext/HaarCascade.h"

namespace tavlix {

class CascadeClassifierAtPOI : public cv::CascadeClassifier {
 public:
  CascadeClassifierAtPOI() = default;
  explicit CascadeClassifierAtPOI(const std::string& filename);

  // Reads a cascade in either layout; false, and nothing loaded, when the file cannot be read as
  // one (a malformed old-layout cascade is reported to the log). These hide the library's
  // versions, which would turn an old-layout file into the library's own layout.
  bool load(const std::string& filename);
  bool read(const cv::FileNode& node);

  // The library's overloads stay available, and for an old-layout cascade they run this module's
  // evaluation; so do empty(), isOldFormatCascade() and getOriginalWindowSize(), which gives the
  // window size in both layouts.
  using cv::CascadeClassifier::detectMultiScale;

  // Detects on an 8-bit `image` (the library's assertion error otherwise, and for scaleFactor <=
  // 1). `objects` receives the boxes; with `outputRejectLevels`, one level and one weight per box
  // are appended to `rejectLevels` and `levelWeights`. Without a loaded cascade nothing is touched.
  // - Old layout: HaarDetectObjectsForROC with these arguments (flags must be 2, scale-image).
  //   With reject levels and no grouping (minNeighbors 0) every evaluated window is returned, its
  //   level -1 when it passed and i when stage i rejected it, its weight the last stage sum.
  // - Other layouts: the library's detection, without the points. Its windows are put in scan
  //   order (by size, row, column) and grouped here: by count as the library does, or with reject
  //   levels by GroupRectanglesByLevel as for the old layout, so that minNeighbors 0 gives every
  //   level as 1.
  void detectMultiScale(const cv::Mat& image, std::vector<cv::Rect>& objects,
                        std::vector<int>& rejectLevels, std::vector<double>& levelWeights,
                        double scaleFactor, int minNeighbors, int flags, const cv::Size& minSize,
                        cv::Size maxSize, bool outputRejectLevels,
                        const std::vector<cv::Point>& poi) const;

  // The loaded old-layout cascade, or null.
  const HaarCascade* haarCascade() const;
};

}  // namespace tavlix
