/*
 * Checks the matrix and list helpers on small inputs whose results can be worked out by hand, with
 * attention to NaN, empty input, rounding and views that are not continuous. Rows builds float
 * matrices from nested lists, and Values flattens a result into floats so that one comparison
 * serves several element types. Input that has no answer, such as a percentile of an empty matrix,
 * is expected to raise RuntimeError.
 */
#include "utils/matrix_helpers.h"

#include <cmath>
#include <sstream>

#include <gtest/gtest.h>

#include "utils/errors.h"

namespace tavlix {
namespace {

// The width comes from the first row, so the list needs at least one row and the rows must be
// equally long.
MatF Rows(std::initializer_list<std::initializer_list<float>> rows) {
  MatF m(static_cast<int>(rows.size()), static_cast<int>(rows.begin()->size()));
  int r = 0;
  for (const auto& row : rows) {
    int c = 0;
    for (const float v : row) m(r, c++) = v;
    ++r;
  }
  return m;
}

// The reshape to one row needs continuous data. Converting to MatF turns bytes and shorts into
// floats, so integer results can be compared with a VecF.
VecF Values(const cv::Mat& m) { return VecF(MatF(m.reshape(1, 1))); }

TEST(RowExtremes, KeepTheLargestAndSmallestOfEveryRow) {
  const MatF m = Rows({{1, 5, 3}, {7, 2, 9}});
  EXPECT_EQ(Values(MaxEveryRow(m)), (VecF{5, 9}));
  EXPECT_EQ(Values(MinEveryRow(m)), (VecF{1, 2}));
  EXPECT_EQ(MaxEveryRow(m).size(), cv::Size(1, 2));
}

TEST(RowExtremes, ANanIsKeptOnlyFromTheFirstColumn) {
  const MatF m = Rows({{NAN, 5, 3}, {1, NAN, 9}});
  const MatF max = MaxEveryRow(m);
  const MatF min = MinEveryRow(m);
  // A scan that starts from column 0 and replaces on comparison behaves this way: 5 > NaN is
  // false, so the NaN stays, and in the second row NaN > 1 is false, so it is passed over.
  EXPECT_TRUE(std::isnan(max(0, 0)));
  EXPECT_TRUE(std::isnan(min(0, 0)));
  EXPECT_EQ(max(1, 0), 9);
  EXPECT_EQ(min(1, 0), 1);
  // Two rows without columns leave no first value to start from.
  EXPECT_THROW(MaxEveryRow(MatF(2, 0)), RuntimeError);
}

TEST(MeanEveryCol, AveragesEveryColumnInTheMatrixType) {
  const cv::Mat mean = MeanEveryCol(Rows({{1, 2}, {3, 6}}));
  EXPECT_EQ(mean.type(), CV_32F);
  EXPECT_EQ(Values(mean), (VecF{2, 4}));

  // Integer sums do not saturate; means round half to even, as the scalar division does.
  const cv::Mat bytes = (cv::Mat_<uchar>(4, 3) << 200, 1, 0, 200, 2, 0, 250, 0, 255, 250, 0, 0);
  // The first column sums to 900, far beyond a byte, and must still give 900 / 4 = 225. Summing in
  // the matrix's own type would stop at 255.
  const cv::Mat byte_mean = MeanEveryCol(bytes);
  EXPECT_EQ(byte_mean.type(), CV_8U);
  EXPECT_EQ(Values(byte_mean), (VecF{225, 1, 64}));  // 3 / 4 = 0.75, 255 / 4 = 63.75

  const cv::Mat halves = (cv::Mat_<short>(2, 3) << 1, 3, -1, 0, 0, -2);
  // The first column tells the rounding rules apart: 0.5 goes to the even 0, where rounding away
  // from zero would give 1.
  EXPECT_EQ(Values(MeanEveryCol(halves)), (VecF{0, 2, -2}));  // 0.5, 1.5, -1.5

  const cv::Mat pairs = (cv::Mat_<cv::Vec2i>(2, 1) << cv::Vec2i(1, 10), cv::Vec2i(3, 20));
  const cv::Mat pair_mean = MeanEveryCol(pairs);
  EXPECT_EQ(pair_mean.type(), CV_32SC2);
  // Channels are averaged separately: (1 + 3) / 2 = 2 and (10 + 20) / 2 = 15.
  EXPECT_EQ(pair_mean.at<cv::Vec2i>(0, 0), cv::Vec2i(2, 15));

  EXPECT_THROW(MeanEveryCol(cv::Mat()), RuntimeError);
}

TEST(MatF2Pointf, ReadsTheFirstTwoValues) {
  EXPECT_EQ(MatF2Pointf(Rows({{1.5f, -2, 7}})), cv::Point2f(1.5f, -2));
  // In a view of column 0 the next float in memory is the 9 of column 1, so the second value has
  // to be reached through the row step.
  const MatF column = Rows({{1, 9}, {2, 9}});
  EXPECT_EQ(MatF2Pointf(column.col(0)), cv::Point2f(1, 2));  // not continuous
  EXPECT_THROW(MatF2Pointf(Rows({{1}})), RuntimeError);
}

TEST(UniqueMat, ListsDistinctValuesInIncreasingOrder) {
  EXPECT_EQ(UniqueMat(Rows({{3, 1, 3, 2}})), (VecF{1, 2, 3}));
  EXPECT_TRUE(UniqueMat(MatF()).empty());
  // NaNs differ from each other under ==, yet they collapse into one entry, placed after the
  // numbers.
  const VecF with_nan = UniqueMat(Rows({{NAN, 2, NAN, 1}}));
  ASSERT_EQ(with_nan.size(), 3u);
  EXPECT_TRUE(std::isnan(with_nan[2]));
}

TEST(PercentileValues, TakesTheTruncatedRankWithoutInterpolation) {
  const MatF m = Rows({{4, 1, 5}, {3, 2, 9}});
  // The view holds 4, 1, 3, 2, and the 5 and 9 beside it must stay out. The rank is p / 100 * (n -
  // 1), cut to an integer: 60 gives 1.8, so index 1 of 1, 2, 3, 4, which is 2.
  EXPECT_EQ(PercentileValues(m.colRange(0, 2), {0, 50, 60, 100}), (VecF{1, 2, 2, 4}));
  const cv::Mat ints = (cv::Mat_<int>(1, 5) << 5, 4, 3, 2, 1);
  EXPECT_EQ(PercentileValues(ints, {0, 50, 60, 100}), (VecF{1, 3, 3, 5}));
  EXPECT_THROW(PercentileValues(MatF(), {50}), RuntimeError);
  EXPECT_THROW(PercentileValues(m, {101}), RuntimeError);
  EXPECT_THROW(PercentileValues(m, {-1}), RuntimeError);
}

TEST(MatEquals, ComparesSizeThenEveryElement) {
  const MatF a = Rows({{1, 2}, {3, 4}});
  EXPECT_TRUE(MatEquals(a, a.clone()));
  // Two matrices without elements are equal even if their column counts differ.
  EXPECT_TRUE(MatEquals(MatF(), MatF(0, 3)));
  EXPECT_FALSE(MatEquals(a, MatF()));
  EXPECT_FALSE(MatEquals(a, a.reshape(1, 1)));
  EXPECT_FALSE(MatEquals(a, Rows({{1, 2}, {3, 5}})));
  const MatF nan = Rows({{NAN}});
  // Comparing a matrix with itself must still look at the elements; a shortcut on shared data
  // would return true here.
  EXPECT_FALSE(MatEquals(nan, nan));
}

TEST(TypeNames, NameDepthAndChannels) {
  const std::pair<int, const char*> cases[] = {{CV_32FC1, "32FC1"}, {CV_8UC3, "8UC3"},
                                               {CV_32FC3, "32FC3"}, {CV_64FC4, "64FC4"},
                                               {CV_16SC2, "16SC2"}, {7, "UserC1"}};
  for (auto [type, name] : cases) EXPECT_EQ(Type2String(type), name) << type;

  // The result counts bytes of one channel, so CV_16SC4 gives 2, not 8.
  const std::pair<int, int> depths[] = {{CV_8U, 1},  {CV_8SC3, 1},  {CV_16U, 2}, {CV_16SC4, 2},
                                        {CV_32S, 4}, {CV_32FC2, 4}, {CV_64F, 8}};
  for (auto [type, bytes] : depths) EXPECT_EQ(GetBitDepth(type), bytes) << type;
  try {
    GetBitDepth(7);
    FAIL() << "no exception";
  } catch (const RuntimeError& error) {
    EXPECT_EQ(std::string(error.what()).substr(0, 56),
              "Unable to determine bit dpeth. Unrecognized CvMat type\nS");
  }
}

TEST(Mat2String, WritesHeaderThenElidedElements) {
  const MatF m = Rows({{1, 2.5f, 3}, {4, 5, 6}});
  EXPECT_EQ(Mat2String(m, 0, 0), "[2x3] 32FC1");
  // The two limits cap rows and columns. When a limit is exceeded, half of it is shown from the
  // start and half from the end: 2 of 3 columns gives "1,...,3". A limit of 0 leaves just the
  // header.
  EXPECT_EQ(Mat2String(m, 2, 2), "[2x3] 32FC1:\n1,...,3;\n4,...,6");
  EXPECT_EQ(Mat2String(m, 10, 10), "[2x3] 32FC1:\n1,2.5,3;\n4,5,6");

  const cv::Mat tall = (cv::Mat_<uchar>(5, 1) << 10, 20, 30, 40, 250);
  // Bytes must print as numbers, not as characters.
  EXPECT_EQ(Mat2String(tall, 4, 1), "[5x1] 8UC1:\n10;\n20;\n...;\n40;\n250");
  const cv::Mat doubles = (cv::Mat_<double>(1, 2) << 1.0 / 3, -2e10);
  EXPECT_EQ(Mat2String(doubles, 1, 2), "[1x2] 64FC1:\n0.333333,-2e+10");
}

TEST(ResizeWithPadding, FillsTheLongSideAndPadsTheRest) {
  const cv::Mat wide(100, 200, CV_8U, cv::Scalar(200));
  cv::Mat dst;
  // The scale is min(64 / 200, 64 / 100) = 0.32, so the image becomes 64 x 32 and sits at the top,
  // with the padding below it.
  ResizeWithPadding(wide, dst, cv::Size(64, 64), cv::BORDER_CONSTANT, cv::Scalar(7));
  ASSERT_EQ(dst.size(), cv::Size(64, 64));
  EXPECT_EQ(cv::countNonZero(dst.rowRange(0, 32) != 200), 0);
  EXPECT_EQ(cv::countNonZero(dst.rowRange(32, 64) != 7), 0);

  const cv::Mat tall(40, 20, CV_8U, cv::Scalar(100));
  ResizeWithPadding(tall, dst, cv::Size(64, 64), cv::BORDER_CONSTANT, cv::Scalar(0));
  ASSERT_EQ(dst.size(), cv::Size(64, 64));
  // The image spans columns 0..31; bicubic weights blend the padding in next to its edges.
  EXPECT_EQ(cv::countNonZero(dst(cv::Range(2, 62), cv::Range(2, 30)) != 100), 0);
  // Column 32 touches the image edge, where blending may leave a nonzero value, so the check
  // starts at 33.
  EXPECT_EQ(cv::countNonZero(dst.colRange(33, 64)), 0);
  EXPECT_THROW(ResizeWithPadding(cv::Mat(), dst, cv::Size(4, 4), cv::BORDER_CONSTANT, 0),
               RuntimeError);
}

// Closeness means |a - b| < tolerance, so a tolerance of 0 rejects even equal numbers. Lists must
// have the same length and are compared position by position.
TEST(CloseEnough, IsAStrictBound) {
  EXPECT_FALSE(CloseEnough(3, 3, 0));
  EXPECT_TRUE(CloseEnough(3, 3, 1));
  EXPECT_TRUE(CloseEnough(3, 4, 2));
  EXPECT_FALSE(CloseEnough(3, 5, 2));
  EXPECT_FALSE(CloseEnough(5, 3, 2));
  EXPECT_TRUE(CloseEnough(VecI{1, 2}, VecI{2, 1}, 2));
  EXPECT_FALSE(CloseEnough(VecI{1, 2}, VecI{1, 2, 3}, 2));
  EXPECT_FALSE(CloseEnough(VecI{1, 2}, VecI{1, 9}, 2));
}

TEST(SortedSets, IntersectInPlaceAndUniteOnce) {
  VecI a{1, 3, 5, 7};
  // The first list is overwritten with the result. A tolerance of 0 still matches equal values
  // here, unlike in CloseEnough, so the tolerance cannot be passed on to that function unchanged.
  Intersection(a, {3, 4, 7}, 0);
  EXPECT_EQ(a, (VecI{3, 7}));
  VecI none{1, 2};
  Intersection(none, {5}, 0);
  EXPECT_TRUE(none.empty());

  EXPECT_EQ(Union({1, 4}, {2, 4, 6}, 0), (VecI{1, 2, 4, 6}));
  EXPECT_EQ(Union({0, 2}, {1, 3}, 0), (VecI{0, 1, 2, 3}));
  EXPECT_EQ(Union({5}, {}, 0), (VecI{5}));
  EXPECT_EQ(Union({1000000}, {0}, 0), (VecI{0, 1000000}));
}

TEST(SortedSets, ATolerancePairsNearbyPositions) {
  VecI a{1, 10, 20};
  // The bound is inclusive: 1 and 3 differ by exactly 2 and match. The kept values come from the
  // first list, not from the partner.
  Intersection(a, {3, 22}, 2);
  EXPECT_EQ(a, (VecI{1, 20}));
  // 2 lies within 1 of the 1 already present, so it is merged into it and the first list's value
  // stays.
  EXPECT_EQ(Union({1, 10}, {2, 20}, 1), (VecI{1, 10, 20}));
}

TEST(ListText, SeparatesElementsAndFindsThem) {
  EXPECT_EQ(VecToString(VecI{1, 3}, ","), "1,3");
  EXPECT_EQ(VecToString(VecI{5}, ","), "5");
  EXPECT_EQ(VecToString(VecI{}, ","), "");
  EXPECT_EQ(VecToString(VecS{"a b", "c"}, ", "), "a b, c");

  const VecS names{"x", "y", "x"};
  // "x" occurs twice; the lowest index is returned.
  EXPECT_EQ(FindInVec("x", names), 0);
  EXPECT_EQ(FindInVec(std::string("y"), names), 1);
  EXPECT_EQ(FindInVec("z", names), -1);
  EXPECT_EQ(FindInVec<int>(7, VecI{1, 7}), 1);

  std::ostringstream out;
  // A space follows the opening bracket and each element, so an empty list prints as "[ ]".
  out << VecI{1, 2} << "|" << VecI{};
  EXPECT_EQ(out.str(), "[ 1 2 ]|[ ]");
}

}  // namespace
}  // namespace tavlix
