// Behaviours of single operators that the evaluation table does not reach: their edges, the values
// they were mended for, and the conventions that image and point operators must share.

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "keys_support.h"

namespace tavlix {
namespace {

using testing::Accessor;
using testing::Floats;
using testing::MatNear;
using testing::PlainAccessor;

float Scalar(const cv::Mat& value) { return MatF(value)(0, 0); }

TEST(MaxOpAndMinOp, ReadTheFirstElementOfAnyDepth) {
  const VecMat inputs = {cv::Mat(1, 1, CV_64F, cv::Scalar(7.5)), MatUC(1, 2, 200),
                         cv::Mat(1, 1, CV_32S, cv::Scalar(-3))};
  EXPECT_EQ(Scalar(PlainAccessor("MaxOp")(inputs)), 200);
  EXPECT_EQ(Scalar(PlainAccessor("MinOp")(inputs)), -3);
  const std::pair<float, float> thresholded[] = {{120, 100}, {40, 40}};
  for (auto [value, expected] : thresholded) {
    EXPECT_EQ(Scalar(PlainAccessor("MinOpWithThreshold")({Floats({value})})), expected) << value;
  }
}

// A value of one frame may have several channels (a colour image); it is treated as the float
// row it becomes over several frames.
TEST(ArithmeticOperators, ActOnEveryChannel) {
  const cv::Mat colour(1, 1, CV_8UC3, cv::Scalar(1, 2, 3));
  EXPECT_TRUE(MatNear(PlainAccessor("Negate")({colour}).reshape(1), Floats({99, 98, 97}), 0));
  const cv::Mat shifted = Accessor("ScalarAdd", R"({"value_": 2})")({colour});
  EXPECT_TRUE(MatNear(shifted.reshape(1), Floats({3, 4, 5}), 0));
}

// The norm of the difference of two 8-bit values is not that of their saturated difference.
TEST(NormOperator, MeasuresTheTrueDifferenceOfTwoInputs) {
  const cv::Mat a = (MatUC(1, 2) << 0, 10);
  const cv::Mat b = (MatUC(1, 2) << 255, 0);
  EXPECT_FLOAT_EQ(Scalar(PlainAccessor("Norm")({a, b})), std::sqrt(255.0f * 255 + 10 * 10));
}

TEST(BinaryLabelOperator, LabelsEveryRowFromItsTruncatedExtremes) {
  const MatF first = Floats({0, 0, 70, 55, 0, 49}, 6);
  const MatF second = Floats({0, 30, -5, 10, 50, 49}, 6);
  EXPECT_TRUE(
      MatNear(PlainAccessor("BinaryLabel")({first, second}), Floats({0, -1, -1, 1, 1, -1}, 6)));
  // 0.5 and -0.5 truncate to 0; -1 is below 0.
  EXPECT_TRUE(
      MatNear(PlainAccessor("BinaryLabel")({Floats({0.5, -0.5, -1}, 3)}), Floats({0, 0, -1}, 3)));
}

TEST(AllLabelsOperator, IsNegativeOnlyWhenBothValuesOfAPairAre) {
  const std::pair<MatF, float> cases[] = {
      {Floats({-1, 5, 3, -2}), 1}, {Floats({1, 1, -3, -2}), -1}, {Floats({0, 0}), 1}};
  for (const auto& [row, expected] : cases) {
    EXPECT_EQ(Scalar(PlainAccessor("AllLabels")({row})), expected) << row;
  }
}

TEST(ResizeOperator, ScalesByTheParameterRowAfterCroppingToItsBox) {
  MatF ramp(80, 100);
  for (int r = 0; r < ramp.rows; ++r) {
    for (int c = 0; c < ramp.cols; ++c) ramp(r, c) = static_cast<float>(c);
  }
  const cv::Mat half = PlainAccessor("Resize")({ramp, Floats({0.5, 0.5, 0})});
  EXPECT_EQ(half.size(), cv::Size(50, 40));
  // Columns 10 to 49 and rows 20 to 59, halved: the first pixel is the mean of columns 10 and 11.
  const cv::Mat cropped = PlainAccessor("Resize")({ramp, Floats({0.5, 0.5, 0, 10, 20, 50, 60})});
  EXPECT_EQ(cropped.size(), cv::Size(20, 20));
  EXPECT_FLOAT_EQ(MatF(cropped)(0, 0), 10.5f);
}

TEST(DisplacementPointOperator, MovesPointsOrResizesABox) {
  struct Case {
    int angle;
    MatF row;
    MatF expected;
  };
  const MatF two_points = Floats({10, 20, 30, 40});
  const Case cases[] = {
      {0, two_points, Floats({10, 20, 30, 40})},
      {1, two_points, Floats({14, 20, 34, 40})},
      {4, two_points, Floats({6, 16, 26, 36})},
      {6, two_points, Floats({6, 24, 26, 44})},
      {8, two_points, Floats({14, 24, 34, 44})},
      {-3, two_points, Floats({6, 16, 26, 36})},
      {13, two_points, Floats({12, 18, 32, 38})},  // angle 2 at magnitude 2
      {10, two_points, Floats({14, 24, 26, 36})},  // the box shrinks
      {20, two_points, Floats({8, 18, 32, 42})},   // 9 at magnitude 2: the box grows
      {7, Floats({0, 0, 1, 1, 2, 2}), Floats({0, 4, 1, 5, 2, 6})},
  };
  for (const Case& c : cases) {
    const auto displace = Accessor("DisplacementPoint",
                                   R"({"magnitude": 4, "angle": )" + std::to_string(c.angle) + "}");
    const MatF input = c.row.clone();
    EXPECT_TRUE(MatNear(displace({input}), c.expected)) << c.angle;
    EXPECT_TRUE(MatNear(input, c.row)) << "the input changed, angle " << c.angle;
  }
}

TEST(CurveOperators, PiecewiseLinearExtrapolatesAndHeavisideDefaultsToZero) {
  const auto linear = Accessor("PiecewiseLinear", R"({"x_": 0, "x_": 10, "y_": 0, "y_": 100})");
  EXPECT_TRUE(MatNear(linear({Floats({5, -1, 20})}), Floats({50, -10, 200})));
  for (const char* params : {R"({})", R"({"n": "abc"})"}) {
    EXPECT_TRUE(
        MatNear(Accessor("HeavisideStep", params)({Floats({0, -0.1f, 3})}), Floats({1, 0, 1})))
        << params;
  }
}

TEST(GaussianFilteringOperator, BlursWithSigmaAndResizesByTheFactorInputs) {
  // Far enough from the border for the whole kernel.
  MatF impulse = MatF::zeros(15, 15);
  impulse(7, 7) = 1;
  const MatF blurred = Accessor("GaussianFiltering", R"({"sigma": 1})")({impulse});
  EXPECT_LT(blurred(7, 7), 1);
  EXPECT_GT(blurred(7, 6), 0);
  EXPECT_FLOAT_EQ(blurred(7, 6), blurred(6, 7));
  EXPECT_NEAR(cv::sum(blurred)[0], 1, 1e-5);
  const cv::Mat unchanged = Accessor("GaussianFiltering", R"({"sigma": 0})")({impulse});
  EXPECT_EQ(unchanged.data, impulse.data);
  // 15 x 0.5 rounds to 8 (to even), 15 x 2 is 30.
  const cv::Mat resized =
      Accessor("GaussianFiltering", R"({"sigma": 1})")({impulse, Floats({0.5}), Floats({2})});
  EXPECT_EQ(resized.size(), cv::Size(8, 30));
}

// Dividing by a zero scale gives 0 rather than infinity.
TEST(InvChangeRefOperator, AZeroScaleGivesZero) {
  EXPECT_TRUE(
      MatNear(PlainAccessor("InvChangeRef")({Floats({4, 6}), Floats({0, 2, 0})}), Floats({0, 3})));
  EXPECT_TRUE(
      MatNear(PlainAccessor("InvChangeRef")({Floats({4, 6}), Floats({2, 0, 0, 10, 20, 30, 40})}),
              Floats({12, 20})));
}

// A point on a bright pixel stays on it when the image and the point row are transformed alike.
TEST(TransformPointsOperator, FollowsTransformImage) {
  MatUC image = MatUC::zeros(7, 7);
  image(1, 5) = 255;  // x = 5, y = 1
  const MatF point = Floats({5, 1});
  for (const bool mirror : {false, true}) {
    for (const int rotation : {0, 90, 180, -90}) {
      const std::string angle = R"("rotation": )" + std::to_string(rotation);
      std::string image_params = R"({"mirror": )";
      image_params += mirror ? "true, " : "false, ";
      image_params += angle + "}";
      cv::Point brightest;
      cv::minMaxLoc(Accessor("TransformImage", image_params)({image}), nullptr, nullptr, nullptr,
                    &brightest);
      // A single point keeps its number when mirrored.
      std::string point_params = "{" + angle;
      if (mirror) point_params += R"(, "indx": "0")";
      point_params += "}";
      const MatF moved_point = Accessor("TransformPoints", point_params)({point, image});
      EXPECT_TRUE(MatNear(
          moved_point, Floats({static_cast<float>(brightest.x), static_cast<float>(brightest.y)}),
          1e-4f))
          << "mirror " << mirror << ", rotation " << rotation;
    }
  }
}

TEST(TransformPointsOperator, RenumbersMirroredPoints) {
  // Three points in an image of 10 columns: mirrored x is 9 - x.
  const MatF points = Floats({1, 2, 3, 4, 5, 6});
  const MatUC image = MatUC::zeros(8, 10);
  const auto transform = Accessor("TransformPoints", R"({"rotation": 0, "indx": "1,2,0"})");
  EXPECT_TRUE(MatNear(transform({points, image}), Floats({6, 4, 4, 6, 8, 2})));
  const auto keep = Accessor("TransformPoints", R"({"rotation": 0, "indx": ""})");
  EXPECT_TRUE(MatNear(keep({points, image}), points));
}

TEST(ConcatenateOperator, TakesTheTypeOfTheFirstInput) {
  const cv::Mat joined = PlainAccessor("Concatenate")({MatUC(2, 1, 7), Floats({1.6f, 300}, 2)});
  EXPECT_EQ(joined.type(), CV_8UC1);
  EXPECT_TRUE(MatNear(joined, Floats({7, 2, 7, 255}, 2)));
}

}  // namespace
}  // namespace tavlix
