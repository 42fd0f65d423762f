// The errors of the feature-key operators: each logged once, then thrown with its text.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/keys/ArithmeticAccessors.h"
#include "core/keys/TSKey.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "keys_support.h"

namespace tavlix {
namespace {

using testing::Accessor;
using testing::Floats;
using testing::KeyFromJson;
using testing::PlainAccessor;

// One row of the table of wrong input counts: the operator to build, how many inputs to give it
// and the error text it must raise.
struct CountCase {
  const char* name;
  const char* params;  // nullptr: the table without parameters
  int inputs;
  const char* message;
};

// The key `name` with `inputs` inputs, all the feature "a".
std::string KeyWithInputs(const CountCase& c) {
  // For {"Diff", nullptr, 1} this gives {"operator": {"name": "Diff", "inputs": "a"}}. The
  // parameters are left out entirely when null, since an empty "params" would send the lookup to
  // the other table.
  std::string key = R"({"operator": {"name": ")" + std::string(c.name) + '"';
  for (int i = 0; i < c.inputs; ++i) key += R"(, "inputs": "a")";
  if (c.params != nullptr) key += R"(, "params": )" + std::string(c.params);
  return key + "}}";
}

// The count has to be checked before the inputs are used. The ROI case shows the order: its box
// starts at row 9 and column 9, outside the one-row value of "a", yet the count message is the one
// expected.
TEST(OperatorErrors, AWrongNumberOfInputsIsRefusedFirst) {
  // The parameters must be valid in each row, because they are read when the key is parsed and a
  // bad one would throw before the inputs are counted. PiecewiseLinear therefore gets two
  // increasing points and SubsetPoint one point number.
  const CountCase cases[] = {
      {"Diff", nullptr, 1, "Wrong number of inputs for Diff accessor"},
      {"Multiply", nullptr, 3, "Wrong number of inputs for Multiply accessor"},
      {"MaxOp", nullptr, 0, "Wrong number of inputs for MaxOp accessor"},
      {"MinOp", nullptr, 0, "Wrong number of inputs for MinOp accessor"},
      {"MinOpWithThreshold", nullptr, 0, "Wrong number of inputs for MinOpWithThreshold accessor"},
      {"Concatenate", nullptr, 0, "Wrong number of inputs for Concatenate accessor"},
      {"BinaryLabel", nullptr, 0, "Wrong number of inputs for BinaryLabel accessor"},
      {"AllLabels", nullptr, 2, "Wrong number of inputs for AllLabels accessor"},
      {"Resize", nullptr, 1, "Wrong number of inputs for Resize accessor"},
      {"Negate", nullptr, 2, "Wrong number of inputs for Negate accessor"},
      {"ChangeRef", nullptr, 1, "Wrong number of inputs"},
      {"InvChangeRef", nullptr, 3, "Wrong number of inputs"},
      {"Abs", nullptr, 2, "Abs accessor expects one input"},
      {"MinMax", nullptr, 0, "MinMax accessor expects one input"},
      {"Norm", nullptr, 3, "Norm accessor expects either one or two inputs"},
      {"Normalize", nullptr, 2, "Normalize accessor expects a single input (2 provided)."},
      {"Add", R"({"scale": 1})", 1, "Wrong number of inputs for Add accessor"},
      {"ROI", R"({"top_": 9, "left_": 9, "width_": 9, "height_": 9})", 2,
       "Wrong number of inputs for ROI accessor"},
      {"FixedResize", R"({"width_": 1, "height_": 1})", 2,
       "Wrong number of inputs for FixedResize accessor"},
      {"FixedRescale", R"({"scale_x_": 1, "scale_y_": 1})", 0,
       "Wrong number of inputs for FixedRescale accessor"},
      {"ColRange", R"({"start_": 0, "end_": 1})", 2,
       "Wrong number of inputs for ColRange accessor"},
      {"TransformImage", R"({"mirror": false, "rotation": 0})", 2,
       "Wrong number of inputs for TransformImage accessor"},
      {"SubsetPoint", R"("0")", 2, "Wrong number of inputs for SubsetPoint accessor"},
      {"GaussianFiltering", R"({"sigma": 0})", 2,
       "Wrong number of inputs for GaussianFiltering accessor"},
      {"TransformPoints", R"({"rotation": 0})", 1,
       "Wrong number of inputs for TransformPoints accessor"},
      {"PiecewiseSigmoid",
       R"({"midpoint_": 0, "output_midpoint_": 0, "upper_decay_": 1, "lower_decay_": 1})", 2,
       "Wrong number of inputs for PiecewiseSigmoid accessor"},
      {"HeavisideStep", R"({})", 2, "Wrong number of inputs for HeavisideStep accessor"},
      {"PiecewiseLinear", R"({"x_": 0, "x_": 1, "y_": 0, "y_": 1})", 0,
       "Wrong number of inputs for PiecewiseLinear accessor"},
      {"DisplacementPoint", R"({"magnitude": 1, "angle": 9})", 2,
       "Wrong number of inputs for DisplacementPoint accessor"},
      {"Sigmoid", R"({"midpoint_": 0, "decay_": 1})", 2,
       "Wrong number of inputs for Sigmoid accessor"},
      {"ScalarAdd", R"({"value_": 1})", 2, "ScalarAdd expects 1 inputs. Number provided: 2"},
      {"ScalarMultiply", R"({"weight_": 1})", 0,
       "ScalarMultiply expects 1 inputs. Number provided: 0"},
      {"WeightedSum", R"({"weight1_": 1, "weight2_": 1})", 3,
       "WeightedSum expects 2 inputs. Number provided: 3"},
  };
  // Two frames of four values, so that an input at frame 1 is the row {5, 6, 7, 8}.
  TimeSeries series({0, 40});
  series.SetFeature("a", Floats({1, 2, 3, 4, 5, 6, 7, 8}, 2), Indexes());
  for (const CountCase& c : cases) {
    // Parsing stays outside the expectation: a wrong count must pass here and fail only in
    // Evaluate.
    const TSKey key = KeyFromJson(KeyWithInputs(c));
    EXPECT_LOGGED_ERROR(key.Evaluate(series, 1), RuntimeError, c.message);
  }
  // The identity function is called directly with an empty list, since a key that is a plain
  // feature name has no place to write a wrong count.
  EXPECT_LOGGED_ERROR(IdentityAccessor({}), RuntimeError,
                      "Wrong number of inputs for Identity accessor");
}

// The number of inputs is right in these calls, so the error comes from the shape or type of one
// of them.
TEST(OperatorErrors, InputsOfTheWrongShapeOrTypeAreRefused) {
  const MatF row3 = MatF::zeros(1, 3);
  const MatF rows3 = MatF::zeros(2, 3);
  const MatF points2 = MatF::zeros(2, 6);
  // Seven columns are a full parameter row with a box. Only the row count is wrong beside the two
  // rows of points2.
  const MatF params1 = MatF::zeros(1, 7);
  const MatUC image = MatUC::zeros(80, 100);
  // The explicit MatF evaluates the lazy expression that zeros returns, so the lambda hands back a
  // real matrix.
  const auto column = [](int rows) { return MatF(MatF::zeros(rows, 1)); };
  const auto gaussian = Accessor("GaussianFiltering", R"({"sigma": 1})");
  const auto transform = Accessor("TransformPoints", R"({"rotation": 0})");
  // The inputs are joined side by side, which needs equal row counts; here they are 1 and 2.
  EXPECT_LOGGED_ERROR(PlainAccessor("Concatenate")({row3, rows3}), RuntimeError,
                      "Inconsistent number of samples encountered.");
  EXPECT_LOGGED_ERROR(PlainAccessor("ChangeRef")({points2, params1}), RuntimeError,
                      "Wrong size for parameters");
  EXPECT_LOGGED_ERROR(PlainAccessor("InvChangeRef")({points2, params1}), RuntimeError,
                      "Wrong size for parameters");
  // Each resize factor is a single number, and the first one here has two.
  EXPECT_LOGGED_ERROR(gaussian({image, Floats({1, 1}), Floats({1})}), RuntimeError,
                      "Wrong size for parameters");
  // A parameter row has 3 values, or 7 when it also carries a box; 4 is neither.
  EXPECT_LOGGED_ERROR(PlainAccessor("Resize")({image, Floats({1, 1, 0, 0})}), RuntimeError,
                      "Wrong size for transformation parameters");
  // The scaled size must come out whole: 100 columns * 0.333 is about 33.3 and 80 rows * 0.333 is
  // about 26.64. The message lists the width first, with the digits of the float product.
  EXPECT_LOGGED_ERROR(PlainAccessor("Resize")({image, Floats({0.333, 0.333, 0})}), RuntimeError,
                      "These numbers should be integer: 33.2999992 26.6399994");
  // This function labels one sample per call, so a matrix of two rows is refused.
  EXPECT_LOGGED_ERROR(PlainAccessor("AllLabels")({rows3}), RuntimeError, "1 row sample expected");
  EXPECT_LOGGED_ERROR(PlainAccessor("BinaryLabel")({column(3), column(2)}), RuntimeError,
                      "all inputs dont have the same number of samples");
  // Both inputs have two rows, so the sample count passes and the three columns of the second are
  // what fails.
  EXPECT_LOGGED_ERROR(PlainAccessor("BinaryLabel")({column(2), rows3}), RuntimeError,
                      "all inputs should be 1 dimension");
  // The shape is right here and only the 64-bit element type is wrong.
  EXPECT_LOGGED_ERROR(PlainAccessor("BinaryLabel")({cv::Mat::zeros(2, 1, CV_64F)}), RuntimeError,
                      "wrong type of input, 32FC1 expected");
  // Both angles want exactly four values, a box or two points, and the row passed has six. That
  // holds for 13 too, although it moves a four-value row without resizing it.
  for (const char* angle : {"9", "13"}) {
    const auto displace =
        Accessor("DisplacementPoint", std::string(R"({"magnitude": 4, "angle": )") + angle + "}");
    EXPECT_LOGGED_ERROR(displace({points2.row(0)}), RuntimeError,
                        "bbox or 2 points expected in case of rescaling");
  }
  // The points of one call must lie in a single row; points2 has two.
  EXPECT_LOGGED_ERROR(transform({points2, image}), RuntimeError, "Wrong size for points input");
}

// These checks run in the factory, so the error is a ConfigurationError and appears before any
// input is given.
TEST(OperatorErrors, PiecewiseLinearChecksItsReferencePoints) {
  // Repeated names build the lists, so the first case has two x values and one y value. The order
  // is strict: the equal neighbours 2 and 2 are refused just like the falling 1, 0.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x_": 0, "x_": 1, "y_": 0})", "Inconsistent number of values provided: x_ = 2 y_ = 1"},
      {R"({"x_": 0, "y_": 0})", "PiecewiseLinear accessor requires at least 2 reference values."},
      {R"({"x_": 0, "x_": 2, "x_": 2, "y_": 0, "y_": 1, "y_": 2})",
       "PiecewiseLinear accessor requires monotonically increasing values"},
      {R"({"x_": 1, "x_": 0, "y_": 0, "y_": 1})",
       "PiecewiseLinear accessor requires monotonically increasing values"},
      // A reference value that is not a number orders with nothing.
      {R"({"x_": 0, "x_": "nan", "y_": 0, "y_": 1})",
       "PiecewiseLinear accessor requires monotonically increasing values"},
  };
  for (const auto& [params, message] : cases) {
    EXPECT_LOGGED_ERROR(Accessor("PiecewiseLinear", params), ConfigurationError, message);
  }
}

// Inputs that would have read outside a matrix or past a list.
TEST(OperatorErrors, NoOperatorReadsOutsideItsInputs) {
  // Three points in one row, so the valid point numbers are 0, 1 and 2.
  const MatF points = Floats({1, 2, 3, 4, 5, 6});
  const MatUC image = MatUC::zeros(4, 6);
  // The empty matrix comes second, so checking only the first input would not be enough.
  for (const char* name : {"MaxOp", "MinOp", "MinOpWithThreshold"}) {
    EXPECT_LOGGED_ERROR(PlainAccessor(name)({points, cv::Mat()}), RuntimeError,
                        std::string("Empty input for ") + name + " accessor");
  }
  // Three values are one point and a half, and pairing them up would read a y past the end of the
  // row.
  EXPECT_LOGGED_ERROR(PlainAccessor("MinMax")({Floats({1, 2, 3})}), RuntimeError,
                      "A point row holds x and y pairs, not 3 values");
  EXPECT_LOGGED_ERROR(Accessor("TransformPoints", R"({"rotation": 0})")({Floats({1, 2, 3}), image}),
                      RuntimeError, "A point row holds x and y pairs, not 3 values");
  // Point 3 would start at column 6, the first column past the end.
  EXPECT_LOGGED_ERROR(Accessor("SubsetPoint", R"("0,3")")({points}), RuntimeError,
                      "Point number 3 outside a row of 3 points");
  EXPECT_LOGGED_ERROR(Accessor("SubsetPoint", R"("-1")")({points}), RuntimeError,
                      "Point number -1 outside a row of 3 points");
  // A lone comma holds no number. This is found when the parameters are read, hence the
  // ConfigurationError, while a number too large for the row shows only once the row is known.
  EXPECT_LOGGED_ERROR(Accessor("SubsetPoint", R"(",")"), ConfigurationError,
                      "SubsetPoint accessor requires at least one point number");
  // The list renumbers the whole row, so it needs as many entries as there are points.
  EXPECT_LOGGED_ERROR(
      Accessor("TransformPoints", R"({"rotation": 0, "indx": "1,0"})")({points, image}),
      RuntimeError, "TransformPoints accessor expects one point number per point: 2 for 3 points");
  // The count is right here, so each number must be checked against the row as well.
  EXPECT_LOGGED_ERROR(
      Accessor("TransformPoints", R"({"rotation": 0, "indx": "2,1,3"})")({points, image}),
      RuntimeError, "Point number 3 outside a row of 3 points");
  // Offsets whose sum wraps around in 32 bits.
  EXPECT_LOGGED_ERROR(
      Accessor("ROI", R"({"top_": 0, "left_": 1, "width_": 4294967295, "height_": 1})")({image}),
      RuntimeError, "ROI outside the image: columns 1 to 4294967296 of 6, rows 0 to 1 of 4");
  // The width is positive but the box starts left of the image, so the lower bound needs its own
  // check.
  EXPECT_LOGGED_ERROR(
      Accessor("ROI", R"({"top_": 0, "left_": -2, "width_": 1, "height_": 1})")({image}),
      RuntimeError, "ROI outside the image: columns -2 to -1 of 6, rows 0 to 1 of 4");
  // The sixth value is the right edge of the box. It is checked before conversion, since turning a
  // float beyond the integer range into an int is undefined. The digits shown are those of the
  // float nearest to 1e20.
  EXPECT_LOGGED_ERROR(PlainAccessor("Resize")({image, Floats({1, 1, 0, 0, 0, 1e20f, 1})}),
                      RuntimeError, "Value out of the integer range: 1.0000000200408773e+20");
}

}  // namespace
}  // namespace tavlix
