// Points of interest of an image: runs one keypoint detector, with its default settings, on each
// frame and writes the points as a float matrix of one row (x, y) per keypoint, in the detector's
// order.
//
//   {"type": "OCVFeatureDetector", "params": {"type": "FAST"},
//    "io": {"input": "face_image", "output": {"poi": "face_points"}}}
//
// "type" names the detector, compared case-sensitively; other "params" keys are ignored. A name is
// one of FEAT_DETECTOR_TYPES or "FASTX" (FAST), or "Dynamic" followed by "FAST" or "STAR" (their
// threshold searched until 400 to 500 points come out), possibly after up to MAX_PREFIXES of the
// prefixes "Grid" (the strongest points of each cell of a 4 x 4 grid, 1000 in all) and "Pyramid"
// (the detector also run on the image halved and quartered), the leftmost outermost:
// "GridPyramidFAST", "PyramidDynamicSTAR" (see cvext/KeypointAdapters.h). Each Pyramid runs what
// follows it three times and each prefix adds a level to the detection's calls, so a longer run
// of them could take hours or exhaust the stack. Only the nine table names have a type of their
// own; the others are UNKNOWN.
//
// A "SimpleBlob" point is the blob's centre less its radius on both axes, the top-left corner of
// the square around the blob; the other detectors' points are their keypoints' positions, those of
// a prefixed "SimpleBlob" too.
//
// A frame without keypoints, an empty image among them, is not reported: in real time it gets no
// output; a batch run stores the empty 0 x 2 matrix there. The image types each detector accepts
// are its own, and its errors pass through unchanged.
//
// The mapper has no CloneShared: a graph that holds it cannot be copied per face.
#pragma once

#include <cstddef>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include "core/base/StaticMapper.h"
#include "utils/types.h"

namespace tavlix {

class OCVFeatureDetector : public StaticMapperOneInput {
 public:
  // Values index FEAT_DETECTOR_TYPES; UNKNOWN is every other name.
  enum FeatDetectorType : int {
    FAST = 0,
    STAR = 1,
    ORB = 2,
    BRISK = 3,
    MSER = 4,
    GFTT = 5,
    HARRIS = 6,
    DENSE = 7,
    SIMPLE_BLOB = 8,
    UNKNOWN = 10,
  };

  inline static const VecS FEAT_DETECTOR_TYPES = {"FAST", "STAR",   "ORB",   "BRISK",     "MSER",
                                                  "GFTT", "HARRIS", "Dense", "SimpleBlob"};
  inline static const std::string FEAT_DETECTOR_TYPE_UNKNOWN = "Unknown type";
  inline static const std::string PARAM_TYPE = "type";
  // The child of "output" that names the output feature.
  inline static const std::string KEY_POINTS = "poi";
  inline static const std::string KEY_FRAME = "frame";
  // The most "Grid" and "Pyramid" prefixes a name may have.
  static constexpr size_t MAX_PREFIXES = 8;

  // No "type": ConfigurationError "OCVFeatureDetector type missing from params."; a name that
  // makes no detector (see above): ConfigurationError "Unrecognized type (<name>)".
  explicit OCVFeatureDetector(const MapperParams& params);
  ~OCVFeatureDetector() override;

  // The output name is "output" then "poi"; either missing raises the property tree's error.
  void SetOutput(const PTree& io) override;
  // True when the detector found at least one keypoint.
  bool ApplyOneElement(const cv::Mat& image, MapKeyMat& outputs) override;

  static FeatDetectorType string2Type(const std::string& name);
  // The table's name, or FEAT_DETECTOR_TYPE_UNKNOWN.
  static std::string type2String(FeatDetectorType type);
  // The point written for `keypoint`.
  cv::Point2f displace(const cv::KeyPoint& keypoint) const;
  // The detector of a name as above, null if the name makes none.
  static cv::Ptr<cv::FeatureDetector> CreateDetector(const std::string& name);

  FeatDetectorType type() const { return type_; }
  const std::string& output_name() const { return output_name_; }

 private:
  FeatDetectorType type_;
  cv::Ptr<cv::FeatureDetector> detector_;
  std::string output_name_;
};

}  // namespace tavlix
