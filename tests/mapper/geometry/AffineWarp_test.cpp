/*
 * Checks the affine and the similarity warp on frames whose pixels store their own coordinates, so
 * that an output pixel tells which frame position it came from. The helpers feed such a frame and
 * the source points through one step of a fresh series, then read positions back and compare them
 * with a small tolerance. Other tests pass broken parameters, input keys or samples and pin the
 * exception type, mostly with its message. The names p0, p1 and p2 tie the helpers to the input
 * configurations, so both have to change together.
 */
#include "mapper/geometry/AffineWarp.h"

#include <gtest/gtest.h>
#include <boost/lexical_cast.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"
#include "utils/matrix_helpers.h"

namespace tavlix::testing {
namespace {

// A property tree keeps repeated keys in their order, and the order of the src_points entries
// pairs p0, p1 and p2 with the first, second and third destination.
constexpr char kThreePoints[] = R"({"input": {"frame": "frame", "src_points": "p0",
    "src_points": "p1", "src_points": "p2"}, "output": "out"})";

// A two-channel float frame whose pixel (x, y) holds (x, y). Bicubic interpolation reproduces a
// linear ramp exactly, so an output pixel holds the frame position it was taken from.
cv::Mat CoordinateFrame(int width, int height) {
  cv::Mat_<cv::Vec2f> frame(height, width);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) frame(y, x) = cv::Vec2f(x, y);
  }
  return std::move(frame);
}

MatF PointRow(const cv::Point2f& p) { return Rows({{p.x, p.y}}); }

// Warps a 200 x 200 coordinate frame with the source points `src`; the output.
cv::Mat Warp(Mapper& warp, const std::vector<cv::Point2f>& src) {
  RTTimeSeries series(kRTCapacity);
  MapKeyMat inputs{{"frame", CoordinateFrame(200, 200)}};
  for (std::size_t i = 0; i < src.size(); ++i) {
    inputs["p" + std::to_string(i)] = PointRow(src[i]);
  }
  // EXPECT_TRUE and not ASSERT_TRUE: a fatal GoogleTest assertion returns without a value, so it
  // does not compile in a function that returns a cv::Mat.
  EXPECT_TRUE(Step(warp, series, 0, inputs));
  return series(kOut, 0);
}

// The frame position that the output pixel at `dest` (whole numbers) was taken from.
cv::Point2f SourceOf(const cv::Mat& out, const cv::Point2f& dest) {
  // at() takes the row first and does not convert the pixel type, so the output must be
  // two-channel float. The casts cut off fractions, which is why dest has to be whole.
  const auto& v = out.at<cv::Vec2f>(static_cast<int>(dest.y), static_cast<int>(dest.x));
  return {v[0], v[1]};
}

// The warp works on positions rounded to 1/32 pixel.
void ExpectNear(const cv::Point2f& a, const cv::Point2f& b, const std::string& what) {
  // One step of 1/32 is 0.03125, so 0.1 leaves room for about three steps of rounding in each
  // coordinate.
  EXPECT_NEAR(a.x, b.x, 0.1) << what;
  EXPECT_NEAR(a.y, b.y, 0.1) << what;
}

TEST(AffineWarp, TakesTheSourcePointsToTheDestinations) {
  struct Case {
    const char* dest_points;
    std::vector<cv::Point2f> dest;  // in output pixels
  };
  // Fractions or pixels is decided for the whole list. In the second case the last y is 1, which
  // as a fraction would mean row 1 * 120 = 120, below the last row 119; the list holds numbers
  // above 1, so it means pixel row 1.
  const Case cases[] = {
      {"0.3 0.4 0.7 0.4 0.5 0.8", {{30, 48}, {70, 48}, {50, 96}}},  // fractions of 100 x 120
      {"30 48 70 48 50 1", {{30, 48}, {70, 48}, {50, 1}}},          // one number above 1: pixels
      {" 30  48 70 48 50 1 ", {{30, 48}, {70, 48}, {50, 1}}},       // empty pieces are skipped
  };
  const std::vector<cv::Point2f> src = {{60.5f, 80}, {140, 95.25f}, {95, 150}};
  for (const auto& c : cases) {
    auto warp = MakeMapper(
        "AffineWarp",
        StrCat(R"({"width": 100, "height": 120, "dest_points": ")", c.dest_points, R"("})"),
        kThreePoints);
    const cv::Mat out = Warp(*warp, src);
    ASSERT_EQ(out.size(), cv::Size(100, 120));
    for (int i = 0; i < 3; ++i) ExpectNear(SourceOf(out, c.dest[i]), src[i], c.dest_points);
  }
}

TEST(AffineWarp, EyeAlignedModeLevelsTheEyesAndScalesEachAxis) {
  // The eyes turned by 20 degrees and 50 apart; the mouth 30 below their midpoint. Destinations:
  // eyes 40 apart, mouth 28 below their midpoint, so x shrinks by 0.8 and y by 28 / 30.
  const double a = 20 * CV_PI / 180;
  const cv::Point2f s0(50, 60);
  // (cos a, sin a) is the unit vector along the eye line, (-sin a, cos a) the one across it,
  // pointing down because y grows downwards. This gives s1 = (96.98, 77.10) and s2 = (63.23,
  // 96.74). The mouth has to lie straight across from the eyes' midpoint, as in the destinations:
  // a turn with one scale for each axis could not meet all three points otherwise.
  const cv::Point2f s1 = s0 + cv::Point2f(50 * std::cos(a), 50 * std::sin(a));
  const cv::Point2f s2 = (s0 + s1) / 2 + cv::Point2f(-30 * std::sin(a), 30 * std::cos(a));
  auto warp =
      MakeMapper("AffineWarp", R"({"width": 64, "height": 64, "dest_points": "12 16 52 16 32 44",
                        "simple_resize": true})",
                 kThreePoints);
  const cv::Mat out = Warp(*warp, {s0, s1, s2});
  ExpectNear(SourceOf(out, {12, 16}), s0, "first eye");
  ExpectNear(SourceOf(out, {52, 16}), s1, "second eye");
  ExpectNear(SourceOf(out, {32, 44}), s2, "mouth");
  // Ten steps along the output's x axis are 10 / 0.8 along the eye line in the frame, ten steps
  // down are 10 / (28 / 30) across it.
  ExpectNear(SourceOf(out, {22, 16}) - s0, cv::Point2f(std::cos(a), std::sin(a)) * 12.5f, "x");
  ExpectNear(SourceOf(out, {12, 26}) - s0,
             cv::Point2f(-std::sin(a), std::cos(a)) * (10 * 30 / 28.0f), "y");

  // Points already at their destinations: the identity.
  const cv::Point2f d[] = {{12, 16}, {52, 16}, {32, 44}};
  // The eyes are level and 40 apart on both sides and the mouth is 28 below them, so angle and
  // shift are 0 and both scales 1.
  const cv::Mat_<float> identity = cv::Mat::eye(2, 3, CV_32F);
  EXPECT_TRUE(MatEquals(AffineWarp::EyeAlignedTransform(d, d), identity));
}

TEST(AffineWarp, OutsideTheFrameIsBlack) {
  auto warp = MakeMapper(
      "AffineWarp", R"({"width": 10, "height": 10, "dest_points": "0 0 9 0 0 9"})", kThreePoints);
  // The points differ from their destinations by (5, 5) alone, so the warp is a plain shift:
  // output (0, 0) reads frame (5, 5), which exists, and output (9, 9) reads (14, 14), beyond the
  // 10 x 10 frame.
  RTTimeSeries series(kRTCapacity);
  ASSERT_TRUE(Step(*warp, series, 0,
                   {{"frame", cv::Mat(10, 10, CV_8UC3, cv::Scalar(200, 100, 50))},
                    {"p0", PointRow({5, 5})},
                    {"p1", PointRow({14, 5})},
                    {"p2", PointRow({5, 14})}}));
  const cv::Mat out = series(kOut, 0);
  EXPECT_EQ(out.type(), CV_8UC3);
  EXPECT_EQ(out.at<cv::Vec3b>(0, 0), cv::Vec3b(200, 100, 50));
  EXPECT_EQ(out.at<cv::Vec3b>(9, 9), cv::Vec3b(0, 0, 0));
}

TEST(AffineWarp, RefusesBadConfigurations) {
  struct Case {
    const char* params;
    const char* message;
  };
  const Case cases[] = {
      {R"({"height": 10, "dest_points": "0 0 1 0 0 1"})", "Missing parameter: width"},
      {R"({"width": 10, "dest_points": "0 0 1 0 0 1"})", "Missing parameter: height"},
      {R"({"width": 10, "height": 10})", "Missing parameter: dest_points"},
      {R"({"width": 0, "height": 10, "dest_points": "0 0 1 0 0 1"})", "Invalid width provided: 0"},
      {R"({"width": 10, "height": -2, "dest_points": "0 0 1 0 0 1"})",
       "Invalid height provided: -2"},
      {R"({"width": 10, "height": 10, "dest_points": "0 0 1 0 0"})",
       "Unexpected number of points: 5"},
      {R"({"width": 10, "height": 10, "dest_points": "0 0 1 0 0 1 1"})",
       "Unexpected number of points: 7"},
      {R"({"width": 10, "height": 10, "dest_points": "0 0 1 0 0 1", "size": 3, "crop": 1})",
       "Unexpected key(s) found in AffineWarp initialization: size,crop"},
  };
  for (const auto& c : cases) {
    EXPECT_ERROR(MakeMapper("AffineWarp", c.params, ""), ConfigurationError, c.message);
  }
  // Split at spaces this text has five pieces, yet the expected error is the failed conversion of
  // "0,0" and not a wrong count: pieces are converted before they are counted, and boost's own
  // exception comes out.
  EXPECT_THROW(
      MakeMapper("AffineWarp", R"({"width": 10, "height": 10, "dest_points": "0,0 1 0 0 1"})", ""),
      boost::bad_lexical_cast);

  const char* params = R"({"width": 10, "height": 10, "dest_points": "0 0 1 0 0 1"})";
  const std::pair<const char*, const char*> io_cases[] = {
      {R"({"input": {"frame": "f", "src_points": "a", "src_points": "b"}, "output": "o"})",
       "Invalid number of src_points points (expected 3) : 2"},
      {R"({"input": {"frame": "f", "src_points": "a", "src_points": "b", "src_points": "c",
                     "mask": "m"}, "output": "o"})",
       "Unrecognized input key: mask"},
      {R"({"input": {"src_points": "a", "src_points": "b", "src_points": "c"}, "output": "o"})",
       "Missing input: input.frame"},
  };
  for (const auto& [io, message] : io_cases) {
    EXPECT_ERROR(MakeMapper("AffineWarp", params, io), ConfigurationError, message);
  }
}

TEST(AffineWarp, RefusesMissingSamplesAndTiltedEyeDestinations) {
  auto warp = MakeMapper(
      "AffineWarp", R"({"width": 10, "height": 10, "dest_points": "0 0 1 0 0 1"})", kThreePoints);
  const cv::Mat frame(20, 20, CV_8U, cv::Scalar(0));
  // The steps below share this series, and the failed first one still takes up index 0. The second
  // therefore reports index 1, not the 10 passed to Step; it lacks both p1 and p2 and names the
  // first.
  RTTimeSeries series(kRTCapacity);
  EXPECT_ERROR(Step(*warp, series, 0, {{"p0", PointRow({1, 1})}}), RuntimeError,
               "Unable to locate frame: frame for index: 0");
  EXPECT_ERROR(Step(*warp, series, 10, {{"frame", frame}, {"p0", PointRow({1, 1})}}), RuntimeError,
               "Unable to locate point: p1 for index: 1");

  // The eyes' destinations have y 3 and 4. Building the mapper succeeds; the refusal comes when a
  // complete sample is stepped through it.
  auto tilted =
      MakeMapper("AffineWarp",
                 R"({"width": 10, "height": 10, "dest_points": "2 3 8 4 5 9", "simple_resize": 1})",
                 kThreePoints);
  EXPECT_ERROR(Step(*tilted, series, 20,
                    {{"frame", frame},
                     {"p0", PointRow({1, 1})},
                     {"p1", PointRow({5, 1})},
                     {"p2", PointRow({3, 5})}}),
               NotImplementedError, "I was lazy: eye dest points must be aligned horizontally");
}

TEST(AffineWarp, CopiesWarpAlike) {
  auto warp =
      MakeMapper("AffineWarp", R"({"width": 64, "height": 64, "dest_points": "12 16 52 16 32 44"})",
                 kThreePoints);
  auto copy = warp->CloneShared();
  const std::vector<cv::Point2f> src = {{50, 60}, {90, 62}, {70, 100}};
  EXPECT_EQ(cv::norm(Warp(*warp, src), Warp(*copy, src), cv::NORM_INF), 0);
}

constexpr char kTwoPoints[] = R"({"input": {"frame": "frame", "src_points": "p0",
    "src_points": "p1"}, "output": "out"})";

std::shared_ptr<Mapper> MakeSimilarity(const std::string& params, const std::string& io) {
  return MakeMapper<SimiliarityWarp>(params, io);
}

TEST(SimiliarityWarp, ScalesBothAxesByTheEyeDistance) {
  auto warp =
      MakeSimilarity(R"({"width": 64, "height": 64, "dest_points": "12 16 52 16"})", kTwoPoints);
  const double a = -15 * CV_PI / 180;
  const cv::Point2f s0(50, 60);
  const cv::Point2f s1 = s0 + cv::Point2f(80 * std::cos(a), 80 * std::sin(a));  // scale 0.5
  const cv::Mat out = Warp(*warp, {s0, s1});
  ExpectNear(SourceOf(out, {12, 16}), s0, "first eye");
  ExpectNear(SourceOf(out, {52, 16}), s1, "second eye");
  // Ten steps down the output are twenty pixels across the eye line in the frame.
  ExpectNear(SourceOf(out, {12, 26}) - s0, cv::Point2f(-20 * std::sin(a), 20 * std::cos(a)), "y");
}

TEST(SimiliarityWarp, RefusesBadConfigurations) {
  // Six numbers, which AffineWarp takes as three points, are refused here, where two points need
  // four. The key simple_resize, which AffineWarp accepts, is refused too.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"width": 0, "height": 64, "dest_points": "12 16 52 16"})", "Invalid width provided: 0"},
      {R"({"width": 64, "height": 64, "dest_points": "12 16 52 16 32 44"})",
       "Unexpected number of points: 6"},
      {R"({"width": 64, "height": 64, "dest_points": "12 16 52 16", "simple_resize": 1})",
       "Unexpected key(s) found in AffineWarp initialization: simple_resize"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_ERROR(MakeSimilarity(params, ""), ConfigurationError, message);
  }
  const char* params = R"({"width": 64, "height": 64, "dest_points": "12 16 52 16"})";
  EXPECT_ERROR(MakeSimilarity(params, kThreePoints), ConfigurationError,
               "Invalid number of src_points points (expected 2) : 3");
  EXPECT_ERROR(MakeSimilarity(params, R"({"input": {"frame": "f", "src_points": "a",
                                          "src_points": "b", "points": "c"}, "output": "o"})"),
               ConfigurationError, "Unrecognized input key: points");

  // One pixel of tilt, 16 against 17, is enough for a refusal, and no extra parameter has to
  // switch that check on.
  auto tilted =
      MakeSimilarity(R"({"width": 64, "height": 64, "dest_points": "12 16 52 17"})", kTwoPoints);
  RTTimeSeries series(kRTCapacity);
  EXPECT_ERROR(Step(*tilted, series, 0,
                    {{"frame", cv::Mat(20, 20, CV_8U, cv::Scalar(0))},
                     {"p0", PointRow({1, 1})},
                     {"p1", PointRow({5, 1})}}),
               NotImplementedError, "I was lazy: eye dest points must be aligned horizontally");
}

}  // namespace
}  // namespace tavlix::testing
