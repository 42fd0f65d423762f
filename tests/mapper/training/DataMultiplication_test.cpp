#include "mapper/training/DataMultiplication.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include "support/expect_error.h"
#include "support/registry_testing.h"

namespace tavlix::testing {
namespace {

constexpr char kAllInputs[] =
    R"({"input": {"image": "face", "points": "landmarks", "pan_angle": "pan"}})";

// Frames at `timestamps`, each a 10 x 640 8-bit image whose pixel (row 2, column 100) is 200, with
// the points (100, 5) and a missing one, and the pan angles 20, -5, 20, -5, ...
TimeSeries FaceSeries(const VecI& timestamps) {
  TimeSeries series(timestamps);
  VecMat images;
  MatF points;
  MatF pan;
  for (std::size_t i = 0; i < timestamps.size(); ++i) {
    cv::Mat image = cv::Mat::zeros(10, 640, CV_8U);
    image.at<uchar>(2, 100) = 200;
    images.push_back(image);
    points.push_back(Rows({{100, 5, -1, -1}}));
    pan.push_back(Rows({{i % 2 == 0 ? 20.0f : -5.0f}}));
  }
  series.SetFeature("face", images, Indexes());
  series.SetFeature("landmarks", points, Indexes());
  series.SetFeature("pan", pan, Indexes());
  return series;
}

TEST(DataMultiplication, RotatedCopiesFollowTheTimelineAndTurnThePoints) {
  auto mapper = MakeMapper("DataMultiplication", R"({"rotation": 10})", kAllInputs);
  TimeSeries series = FaceSeries({0, 40, 80});
  mapper->Apply(series);
  EXPECT_EQ(series.timestamps(), (VecI{0, 40, 80, 81, 121, 161, 162, 202, 242}));

  const cv::Mat r = cv::getRotationMatrix2D(cv::Point2f(320, 5), 10, 1);
  const cv::Mat turned = r * (cv::Mat_<double>(3, 1) << 100, 5, 1);
  const MatF points = series("landmarks");
  ASSERT_EQ(points.rows, 9);
  EXPECT_NEAR(points(3, 0), turned.at<double>(0), 1e-3);
  EXPECT_NEAR(points(3, 1), turned.at<double>(1), 1e-3);
  EXPECT_EQ(points(3, 2), -1);
  EXPECT_EQ(points(3, 3), -1);
  EXPECT_NEAR(points(6, 1), 5 - (turned.at<double>(1) - 5), 1e-3);  // -10 degrees: the mirror
  EXPECT_EQ(Values(series("pan")), (VecF{20, -5, 20, 20, -5, 20, 20, -5, 20}));

  cv::Mat expected;
  cv::warpAffine(FaceSeries({0})("face", 0), expected, r, cv::Size(640, 10));
  EXPECT_EQ(cv::norm(series("face", 4), expected, cv::NORM_INF), 0);
}

TEST(DataMultiplication, MirrorsImagesAndPointsAndRenumbersThem) {
  const struct {
    const char* mirror;
    VecF mirrored_row;
  } cases[] = {{"0,1", {539, 5, -1, -1}}, {"1,0", {-1, -1, 539, 5}}, {",1,,0,", {-1, -1, 539, 5}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror);
    auto mapper = MakeMapper("DataMultiplication",
                             std::string(R"({"mirror": ")") + c.mirror + "\"}", kAllInputs);
    TimeSeries series = FaceSeries({0, 40});
    mapper->Apply(series);
    EXPECT_EQ(series.timestamps(), (VecI{0, 40, 41, 81}));
    EXPECT_EQ(Values(series("landmarks").row(2)), c.mirrored_row);
    EXPECT_EQ(Values(series("landmarks").row(0)), (VecF{100, 5, -1, -1}));
    EXPECT_EQ(series("face", 3).at<uchar>(2, 539), 200);
    EXPECT_EQ(series("face", 3).at<uchar>(2, 100), 0);
  }
}

TEST(DataMultiplication, CarriesThePanAngleAndTheKeptFeaturesOnly) {
  auto mapper =
      MakeMapper("DataMultiplication",
                 R"({"mirror": "0,1", "rotation": 5, "feat_to_keep": "label,absent"})", kAllInputs);
  TimeSeries series = FaceSeries({0, 40});
  series.SetFeature("label", Rows({{1}, {2}}), Indexes());
  series.SetFeature("other", Rows({{1}, {2}}), Indexes());
  series.SetContext(TimeSeries::KEY_NAME_SEQUENCE, Context{MatF(), "seq_"});
  mapper->Apply(series);
  EXPECT_EQ(series.NbTimestamps(), 12);
  EXPECT_EQ(Values(series("pan")), (VecF{20, -5, -20, 5, 20, -5, -20, 5, 20, -5, -20, 5}));
  EXPECT_EQ(Values(series("label")), (VecF{1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2}));
  EXPECT_EQ(series.ListFeatureKey(""), (VecS{"face", "label", "landmarks", "pan"}));
  EXPECT_EQ(series.contexts(TimeSeries::KEY_NAME_SEQUENCE).data_string_, "seq_");
}

TEST(DataMultiplication, RefusesWhatItCannotDoAndLeavesTheSeries) {
  EXPECT_ERROR(MakeMapper("DataMultiplication", R"({"rotation": 0})", kAllInputs), RuntimeError,
               "This mapper is configured to do nothing... which is not allowed !");
  EXPECT_ERROR(MakeMapper("DataMultiplication", R"({"rotation": 3})",
                          R"({"input": {"image": {"operator": {"name": "Diff", "inputs": "a",
                                                              "inputs": "b"}}}})"),
               NotImplementedError,
               "I was lazy: Data Multiplication does not support TSKey with more than one input");

  const struct {
    const char* mirror;
    VecI list;
  } cases[] = {{"0", {}}, {"0,2", {}}, {"0,-1", {}}, {"0,1", {0, 1}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror);
    auto mapper = MakeMapper("DataMultiplication",
                             std::string(R"({"mirror": ")") + c.mirror + "\"}", kAllInputs);
    TimeSeries series = FaceSeries({0, 40, 80});
    EXPECT_THROW(mapper->Apply(series, c.list), RuntimeError);
    EXPECT_EQ(series.NbTimestamps(), 3);
  }
}

}  // namespace
}  // namespace tavlix::testing
