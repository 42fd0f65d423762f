// Every operator of both tables, from its configuration form, on a small three-frame series: its
// value at frame 1 and over the frames {0, 2}.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/keys/TSKey.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "keys_support.h"

namespace tavlix {
namespace {

using testing::Floats;
using testing::KeyFromJson;
using testing::MatNear;

// Three frames; rows list frame 0, 1 and 2.
TimeSeries SmallSeries() {
  TimeSeries series({0, 40, 80});
  // The values are split evenly over the three frames, so their number must be a multiple of 3.
  // Six values give rows of two.
  const auto rows = [&series](const std::string& name, std::initializer_list<float> values) {
    series.SetFeature(name, Floats(values, 3), Indexes());
  };
  rows("a", {1, 2, 3, 4, 5, 6});
  rows("b", {0.5, 1, 1, 1, 2, -1});
  // A single column, to mix with the wider "a" and "b": MaxOp and MinOp use only the first element
  // of each input. At frame 2 these are 5, 2 and 0, so the minimum is 0 despite the -1 in "b".
  rows("c", {4, -2, 0});
  // The first value lies above the cap of 100 in MinOpWithThreshold and the other two lie below
  // it.
  rows("s", {120, 40, 70});
  // Read together with "s2", the frames give the three labels: 0 and 0 give 0, 55 and 10 give 1, 0
  // and 30 give -1.
  rows("s1", {0, 55, 0});
  rows("s2", {0, 10, 30});
  // Two pairs per frame. Frame 0 holds (-1, -2), which makes its label -1; frame 1 has a negative
  // in both pairs but no pair that is wholly negative, so it gives 1.
  rows("pairs", {-1, -2, 5, 6, /**/ 1, -1, -3, 2, /**/ 0, 0, -5, -5});
  // Three points per frame as x, y pairs. In frame 1 the smallest x and y belong to different
  // points, so MinMax has to search each coordinate separately: {2, 0, 6, 8}.
  rows("pts", {1, 2, 3, 4, 5, 6, /**/ 2, 8, 4, 0, 6, 5, /**/ 0, 0, 10, 10, 5, 5});
  // Two corners per frame. Angle 9 at magnitude 4 moves them apart, so {1, 2, 3, 4} becomes {-3,
  // -2, 7, 8}.
  rows("box", {0, 0, 10, 10, /**/ 1, 2, 3, 4, /**/ 5, 5, 6, 6});
  // Scale x, scale y, unused, box x0, y0, x1, y1.
  rows("par", {2, 0.5, 0, 1, 1, 5, 5, /**/ 0.5, 2, 0, 2, 0, 6, 4, /**/ 1, 1, 0, 0, 0, 1, 1});
  // Three values per frame and no box, so Resize scales the whole image.
  rows("half_par", {0.5, 0.5, 0, 0.5, 0.5, 0, 0.5, 0.5, 0});
  // One factor per frame, used for both the x and the y input of GaussianFiltering.
  rows("half", {0.5, 0.5, 0.5});
  // 2 x 4 8-bit images: [0 10 20 30; 40 50 60 70] + frame number.
  VecMat images;
  // The largest sample is 70 + 2 = 72, far below the 8-bit limit, so the expected values need no
  // clamping.
  for (int frame = 0; frame < 3; ++frame) {
    MatUC image = (MatUC(2, 4) << 0, 10, 20, 30, 40, 50, 60, 70);
    // The sum makes a new matrix, so the stored frames share no memory with each other.
    images.push_back(image + frame);
  }
  series.SetFeature("img", images, Indexes());
  return series;
}

// A key with its two expected values, which are checked separately because an operator may treat a
// matrix of several frames differently from one frame.
struct OperatorCase {
  const char* key;
  MatF at_frame_1;  // the value, its elements in row-major order
  MatF over_0_2;    // one row per frame
};

// Sigmoid((x - 3) / 1) of 1, 2, 3, 4, 5, 6.
constexpr float kSig[] = {0.11920292f, 0.26894142f, 0.5f, 0.73105858f, 0.88079708f, 0.95257413f};
// The piecewise sigmoid with midpoint 3, output midpoint 0.25, decays 1 (upper) and 2 (lower).
constexpr float kPws[] = {0.13447071f, 0.18877033f, 0.25f, 0.59658787f, 0.82119562f, 0.92886119f};

// The table is built on the first call and then shared, so its matrices are allocated while a test
// runs and not at program start.
const std::vector<OperatorCase>& Cases() {
  // ChangeRef at frame 1 takes the box corner (2, 0) off each point and then scales by (0.5, 2):
  // (2, 8) becomes (0, 16). InvChangeRef divides first and adds the corner after: (2 / 0.5 + 2, 8
  // / 2 + 0) = (6, 4). Fractional bounds are cut off: ColRange from 2.7 to 4 takes columns 2 and
  // 3, the end being excluded. HeavisideStep with n = 4 gives 1 at 4 itself.
  static const std::vector<OperatorCase> cases = {
      // Without parameters.
      {R"({"operator": {"name": "Diff", "inputs": "a", "inputs": "b"}})", Floats({2, 3}),
       Floats({0.5, 1, 3, 7}, 2)},
      {R"({"operator": {"name": "Concatenate", "inputs": "a", "inputs": "b"}})",
       Floats({3, 4, 1, 1}), Floats({1, 2, 0.5, 1, 5, 6, 2, -1}, 2)},
      {R"({"operator": {"name": "ChangeRef", "inputs": "pts", "inputs": "par"}})",
       Floats({0, 16, 1, 0, 2, 10}), Floats({0, 0.5, 4, 1.5, 8, 2.5, 0, 0, 10, 10, 5, 5}, 2)},
      {R"({"operator": {"name": "InvChangeRef", "inputs": "pts", "inputs": "par"}})",
       Floats({6, 4, 10, 0, 14, 2.5}), Floats({1.5, 5, 2.5, 9, 3.5, 13, 0, 0, 10, 10, 5, 5}, 2)},
      // Halves the 2 x 4 image: the means of its 2 x 2 blocks.
      {R"({"operator": {"name": "Resize", "inputs": "img", "inputs": "half_par"}})",
       Floats({26, 46}), Floats({25, 45, 27, 47}, 2)},
      {R"({"operator": {"name": "Norm", "inputs": "a"}})", Floats({5}),
       Floats({2.23606798f, 7.81024968f}, 2)},
      {R"({"operator": {"name": "Norm", "inputs": "a", "inputs": "b"}})", Floats({3.60555128f}),
       Floats({1.11803399f, 7.61577311f}, 2)},
      {R"({"operator": {"name": "Multiply", "inputs": "a", "inputs": "b"}})", Floats({3, 4}),
       Floats({0.5, 2, 10, -6}, 2)},
      {R"({"operator": {"name": "MaxOp", "inputs": "a", "inputs": "b", "inputs": "c"}})",
       Floats({3}), Floats({4, 5}, 2)},
      {R"({"operator": {"name": "MinOp", "inputs": "a", "inputs": "b", "inputs": "c"}})",
       Floats({-2}), Floats({0.5, 0}, 2)},
      {R"({"operator": {"name": "MinOpWithThreshold", "inputs": "s"}})", Floats({40}),
       Floats({100, 70}, 2)},
      {R"({"operator": {"name": "Abs", "inputs": "b"}})", Floats({1, 1}),
       Floats({0.5, 1, 2, 1}, 2)},
      {R"({"operator": {"name": "MinMax", "inputs": "pts"}})", Floats({2, 0, 6, 8}),
       Floats({1, 2, 5, 6, 0, 0, 10, 10}, 2)},
      {R"({"operator": {"name": "AllLabels", "inputs": "pairs"}})", Floats({1}),
       Floats({-1, -1}, 2)},
      {R"({"operator": {"name": "BinaryLabel", "inputs": "s1", "inputs": "s2"}})", Floats({1}),
       Floats({0, -1}, 2)},
      {R"({"operator": {"name": "Negate", "inputs": "a"}})", Floats({97, 96}),
       Floats({99, 98, 95, 94}, 2)},
      {R"({"operator": {"name": "Normalize", "inputs": "a"}})", Floats({0.6, 0.8}),
       Floats({0.4472136f, 0.89442719f, 0.6401844f, 0.76822128f}, 2)},
      // With parameters.
      {R"({"operator": {"name": "Add", "inputs": "a", "inputs": "b", "params": {"scale": -2}}})",
       Floats({1, 2}), Floats({0, 0, 1, 8}, 2)},
      {R"({"operator": {"name": "GaussianFiltering", "inputs": "img", "params": {"sigma": 0}}})",
       Floats({1, 11, 21, 31, 41, 51, 61, 71}),
       Floats({0, 10, 20, 30, 40, 50, 60, 70, 2, 12, 22, 32, 42, 52, 62, 72}, 2)},
      {R"({"operator": {"name": "GaussianFiltering", "inputs": "img", "inputs": "half",
                        "inputs": "half", "params": {"sigma": 0}}})",
       Floats({26, 46}), Floats({25, 45, 27, 47}, 2)},
      {R"({"operator": {"name": "ColRange", "inputs": "pts", "params": {"start_": 2.7, "end_": 4}}})",
       Floats({4, 0}), Floats({3, 4, 10, 10}, 2)},
      {R"({"operator": {"name": "DisplacementPoint", "inputs": "pts",
                        "params": {"magnitude": 4, "angle": 2}}})",
       Floats({6, 4, 8, -4, 10, 1}), Floats({5, -2, 7, 0, 9, 2, 4, -4, 14, 6, 9, 1}, 2)},
      {R"({"operator": {"name": "DisplacementPoint", "inputs": "box",
                        "params": {"magnitude": 4, "angle": 9}}})",
       Floats({-3, -2, 7, 8}), Floats({-4, -4, 14, 14, 1, 1, 10, 10}, 2)},
      {R"({"operator": {"name": "Sigmoid", "inputs": "a", "params": {"midpoint_": 3, "decay_": 1}}})",
       Floats({kSig[2], kSig[3]}), Floats({kSig[0], kSig[1], kSig[4], kSig[5]}, 2)},
      {R"({"operator": {"name": "PiecewiseSigmoid", "inputs": "a",
                        "params": {"midpoint_": 3, "output_midpoint_": 0.25,
                                   "upper_decay_": 1, "lower_decay_": 2}}})",
       Floats({kPws[2], kPws[3]}), Floats({kPws[0], kPws[1], kPws[4], kPws[5]}, 2)},
      // Up from (0, 0) to (2, 10), down to (4, 0), extrapolated beyond.
      {R"({"operator": {"name": "PiecewiseLinear", "inputs": "a",
                        "params": {"x_": 0, "x_": 2, "x_": 4, "y_": 0, "y_": 10, "y_": 0}}})",
       Floats({5, 0}), Floats({5, 10, -5, -10}, 2)},
      {R"({"operator": {"name": "ROI", "inputs": "img",
                        "params": {"top_": 1, "left_": 1.9, "width_": 2, "height_": 1}}})",
       Floats({51, 61}), Floats({50, 60, 52, 62}, 2)},
      // Over the frames it resizes the 2 x 8 matrix of both rows.
      {R"({"operator": {"name": "FixedResize", "inputs": "img",
                        "params": {"width_": 2, "height_": 1}}})",
       Floats({26, 46}), Floats({16, 56})},
      {R"({"operator": {"name": "FixedRescale", "inputs": "img",
                        "params": {"scale_x_": 0.5, "scale_y_": 0.5}}})",
       Floats({26, 46}), Floats({6, 26, 46, 66})},
      {R"({"operator": {"name": "ScalarAdd", "inputs": "a", "params": {"value_": 1.5}}})",
       Floats({4.5, 5.5}), Floats({2.5, 3.5, 6.5, 7.5}, 2)},
      {R"({"operator": {"name": "ScalarMultiply", "inputs": "a", "params": {"weight_": -2}}})",
       Floats({-6, -8}), Floats({-2, -4, -10, -12}, 2)},
      {R"({"operator": {"name": "WeightedSum", "inputs": "a", "inputs": "b",
                        "params": {"weight1_": 2, "weight2_": 0.5}}})",
       Floats({6.5, 8.5}), Floats({2.25, 4.5, 11, 11.5}, 2)},
      {R"({"operator": {"name": "SubsetPoint", "inputs": "pts", "params": "2,0"}})",
       Floats({6, 5, 2, 8}), Floats({5, 6, 1, 2, 5, 5, 0, 0}, 2)},
      {R"({"operator": {"name": "HeavisideStep", "inputs": "a", "params": {"n": 4}}})",
       Floats({0, 1}), Floats({0, 0, 1, 1}, 2)},
      {R"({"operator": {"name": "TransformImage", "inputs": "img",
                        "params": {"mirror": true, "rotation": 0}}})",
       Floats({31, 21, 11, 1, 71, 61, 51, 41}),
       Floats({30, 20, 10, 0, 70, 60, 50, 40, 32, 22, 12, 2, 72, 62, 52, 42}, 2)},
      // Mirrored in the 4 columns of the image (x becomes 3 - x) and renumbered 2, 1, 0.
      {R"({"operator": {"name": "TransformPoints", "inputs": "pts", "inputs": "img",
                        "params": {"rotation": 0, "indx": "2,1,0"}}})",
       Floats({-3, 5, -1, 0, 1, 8}), Floats({-2, 6, 0, 4, 2, 2, -2, 5, -7, 10, 3, 0}, 2)},
  };
  return cases;
}

// The elements of a value in row-major order, as one float row.
MatF Flat(const cv::Mat& value) {
  // Operators may return 8-bit or float values, so all are brought to float before they are
  // compared.
  MatF elements;
  value.convertTo(elements, CV_32F);
  // Reshaping across rows needs continuous memory, which the clone provides. A 2 x 4 image becomes
  // one row of 8 elements.
  return elements.clone().reshape(1, 1);
}

// Walks the table, evaluates each key in both ways and collects the operator names to prove that
// none was left out.
TEST(Operators, EveryOperatorEvaluatesAtOneFrameAndOverFrames) {
  const TimeSeries series = SmallSeries();
  // Frame 1 is skipped, so a result that ignored the selection or took neighbouring frames would
  // not match.
  const Indexes frames({0, 2}, 3);
  // A set, because Norm, GaussianFiltering and DisplacementPoint each have two cases and must
  // count once.
  SetS names;
  for (const OperatorCase& c : Cases()) {
    // Names the key in a failure message, since all cases share the same expectations.
    SCOPED_TRACE(c.key);
    const TSKey key = KeyFromJson(c.key);
    names.insert(testing::Json(c.key).get<std::string>("operator.name"));
    // Flattened because the value at one frame keeps its own shape, for instance 2 x 4 for a
    // mirrored image, while the table lists plain elements.
    EXPECT_TRUE(MatNear(Flat(series(key, 1)), c.at_frame_1));
    const MatF rows = series(key, frames);
    EXPECT_EQ(rows.type(), CV_32FC1);
    // The shape is compared here as well. FixedResize and FixedRescale return a single row for two
    // frames, because they shrink the stacked 2 x 8 matrix as if it were one image.
    EXPECT_TRUE(MatNear(rows, c.over_0_2));
  }
  // This count and the next belong together. A new operator in either table breaks the second
  // until both numbers are raised, and the first then holds only once a case for it is added.
  EXPECT_EQ(names.size(), 33u);
  EXPECT_EQ(GlobalAccessorRegistry().size() + GlobalAccessorWithParamsRegistry().size(), 33u);
}

}  // namespace
}  // namespace tavlix
