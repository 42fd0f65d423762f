#include "mapper/tracking/ViolaJonesPOI.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <boost/property_tree/exceptions.hpp>
#include <opencv2/imgproc.hpp>

#include "core/series/TimeSeries.h"
#include "cvext/cascade_support.h"
#include "support/expect_error.h"
#include "support/mapper_testing.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

// Two keys of points.
constexpr char kIO[] =
    R"({"input": {"frame": "frame", "poi": "first", "poi": "second"}, "output": {"bbox": "box"}})";

std::string WithCascade(const std::string& params, const std::string& name = "frontalface_alt") {
  return R"({"cascade_path": ")" + OldCascadePath(name) + "\"" + params + "}";
}

std::shared_ptr<ViolaJonesPOI> MakeDetector(const std::string& params_json) {
  return MakeMapper<ViolaJonesPOI>(params_json, kIO);
}

// The box found on `frame` with the two point matrices; nullopt when nothing is found.
std::optional<cv::Rect> Detect(ViolaJonesPOI& detector, const cv::Mat& frame, const MatF& first,
                               const MatF& second = MatF()) {
  TimeSeries series({0});
  series.SetFeature("frame", VecMat{frame}, Indexes());
  series.SetFeature("first", VecMat{first}, Indexes());
  series.SetFeature("second", VecMat{second}, Indexes());
  MapKeyMat out;
  if (!detector.ApplyOneElement(series, 0, out)) {
    EXPECT_TRUE(out.empty());
    return std::nullopt;
  }
  const VecF row = Values(out.at("box"));
  EXPECT_EQ(row.size(), 4u);
  return cv::Rect(cv::Point(static_cast<int>(row[0]), static_cast<int>(row[1])),
                  cv::Point(static_cast<int>(row[2]), static_cast<int>(row[3])));
}

// The cascade's own windows at `points` on the equalised frame, ungrouped.
std::vector<cv::Rect> CascadeWindows(const cv::Mat& frame, const std::vector<cv::Point>& points,
                                     int min_size) {
  cv::Mat equalized;
  cv::equalizeHist(frame, equalized);
  std::vector<cv::Rect> boxes;
  std::vector<int> levels;
  std::vector<double> weights;
  CascadeClassifierAtPOI(OldCascadePath("frontalface_alt"))
      .detectMultiScale(equalized, boxes, levels, weights, 1.1, 0, 2, {min_size, min_size}, {},
                        false, points);
  return boxes;
}

cv::Rect LargestOf(const std::vector<cv::Rect>& boxes) {
  cv::Rect best;
  for (const cv::Rect& box : boxes) {
    if (box.area() > best.area()) best = box;
  }
  return best;
}

cv::Mat Face() {
  cv::Mat face = ReadPgm("face.pgm");
  EXPECT_FALSE(face.empty());
  return face;
}

// (57, 53) is the corner of a window of side 76 that the old library found on face.pgm.
TEST(ViolaJonesPOI, EvaluatesTheWindowsWhoseCornerIsAPoint) {
  const cv::Mat face = Face();
  auto detector = MakeDetector(WithCascade(R"(, "min_neighbors": 0, "min_size_width": 50,
                                               "min_size_height": 50)"));
  const std::vector<cv::Rect> windows = CascadeWindows(face, {{57, 53}}, 50);
  ASSERT_FALSE(windows.empty());
  const std::optional<cv::Rect> box = Detect(*detector, face, Rows({{57, 53}}));
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, LargestOf(windows));
  // The corner is the point divided by the scale, truncated, and multiplied back.
  EXPECT_LE(std::abs(box->x - 57) + std::abs(box->y - 53), 2 * box->width / 20);
  EXPECT_GE(box->width, 76);

  const MatF background = Rows({{2, 2}, {150, 5}});
  EXPECT_FALSE(Detect(*detector, face, background));
  // Points of both keys count, in order; a third value of a row is not read; points round to
  // the nearest pixel.
  EXPECT_EQ(Detect(*detector, face, background, Rows({{57, 53}})), box);
  EXPECT_EQ(Detect(*detector, face, Rows({{56.6f, 53.4f, 9}})), box);
  // A point that is not a number, or beyond any pixel, has no window; it does not search the whole
  // frame. On frames cut so that the face's window lies at column 0 or row 0, a coordinate
  // converted regardless (to 0 on x86-64) would find the face.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  EXPECT_FALSE(Detect(*detector, face, Rows({{nan, 53}, {57, 1e20f}})));
  const struct {
    cv::Rect cut;
    cv::Point corner;  // of the face's window in the cut frame
    MatF point;
  } unusable[] = {
      {cv::Rect(57, 0, 143, 200), {0, 53}, Rows({{nan, 53}})},
      {cv::Rect(0, 53, 200, 147), {57, 0}, Rows({{57, 1e20f}})},
      {cv::Rect(0, 53, 200, 147), {57, 0}, Rows({{57, -nan}})},
  };
  for (const auto& c : unusable) {
    const cv::Mat cut = face(c.cut);
    ASSERT_FALSE(CascadeWindows(cut, {c.corner}, 50).empty()) << c.cut;
    EXPECT_FALSE(Detect(*detector, cut, c.point)) << c.cut;
  }
}

TEST(ViolaJonesPOI, PointsWithoutRowsSearchTheWholeFrame) {
  auto detector = MakeDetector(WithCascade(R"(, "min_size_width": 50, "min_size_height": 50)"));
  // The grouped whole-frame box of the old library on face.pgm, minimum size 50.
  EXPECT_EQ(Detect(*detector, Face(), MatF(), MatF(0, 2)), cv::Rect(52, 46, 97, 97));
}

// The defaults are a minimum of 30 x 30, 2 neighbours and a scale factor of 1.1: on a face too
// small for a 50 x 50 window, each other value gives another answer.
TEST(ViolaJonesPOI, DefaultsToAMinimumOf30And2NeighboursAndAScaleOf1Point1) {
  cv::Mat small;
  cv::resize(Face(), small, {70, 70}, 0, 0, cv::INTER_AREA);
  const auto box = [&small](const std::string& params) {
    return Detect(*MakeDetector(WithCascade(params)), small, MatF());
  };
  const std::optional<cv::Rect> found = box("");
  ASSERT_TRUE(found);
  EXPECT_EQ(found, box(R"(, "min_size_width": 30, "min_size_height": 30, "min_neighbors": 2,
                          "scale_factor": 1.1)"));
  EXPECT_FALSE(box(R"(, "min_size_width": 50, "min_size_height": 50)"));
  EXPECT_NE(found, box(R"(, "min_neighbors": 0)"));
  EXPECT_NE(found, box(R"(, "scale_factor": 1.2)"));
}

TEST(ViolaJonesPOI, ReadsCascadePathBeforeCascade) {
  const std::string good = OldCascadePath("frontalface_alt");
  const std::string missing = "no/such.xml";
  const auto params = [](const std::string& cascade_path, const std::string& cascade) {
    std::string text = "{";
    if (!cascade_path.empty()) text += R"("cascade_path": ")" + cascade_path + "\"";
    if (!cascade_path.empty() && !cascade.empty()) text += ", ";
    if (!cascade.empty()) text += R"("cascade": ")" + cascade + "\"";
    return text + "}";
  };
  EXPECT_NO_THROW(MakeDetector(params(good, missing)));
  EXPECT_NO_THROW(MakeDetector(params("", good)));
  EXPECT_ERROR(MakeDetector(params(missing, good)), RuntimeError,
               "Error loading the cascade no/such.xml for Viola Jones detector");
  EXPECT_THROW(MakeDetector("{}"), boost::property_tree::ptree_bad_path);
}

TEST(ViolaJonesPOI, RefusesWhatItCannotUse) {
  EXPECT_ERROR(MakeDetector(WithCascade(R"(, "multi_faces": true, "min_size_ratio": 0.2)")),
               ConfigurationError,
               "Unexpected key(s) in ViolaJonesPOI initialization: multi_faces,min_size_ratio");
  ViolaJonesPOI detector(Json(WithCascade("")));
  EXPECT_ERROR(detector.SetInput(Json(R"({"input": {"frame": "frame"}})")), ConfigurationError,
               "No keypoints given for ViolaJones at POI");
  EXPECT_THROW(detector.SetInput(Json(R"({"input": {"poi": "p"}})")),
               boost::property_tree::ptree_bad_path);
  EXPECT_THROW(detector.SetOutput(Json(R"({"output": "box"})")),
               boost::property_tree::ptree_bad_path);

  detector.SetIONames(Json(kIO));
  EXPECT_ERROR(Detect(detector, Face(), MatF(3, 1, 50.0f)), RuntimeError,
               "ViolaJonesPOI: a point needs x and y, a row holds 1 value(s)");
}

TEST(ViolaJonesPOI, IsRegisteredAndItsCopiesDetectAlike) {
  auto mapper = MakeMapper("ViolaJonesPOI", WithCascade(""), kIO);
  auto detector = std::dynamic_pointer_cast<ViolaJonesPOI>(mapper);
  ASSERT_NE(detector, nullptr);
  auto copy = std::dynamic_pointer_cast<ViolaJonesPOI>(detector->CloneShared());
  ASSERT_NE(copy, nullptr);
  const MatF points = Rows({{52, 46}, {57, 53}, {2, 2}});
  EXPECT_EQ(Detect(*copy, Face(), points), Detect(*detector, Face(), points));
  EXPECT_TRUE(Detect(*copy, Face(), points));
}

}  // namespace
}  // namespace tavlix::testing
