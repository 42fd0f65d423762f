#include "cvext/CascadeClassifierAtPOI.h"

#include <atomic>
#include <fstream>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace tavlix {
namespace {

using testing::InstalledCascadePath;
using testing::OldCascadePath;

// One call's whole answer: boxes, levels and weights.
struct Found {
  std::vector<cv::Rect> boxes;
  std::vector<int> levels;
  std::vector<double> weights;

  bool operator==(const Found& other) const {
    return boxes == other.boxes && levels == other.levels && weights == other.weights;
  }
};

Found Detect(const CascadeClassifierAtPOI& cascade, const cv::Mat& image, int min_size,
             int min_neighbors, bool levels, const std::vector<cv::Point>& poi = {},
             double scale_factor = 1.1) {
  Found found;
  cascade.detectMultiScale(image, found.boxes, found.levels, found.weights, scale_factor,
                           min_neighbors, 2, {min_size, min_size}, {}, levels, poi);
  return found;
}

cv::Mat Face() {
  cv::Mat face = testing::ReadPgm("face.pgm");
  EXPECT_FALSE(face.empty());
  return face;
}

// The face shrunk to the given square side.
cv::Mat FaceOfSide(int side) {
  cv::Mat out;
  cv::resize(Face()(cv::Rect(50, 45, 100, 100)), out, {side, side}, 0, 0, cv::INTER_AREA);
  return out;
}

TEST(CascadeClassifierAtPOI, ReadsBothLayoutsAndGivesTheirRealWindowSize) {
  const struct {
    std::string path;
    bool old_layout;
    cv::Size window;
  } cases[] = {
      {OldCascadePath("frontalface_alt"), true, {20, 20}},
      {OldCascadePath("smile"), true, {36, 18}},
      {InstalledCascadePath("frontalface_alt"), false, {20, 20}},
      {InstalledCascadePath("smile"), false, {36, 18}},
      // Installed in the old layout as it was written by the old tools, not by our converter.
      {InstalledCascadePath("licence_plate_rus_16stages"), true, {64, 16}},
  };
  for (const auto& c : cases) {
    CascadeClassifierAtPOI cascade;
    ASSERT_TRUE(cascade.load(c.path)) << c.path;
    EXPECT_FALSE(cascade.empty()) << c.path;
    EXPECT_EQ(cascade.isOldFormatCascade(), c.old_layout) << c.path;
    EXPECT_EQ(cascade.haarCascade() != nullptr, c.old_layout) << c.path;
    EXPECT_EQ(cascade.getOriginalWindowSize(), c.window) << c.path;
    // A copy, and the library's view of it, answer the same.
    const CascadeClassifierAtPOI copy(cascade);
    const cv::CascadeClassifier& as_library = copy;
    EXPECT_EQ(as_library.getOriginalWindowSize(), c.window) << c.path;
  }
}

TEST(CascadeClassifierAtPOI, ReadsTheTreeOfStagesThatTheConversionGivesBack) {
  CascadeClassifierAtPOI cascade(OldCascadePath("frontalface_alt_tree"));
  const HaarCascade* haar = cascade.haarCascade();
  ASSERT_NE(haar, nullptr);
  EXPECT_TRUE(haar->is_stage_tree);
  ASSERT_EQ(haar->stages.size(), 47u);
  // Stages 5 and 6 both hang from stage 4; 6 is tried when the branch of 5 fails.
  EXPECT_EQ(haar->stages[4].child, 5);
  EXPECT_EQ(haar->stages[5].on_fail, 6);
  EXPECT_EQ(haar->stages[7].parent, 5);
  EXPECT_EQ(haar->stages[9].on_fail, 6);
  EXPECT_EQ(haar->stages[8].on_fail, -1);
}

TEST(CascadeClassifierAtPOI, ReadingWhatIsNoCascadeLeavesItEmpty) {
  testing::ScratchDir dir;
  std::ofstream((dir / "text.xml").string()) << "not a cascade";
  std::ofstream((dir / "other.xml").string())
      << "<?xml version=\"1.0\"?>\n<opencv_storage><a>1</a></opencv_storage>\n";
  for (const std::string& path : {(dir / "missing.xml").string(), (dir / "text.xml").string(),
                                  (dir / "other.xml").string()}) {
    testing::LogCapture log;
    CascadeClassifierAtPOI cascade(OldCascadePath("frontalface_alt"));
    EXPECT_FALSE(cascade.load(path)) << path;
    EXPECT_TRUE(cascade.empty()) << path;
  }
}

TEST(CascadeClassifierAtPOI, AnImageOfTheWindowSizeHoldsNoWindowAndOnePixelMoreHoldsOne) {
  CascadeClassifierAtPOI cascade(OldCascadePath("frontalface_alt"));
  EXPECT_TRUE(Detect(cascade, FaceOfSide(20), 20, 0, true, {}, 100).boxes.empty());
  const Found one = Detect(cascade, FaceOfSide(21), 20, 0, true, {}, 100);
  EXPECT_EQ(one.boxes, std::vector<cv::Rect>{cv::Rect(0, 0, 20, 20)});
  EXPECT_EQ(one.levels, std::vector<int>{-1});  // the shrunk face passes
  // A scale factor that leaves room for a second scale changes nothing: 21 / 1.1 is too small.
  EXPECT_EQ(Detect(cascade, FaceOfSide(21), 20, 0, true, {}, 1.1), one);
}

TEST(CascadeClassifierAtPOI, APointIsTheWindowCornerDividedByTheScaleTruncated) {
  CascadeClassifierAtPOI cascade(OldCascadePath("frontalface_alt"));
  const cv::Mat image = Face()(cv::Rect(40, 40, 60, 60)).clone();
  // Scales 1 (60 x 60, corners 0 to 39) and 2 (30 x 30, corners 0 to 9); 4 is too small.
  const std::vector<cv::Point> points = {{-1, 0}, {0, -3}, {39, 0}, {40, 0}, {10, 39}, {3, 19}};
  const Found found = Detect(cascade, image, 20, 0, true, points, 2);
  const std::vector<cv::Rect> expected = {
      {39, 0, 20, 20},   // scale 1: the last corner of a row; (40, 0) is one too far
      {10, 39, 20, 20},  // scale 1: the last row
      {3, 19, 20, 20},   // scale 1
      {0, 0, 40, 40},    // scale 2: -1 / 2 truncates to column 0; -3 / 2 to row -1, outside
      {2, 18, 40, 40},   // scale 2: (3, 19) / 2 truncates to (1, 9)
  };
  EXPECT_EQ(found.boxes, expected);
  EXPECT_EQ(found.levels.size(), expected.size());
}

TEST(CascadeClassifierAtPOI, NoPointsOrThePointMinusOneScanEveryWindow) {
  CascadeClassifierAtPOI cascade(OldCascadePath("frontalface_alt"));
  const Found all = Detect(cascade, Face(), 80, 0, true);
  EXPECT_EQ(all.boxes.size(), 2363u);  // every window of the scan, whatever its level
  EXPECT_EQ(Detect(cascade, Face(), 80, 0, true, {{-1, -1}}), all);
  // With another point, one more window at each of the 9 scales that have room for one.
  EXPECT_EQ(Detect(cascade, Face(), 80, 0, true, {{-1, -1}, {0, 0}}).boxes.size(),
            all.boxes.size() + 9);
  // Without reject levels only the windows that pass are left.
  const Found passed = Detect(cascade, Face(), 80, 0, false);
  EXPECT_EQ(passed.boxes.size(),
            static_cast<size_t>(std::count(all.levels.begin(), all.levels.end(), -1)));
  EXPECT_TRUE(passed.levels.empty());
}

TEST(CascadeClassifierAtPOI, WithoutACascadeNothingIsTouched) {
  const CascadeClassifierAtPOI cascade;
  std::vector<cv::Rect> boxes = {{1, 2, 3, 4}};
  std::vector<int> levels = {7};
  std::vector<double> weights = {0.5};
  cascade.detectMultiScale(Face(), boxes, levels, weights, 1.1, 0, 2, {20, 20}, {}, true, {});
  EXPECT_EQ(boxes, std::vector<cv::Rect>{cv::Rect(1, 2, 3, 4)});
  EXPECT_EQ(levels, std::vector<int>{7});
  EXPECT_EQ(weights, std::vector<double>{0.5});
}

TEST(CascadeClassifierAtPOI, RefusesBadArguments) {
  CascadeClassifierAtPOI cascade(OldCascadePath("frontalface_alt"));
  std::vector<cv::Rect> boxes;
  std::vector<int> levels;
  std::vector<double> weights;
  const cv::Mat face = Face();
  cv::Mat deep;
  face.convertTo(deep, CV_16U);
  for (const auto& [image, scale] : {std::pair{face, 1.0}, std::pair{deep, 1.1}}) {
    try {
      CascadeClassifierAtPOI().detectMultiScale(image, boxes, levels, weights, scale, 0, 2, {}, {},
                                                true, {});
      ADD_FAILURE() << "no error for scale " << scale;
    } catch (const cv::Exception& error) {
      EXPECT_EQ(error.err, "scaleFactor > 1 && image.depth() == CV_8U");
    }
  }
  EXPECT_ERROR(cascade.detectMultiScale(face, boxes, levels, weights, 1.1, 0, 0, {}, {}, true, {}),
               NotImplementedError,
               "Haar detection supports only the scale-image mode (flags 2); flags given: 0");
}

TEST(CascadeClassifierAtPOI, AColourImageIsDetectedAsGray) {
  CascadeClassifierAtPOI cascade(OldCascadePath("frontalface_alt"));
  cv::Mat colour;
  cv::cvtColor(Face(), colour, cv::COLOR_GRAY2BGR);
  EXPECT_EQ(Detect(cascade, colour, 50, 2, true), Detect(cascade, Face(), 50, 2, true));
}

// The installed library's detection on the installed (new-layout) file of the same cascade: the
// few places where its results and the old evaluator's must agree.
TEST(CascadeClassifierAtPOI, AgreesWithTheLibraryWhereTheLibraryKeptTheOldBehaviour) {
  CascadeClassifierAtPOI ours(OldCascadePath("frontalface_alt"));
  cv::CascadeClassifier library(InstalledCascadePath("frontalface_alt"));
  const cv::Mat face = Face();

  // Whole frame, ungrouped: the library loses one window of ours (it rejects windows of little
  // contrast outright) and finds none that we miss; grouped, the face is one box either way.
  std::vector<cv::Rect> theirs;
  library.detectMultiScale(face, theirs, 1.1, 0, 0, {50, 50});
  const Found raw = Detect(ours, face, 50, 0, false);
  EXPECT_EQ(raw.boxes.size(), 32u);
  EXPECT_EQ(theirs.size(), 31u);
  const std::set<std::tuple<int, int, int, int>> our_boxes = [&] {
    std::set<std::tuple<int, int, int, int>> out;
    for (const cv::Rect& r : raw.boxes) out.emplace(r.x, r.y, r.width, r.height);
    return out;
  }();
  for (const cv::Rect& r : theirs) EXPECT_TRUE(our_boxes.count({r.x, r.y, r.width, r.height})) << r;

  library.detectMultiScale(face, theirs, 1.1, 2, 0, {50, 50});
  const Found grouped = Detect(ours, face, 50, 2, false);
  ASSERT_EQ(grouped.boxes.size(), 1u);
  ASSERT_EQ(theirs.size(), 1u);
  EXPECT_EQ(grouped.boxes[0], cv::Rect(52, 46, 97, 97));
  EXPECT_EQ(theirs[0].size(), grouped.boxes[0].size());
  EXPECT_LE(std::abs(theirs[0].x - grouped.boxes[0].x), 1);
  EXPECT_LE(std::abs(theirs[0].y - grouped.boxes[0].y), 1);

  // One pixel more than the window: both evaluate only the window at (0, 0), with the same sum.
  std::vector<int> levels;
  std::vector<double> weights;
  library.detectMultiScale(FaceOfSide(21), theirs, levels, weights, 100, 0, 0, {20, 20}, {}, true);
  const Found one = Detect(ours, FaceOfSide(21), 20, 0, true, {{0, 0}}, 100);
  ASSERT_EQ(theirs, std::vector<cv::Rect>{cv::Rect(0, 0, 20, 20)});
  ASSERT_EQ(one.boxes, theirs);
  EXPECT_NEAR(one.weights[0], weights[0], 1e-4);
}

TEST(CascadeClassifierAtPOI, NewLayoutLevelsAreGroupedByLevel) {
  CascadeClassifierAtPOI cascade(InstalledCascadePath("frontalface_alt"));
  const cv::Mat face = Face();
  // Ungrouped, every level is 1; grouped, a group takes its highest level, the stage count.
  const Found raw = Detect(cascade, face, 50, 0, true, {{0, 0}});
  EXPECT_EQ(raw.boxes.size(), 31u);  // the points are ignored: the whole frame is searched
  EXPECT_EQ(raw.levels, std::vector<int>(raw.boxes.size(), 1));
  EXPECT_EQ(raw.weights.size(), raw.boxes.size());
  const Found grouped = Detect(cascade, face, 50, 2, true);
  ASSERT_EQ(grouped.boxes.size(), 1u);
  EXPECT_EQ(grouped.levels, std::vector<int>{22});
  EXPECT_EQ(grouped.weights[0], *std::max_element(raw.weights.begin(), raw.weights.end()));
  // Without levels the library's own grouping gives the same box.
  EXPECT_EQ(Detect(cascade, face, 50, 2, false).boxes, grouped.boxes);
}

// Copies of one classifier, each on its own thread and picture, give what the original gives on
// one thread. Copies of the library's own classifier share its evaluator and get this wrong.
TEST(CascadeClassifierAtPOI, CopiesDetectOnSeveralThreadsAtOnceAsOnOne) {
  const cv::Mat face = Face();
  cv::Mat mirrored;
  cv::flip(face, mirrored, 1);
  const std::vector<cv::Mat> pictures = {face, mirrored, FaceOfSide(150), FaceOfSide(120),
                                         face(cv::Rect(20, 10, 180, 170)).clone()};
  for (const std::string& path :
       {OldCascadePath("frontalface_alt"), InstalledCascadePath("frontalface_alt")}) {
    const CascadeClassifierAtPOI original(path);
    ASSERT_FALSE(original.empty()) << path;
    std::vector<Found> expected;
    expected.reserve(pictures.size());
    for (const cv::Mat& picture : pictures)
      expected.push_back(Detect(original, picture, 40, 0, true));

    std::vector<CascadeClassifierAtPOI> copies(pictures.size(), original);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (size_t t = 0; t < pictures.size(); ++t) {
      threads.emplace_back([&, t] {
        for (int round = 0; round < 6; ++round) {
          if (!(Detect(copies[t], pictures[t], 40, 0, true) == expected[t])) ++wrong;
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong, 0) << path;
  }
}

}  // namespace
}  // namespace tavlix
