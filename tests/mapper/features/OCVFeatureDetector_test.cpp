#include "mapper/features/OCVFeatureDetector.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

TEST(OCVFeatureDetector, AnEmptySampleHasNoKeypointsWhateverTheDetector) {
  // A batch series holds an empty sample where the mapper before did not report a frame.
  const cv::Mat face = ReadPgm("face.pgm");
  for (const char* name : {"FAST", "STAR", "ORB", "BRISK", "MSER", "GFTT", "HARRIS", "Dense",
                           "SimpleBlob", "GridMSER", "PyramidMSER", "DynamicSTAR"}) {
    auto mapper = MakeDetector(name);
    TimeSeries series(VecI{0, 100});
    series.SetFeature("face", VecMat{cv::Mat(), face}, Indexes());
    EXPECT_NO_THROW(mapper->Apply(series)) << name;
    EXPECT_TRUE(series("points", 0).empty()) << name;
    EXPECT_FALSE(series("points", 1).empty()) << name;
  }
}

// keypoint_adapters.csv: prefixed names run on face.pgm with no mask ("none") or one that keeps
// the columns x < 100 ("left"), every keypoint with all its fields, in the order found.
using RunKey = std::pair<std::string, std::string>;
std::map<RunKey, std::vector<cv::KeyPoint>> ReadAdapterRuns() {
  std::map<RunKey, std::vector<cv::KeyPoint>> runs;
  for (const CsvRow& row : ReadCsv("keypoint_adapters.csv")) {
    EXPECT_EQ(row.at("image"), "face.pgm");
    runs[{row.at("detector"), row.at("mask")}].emplace_back(
        std::stof(row.at("x")), std::stof(row.at("y")), std::stof(row.at("size")),
        std::stof(row.at("angle")), std::stof(row.at("response")), IntOf(row, "octave"),
        IntOf(row, "class_id"));
  }
  return runs;
}

cv::Mat RunMask(const std::string& mask, cv::Size size) {
  if (mask == "none") return {};
  cv::Mat left(size, CV_8UC1, cv::Scalar(0));
  left.colRange(0, 100).setTo(255);
  return left;
}

// The point's pixel, its position rounded, is in the left mask.
bool InLeftColumns(const cv::KeyPoint& k) { return k.pt.x < 99.5f; }

std::vector<cv::KeyPoint> Detect(const std::string& name, const cv::Mat& image,
                                 const cv::Mat& mask) {
  const auto detector = OCVFeatureDetector::CreateDetector(name);
  std::vector<cv::KeyPoint> keypoints;
  if (detector.empty()) {
    ADD_FAILURE() << "no detector for " << name;
    return keypoints;
  }
  detector->detect(image, keypoints, mask);
  return keypoints;
}

std::string Describe(const cv::KeyPoint& k) {
  std::ostringstream out;
  out.precision(9);
  out << k.pt.x << "," << k.pt.y << "," << k.size << "," << k.angle << "," << k.response << ","
      << k.octave << "," << k.class_id;
  return out.str();
}

// Every field equal, in order; positions, sizes, angles and responses within `tolerance`.
void ExpectSameKeypoints(const std::vector<cv::KeyPoint>& found,
                         const std::vector<cv::KeyPoint>& expected, float tolerance,
                         const std::string& run) {
  ASSERT_EQ(found.size(), expected.size()) << run;
  const auto near = [tolerance](float a, float b) { return std::fabs(a - b) <= tolerance; };
  for (size_t i = 0; i < found.size(); ++i) {
    const cv::KeyPoint& f = found[i];
    const cv::KeyPoint& e = expected[i];
    const bool same = near(f.pt.x, e.pt.x) && near(f.pt.y, e.pt.y) && near(f.size, e.size) &&
                      near(f.angle, e.angle) && near(f.response, e.response) &&
                      f.octave == e.octave && f.class_id == e.class_id;
    ASSERT_TRUE(same) << run << " point " << i << ": " << Describe(f) << " instead of "
                      << Describe(e);
  }
}

// The library's ORB, BRISK and MSER find other points than the reference's (more, and elsewhere),
// so their runs check what the adapters promise whatever the base: every point in the mask, the
// levels from 0 up and in order, no Grid cell beyond its share of 62.
void ExpectAdapterRules(const std::string& name, const std::vector<cv::KeyPoint>& found,
                        const std::string& mask, const std::string& run) {
  EXPECT_FALSE(found.empty()) << run;
  std::map<std::pair<int, int>, int> per_cell;
  int level = 0;
  for (const cv::KeyPoint& k : found) {
    if (mask == "left") {
      EXPECT_TRUE(InLeftColumns(k)) << run << " " << Describe(k);
    }
    EXPECT_GE(k.octave, level) << run;
    level = k.octave;
    ++per_cell[{static_cast<int>(k.pt.y) / 50, static_cast<int>(k.pt.x) / 50}];
  }
  EXPECT_LE(level, name.rfind("Pyramid", 0) == 0 ? 2 : 0) << run;
  if (name.rfind("Grid", 0) == 0) {
    for (const auto& [cell, count] : per_cell) EXPECT_LE(count, 62) << run;
  }
}

bool EndsWith(const std::string& name, const std::string& end) {
  return name.size() >= end.size() && name.compare(name.size() - end.size(), end.size(), end) == 0;
}

TEST(OCVFeatureDetector, PrefixedNamesGiveTheReferenceRuns) {
  const cv::Mat face = ReadPgm("face.pgm");
  ASSERT_FALSE(face.empty());
  auto runs = ReadAdapterRuns();
  ASSERT_EQ(runs.size(), 28u);
  // A 50 x 50 cell has no room for STAR's filters or ORB's border: the runs found nothing.
  for (const char* name : {"GridSTAR", "GridORB"}) {
    for (const char* mask : {"none", "left"}) runs[{name, mask}];
  }
  // MSER on the cells that the mask leaves without a pixel used to crash; they are skipped.
  runs[{"GridMSER", "left"}];
  // Runs the file leaves out as copies of others: FASTX is FAST under another name, and a Grid
  // with the left mask finds in the two left columns of cells what it finds there without.
  struct Derived {
    RunKey run;
    RunKey from;
    bool (*keep)(const cv::KeyPoint&);
  };
  const auto all = [](const cv::KeyPoint&) { return true; };
  const auto level0 = [](const cv::KeyPoint& k) { return k.octave == 0; };
  const Derived derived[] = {
      {{"FASTX", "none"}, {"PyramidFAST", "none"}, level0},
      {{"GridFASTX", "none"}, {"GridFAST", "none"}, all},
      {{"PyramidFASTX", "none"}, {"PyramidFAST", "none"}, all},
      {{"PyramidFASTX", "left"}, {"PyramidFAST", "left"}, all},
      {{"GridFAST", "left"}, {"GridFAST", "none"}, InLeftColumns},
      {{"GridGFTT", "left"}, {"GridGFTT", "none"}, InLeftColumns},
      {{"GridHARRIS", "left"}, {"GridHARRIS", "none"}, InLeftColumns},
      {{"GridDense", "left"}, {"GridDense", "none"}, InLeftColumns},
  };
  for (const auto& [run, from, keep] : derived) {
    ASSERT_TRUE(runs.count(from)) << from.first;
    auto& rows = runs[run];
    std::copy_if(runs[from].begin(), runs[from].end(), std::back_inserter(rows), keep);
  }

  for (const auto& [run, reference] : runs) {
    const std::string& name = run.first;
    const std::string& mask = run.second;
    const std::string label = std::string(name).append(" (").append(mask).append(")");
    const std::vector<cv::KeyPoint> found = Detect(name, face, RunMask(mask, face.size()));
    if (EndsWith(name, "BRISK") || EndsWith(name, "MSER")) {
      ExpectAdapterRules(name, found, mask, label);
    } else if (EndsWith(name, "SimpleBlob")) {
      // The reference's blob detector ignored the mask; ours keeps the blobs inside it.
      std::vector<cv::KeyPoint> inside;
      std::copy_if(reference.begin(), reference.end(), std::back_inserter(inside),
                   [&mask](const cv::KeyPoint& k) { return mask == "none" || InLeftColumns(k); });
      ExpectSameKeypoints(found, inside, 1e-3f, label);
    } else {
      ExpectSameKeypoints(found, reference, 0.0f, label);
    }
  }
  // That one blob lies right of the mask.
  EXPECT_EQ(runs[RunKey("GridSimpleBlob", "left")].size(), 1u);
}

TEST(OCVFeatureDetector, WritesThePositionsOfPrefixedDetectorsAndShiftsOnlyPlainBlobs) {
  const cv::Mat face = ReadPgm("face.pgm");
  const auto runs = ReadAdapterRuns();
  for (const char* name : {"PyramidFAST", "DynamicSTAR", "GridSimpleBlob"}) {
    auto mapper = MakeDetector(name);
    EXPECT_EQ(dynamic_cast<OCVFeatureDetector&>(*mapper).type(), OCVFeatureDetector::UNKNOWN);
    // A prefixed blob detector has no type of its own, so its points are the blobs' centres (to
    // the blob's tolerance; the other two are exact in the run test above).
    const auto points = RowsAsPoints(DetectOneFrame(*mapper, face));
    const auto expected = Positions(runs.at({name, "none"}));
    ASSERT_EQ(points.size(), expected.size()) << name;
    for (size_t i = 0; i < points.size(); ++i) {
      EXPECT_LE(cv::norm(points[i] - expected[i]), 1e-3) << name << " " << i;
    }
  }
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
  // Names of no detector here, prefixed or not: a prefix wraps only a detector, Dynamic only FAST
  // or STAR (this build of the library has no SURF), and the comparison is exact.
  const char* unknown[] = {
      "fast",
      "SURF",
      "SIFT",
      "BRIEF",
      "FREAK",
      "",
      "gridFAST",
      "Gridfast",
      "GridFAST ",
      "FASTGrid",
      "Grid",
      "Pyramid",
      "GridFOO",
      "GridSIFT",
      "PyramidBRIEF",
      "GridPyramid",
      "Dynamic",
      "DynamicORB",
      "DynamicGFTT",
      "DynamicFASTX",
      "DynamicSURF",
      "DynamicGridFAST",
      "DynamicDynamicFAST",
      "GridDynamicORB",
      "PyramidDynamicHARRIS",
  };
  for (const char* name : unknown) {
    EXPECT_ERROR(MakeDetector(name), ConfigurationError,
                 std::string("Unrecognized type (") + name + ")");
  }
  // Nestings the reference does not run are built all the same.
  for (const char* name : {"GridPyramidGridFAST", "PyramidDynamicSTAR", "GridDynamicFAST",
                           "PyramidPyramidSimpleBlob", "GridBRISK"}) {
    EXPECT_FALSE(OCVFeatureDetector::CreateDetector(name).empty()) << name;
  }
  EXPECT_THROW(MakeMapper("OCVFeatureDetector", R"({"type": "FAST"})",
                          R"({"input": "face", "output": "points"})"),
               boost::property_tree::ptree_bad_path);
  EXPECT_THROW(MakeMapper("OCVFeatureDetector", R"({"type": "FAST"})", R"({"input": "face"})"),
               boost::property_tree::ptree_bad_path);
}

TEST(OCVFeatureDetector, RefusesNamesOfMoreThanEightPrefixes) {
  const auto repeat = [](const std::string& prefix, size_t times) {
    std::string name;
    for (size_t i = 0; i < times; ++i) name += prefix;
    return name;
  };
  const std::string accepted[] = {repeat("Pyramid", 8) + "FAST", repeat("GridPyramid", 4) + "STAR",
                                  repeat("Grid", 8) + "DynamicFAST"};
  for (const auto& name : accepted) {
    EXPECT_FALSE(OCVFeatureDetector::CreateDetector(name).empty()) << name;
  }
  // A detector of 100000 nested pyramids overflowed the stack on its first frame.
  const std::string refused[] = {repeat("Pyramid", 9) + "FAST", repeat("PyramidGrid", 5) + "Dense",
                                 repeat("Pyramid", 100000) + "FAST"};
  for (const auto& name : refused) {
    EXPECT_ERROR(MakeDetector(name), ConfigurationError, "Unrecognized type (" + name + ")");
  }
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
