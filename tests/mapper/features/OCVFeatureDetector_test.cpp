#include "mapper/features/OCVFeatureDetector.h"

#include <gtest/gtest.h>
#include <boost/property_tree/exceptions.hpp>

#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/keypoint_reference.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kIO[] = R"({"input": "face", "output": {"poi": "points"}})";

std::shared_ptr<Mapper> MakeDetector(const std::string& type) {
  return MakeMapper("OCVFeatureDetector", R"({"type": ")" + type + R"("})", kIO);
}

// The points written for one frame, or an empty matrix when the frame was not reported.
MatF DetectOneFrame(Mapper& mapper, const cv::Mat& image) {
  RTTimeSeries frames(kRTCapacity);
  if (!Step(mapper, frames, 0, {{"face", image}})) return {};
  return frames("points", 0);
}

std::vector<cv::Point2f> RowsAsPoints(const MatF& rows) {
  std::vector<cv::Point2f> points;
  points.reserve(rows.rows);
  for (int i = 0; i < rows.rows; ++i) points.emplace_back(rows(i, 0), rows(i, 1));
  return points;
}

std::vector<cv::Point2f> Positions(const std::vector<cv::KeyPoint>& keypoints) {
  std::vector<cv::Point2f> points;
  points.reserve(keypoints.size());
  for (const auto& k : keypoints) points.push_back(k.pt);
  return points;
}

TEST(OCVFeatureDetector, EveryTableNameDetectsOnTheFace) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  // Counts found on this picture by the detectors' earlier versions; BRISK and MSER find more
  // points than they used to, and these are the counts of the library's current ones with the same
  // settings; 0: only some points. Dense: 34 x 34 grid points at 0, 6, ..., 198.
  const std::pair<const char*, int> cases[] = {
      {"FAST", 1094}, {"STAR", 33},    {"ORB", 0},      {"BRISK", 319},    {"MSER", 153},
      {"GFTT", 600},  {"HARRIS", 112}, {"Dense", 1156}, {"SimpleBlob", 1},
  };
  for (int value = 0; value < 9; ++value) {
    const auto& [name, count] = cases[value];
    auto mapper = MakeDetector(name);
    const auto& detector = dynamic_cast<OCVFeatureDetector&>(*mapper);
    EXPECT_EQ(detector.type(), value);
    EXPECT_EQ(OCVFeatureDetector::type2String(detector.type()), name);
    const MatF points = DetectOneFrame(*mapper, face);
    EXPECT_EQ(points.cols, 2) << name;
    if (count > 0) {
      EXPECT_EQ(points.rows, count) << name;
    } else {
      EXPECT_GT(points.rows, 0) << name;
    }
  }
}

TEST(OCVFeatureDetector, WritesTheReferencePointsAndShiftsOnlyBlobs) {
  for (const char* name : {"STAR", "Dense"}) {
    const cv::Mat image = ReadPgm(ReferenceImage(name));
    ASSERT_FALSE(image.empty()) << name;
    auto mapper = MakeDetector(name);
    EXPECT_EQ(RowsAsPoints(DetectOneFrame(*mapper, image)), Positions(ReferenceKeypoints(name)))
        << name;
  }

  const cv::Mat face = ReadPgm("face.pgm");
  // The blob's centre less its radius, which the reference gives as its size.
  const auto blobs = ReferenceKeypoints("SimpleBlob");
  ASSERT_EQ(blobs.size(), 1u);
  auto mapper = MakeDetector("SimpleBlob");
  const MatF points = DetectOneFrame(*mapper, face);
  ASSERT_EQ(points.rows, 1);
  EXPECT_NEAR(points(0, 0), blobs[0].pt.x - blobs[0].size, 1e-3);
  EXPECT_NEAR(points(0, 1), blobs[0].pt.y - blobs[0].size, 1e-3);

  // FAST's points are its keypoints' positions.
  std::vector<cv::KeyPoint> fast;
  cv::FastFeatureDetector::create()->detect(face, fast);
  auto fast_mapper = MakeDetector("FAST");
  EXPECT_EQ(RowsAsPoints(DetectOneFrame(*fast_mapper, face)), Positions(fast));
}

TEST(OCVFeatureDetector, AFrameWithoutKeypointsIsNotReported) {
  const cv::Mat face = ReadPgm("face.pgm");
  const cv::Mat blank(200, 200, CV_8UC1, cv::Scalar(128));
  auto mapper = MakeDetector("STAR");
  RTTimeSeries frames(kRTCapacity);
  EXPECT_TRUE(Step(*mapper, frames, 0, {{"face", face}}));
  EXPECT_FALSE(Step(*mapper, frames, 100, {{"face", blank}}));
  EXPECT_FALSE(frames.FeatureExist("points", 1));
  EXPECT_EQ(frames("points", 0).rows, 33);

  // In a batch run the blank frame keeps its empty sample.
  TimeSeries series(VecI{0, 100});
  series.SetFeature("face", VecMat{face, blank}, Indexes());
  mapper->Apply(series);
  EXPECT_EQ(Values(series("points", 0)), Values(frames("points", 0)));
  EXPECT_TRUE(series("points", 1).empty());
}

TEST(OCVFeatureDetector, MapsNamesAndTypesExactly) {
  const std::pair<const char*, int> names[] = {
      {"FAST", 0},  {"HARRIS", 6}, {"Dense", 7},     {"SimpleBlob", 8},
      {"fast", 10}, {"DENSE", 10}, {"GridFAST", 10}, {"", 10},
  };
  for (const auto& [name, value] : names) {
    EXPECT_EQ(OCVFeatureDetector::string2Type(name), value) << name;
  }
  for (const int value : {-1, 9, 10, 11}) {
    EXPECT_EQ(
        OCVFeatureDetector::type2String(static_cast<OCVFeatureDetector::FeatDetectorType>(value)),
        "Unknown type")
        << value;
  }
}

TEST(OCVFeatureDetector, ReadsTheFirstTypeAndIgnoresOtherParams) {
  auto mapper = MakeMapper("OCVFeatureDetector",
                           R"({"threshold": "x", "type": "Dense", "type": "FAST"})", kIO);
  EXPECT_EQ(dynamic_cast<OCVFeatureDetector&>(*mapper).type(), OCVFeatureDetector::DENSE);
  EXPECT_EQ(dynamic_cast<OCVFeatureDetector&>(*mapper).output_name(), "points");
}

TEST(OCVFeatureDetector, RefusesMissingOrUnknownTypesAndOutputs) {
  EXPECT_ERROR(MakeMapper("OCVFeatureDetector", R"({"Type": "FAST"})", ""), ConfigurationError,
               "OCVFeatureDetector type missing from params.");
  for (const char* name : {"fast", "GridFAST", "SURF", ""}) {
    EXPECT_ERROR(MakeDetector(name), ConfigurationError,
                 std::string("Unrecognized type (") + name + ")");
  }
  EXPECT_THROW(MakeMapper("OCVFeatureDetector", R"({"type": "FAST"})",
                          R"({"input": "face", "output": "points"})"),
               boost::property_tree::ptree_bad_path);
  EXPECT_THROW(MakeMapper("OCVFeatureDetector", R"({"type": "FAST"})", R"({"input": "face"})"),
               boost::property_tree::ptree_bad_path);
}

TEST(OCVFeatureDetector, CannotBeClonedAndPassesDetectorErrorsOn) {
  auto mapper = MakeDetector("FAST");
  EXPECT_ERROR(mapper->CloneShared(), NotImplementedError, "Missing CloneShared() implementation.");
  const cv::Mat floats(200, 200, CV_32FC1, cv::Scalar(0.5));
  EXPECT_THROW(DetectOneFrame(*mapper, floats), cv::Exception);
  auto star = MakeDetector("STAR");
  EXPECT_THROW(DetectOneFrame(*star, floats), RuntimeError);
}

}  // namespace
}  // namespace tavlix::testing
