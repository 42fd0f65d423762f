// Small stateless helpers on matrices, sorted position lists and string lists, shared by the data
// model, the mappers and the error messages.
#pragma once

#include <cstddef>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "utils/types.h"

namespace tavlix {

// The largest element of every row, as a rows x 1 column. A NaN in column 0 stays; a NaN elsewhere
// never replaces the kept value. Raises RuntimeError for a matrix without columns.
MatF MaxEveryRow(const MatF& m);

// The smallest element of every row; NaN as in MaxEveryRow.
MatF MinEveryRow(const MatF& m);

// The mean of every column (every channel of every column), as one row of m's type. Integer types
// are summed without saturation and the mean rounded to the nearest value (half to even) and
// saturated, as the matrix division by the row count does. Raises RuntimeError for an empty m.
cv::Mat MeanEveryCol(const cv::Mat& m);

// The point (first element, second element) of m. Raises RuntimeError when m holds fewer than two.
cv::Point2f MatF2Pointf(const MatF& m);

// The distinct values of m in increasing order (one NaN last, if any).
VecF UniqueMat(const MatF& m);

// For every percent p in 0..100, the element of rank trunc((n - 1) * p / 100) (in float, without
// interpolation) among the n elements of m converted to float and sorted. Raises RuntimeError for
// an empty m or a percent outside 0..100.
VecF PercentileValues(const cv::Mat& m, const VecF& percents);

// True when both are empty, or when they have the same size and every element compares equal
// (so a NaN anywhere makes them differ).
bool MatEquals(const MatF& a, const MatF& b);

// "32FC1" for CV_32F, "8UC3" for CV_8UC3; a user depth reads "User".
std::string Type2String(int type);

// "[rows x cols] type", e.g. "[2x3] 32FC1". When both limits are non-zero the elements follow after
// ":\n": rows separated by ";\n", the values of a row (every channel of every column) by ",". Past
// a limit only the first and last limit/2 rows (values) are written, with "..." between them.
std::string Mat2String(const cv::Mat& m, unsigned maxRows, unsigned maxCols);

// Scales src into a dst of `size`, keeping its aspect ratio, at the top-left corner: a wide image
// fills the width, a tall one the height. The rest is filled by `borderMode` (with `borderValue`
// for cv::BORDER_CONSTANT). Area interpolation when shrinking, bicubic otherwise.
void ResizeWithPadding(const cv::Mat& src, cv::Mat& dst, const cv::Size& size, int borderMode,
                       const cv::Scalar& borderValue);

// Bytes of one channel element of an OpenCV type code. Raises RuntimeError for a user depth.
int GetBitDepth(int type);

// |a - b| < tolerance, strictly: a tolerance of 0 is never close.
bool CloseEnough(int a, int b, int tolerance);

// Same length and every pair close.
bool CloseEnough(const VecI& a, const VecI& b, int tolerance);

// Keeps, in order, the elements of a (strictly increasing) that occur in b (strictly increasing).
// With a positive tolerance, an element counts as occurring when some element of b lies within the
// tolerance of it.
void Intersection(VecI& a, const VecI& b, int tolerance);

// The sorted union of two strictly increasing lists, each value once. With a positive tolerance a
// value within the tolerance of the last one kept is dropped.
VecI Union(const VecI& a, const VecI& b, int tolerance);

// The elements as a stream writes them, with `separator` between consecutive ones.
template <typename T>
std::string VecToString(const std::vector<T>& v, const std::string& separator) {
  std::ostringstream out;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out << separator;
    out << v[i];
  }
  return out.str();
}

// Position of the first element equal to value, -1 if none.
template <typename T>
int FindInVec(const typename std::vector<T>::value_type& value, const std::vector<T>& v) {
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == value) return static_cast<int>(i);
  }
  return -1;
}

// "[ 1 2 3 ]"; an empty list is "[ ]".
std::ostream& operator<<(std::ostream& out, const VecI& v);

}  // namespace tavlix
