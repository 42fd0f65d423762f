/*
 * Reduces, compares, prints and resizes matrices, and matches or merges sorted position lists. The
 * column mean and the text dump first flatten a matrix with reshape(1), so that each channel of a
 * column becomes a column of its own. Row maximum and minimum share one scan and differ just in
 * the comparison they pass to it. Mat2String with zero limits also supplies the size and type
 * quoted in several of the errors raised here.
 */
#include "utils/matrix_helpers.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

#include <opencv2/imgproc.hpp>

#include "utils/errors.h"

namespace tavlix {
namespace {

template <typename Better>
MatF ExtremeEveryRow(const MatF& m, Better better) {
  if (m.cols < 1) {
    TAVLIX_THROW(RuntimeError, "Row extremes of a matrix without columns: ", Mat2String(m, 0, 0));
  }
  // col(0) is a view into m; without the clone the loop below would overwrite the caller's first
  // column.
  MatF result = m.col(0).clone();
  for (int c = 1; c < m.cols; ++c) {
    for (int r = 0; r < m.rows; ++r) {
      const float e = m(r, c);
      float& kept = result(r, 0);
      if (better(e, kept)) kept = e;
    }
  }
  return result;
}

// Column sums are kept in Sum (float for float matrices, so that they round as element-wise float
// additions do; double otherwise, which holds any integer sum exactly). The mean is then the sum
// times the reciprocal of the row count in Scale, the precision in which the matrix division by a
// scalar scales each depth, rounded and saturated to T.
template <typename T, typename Sum, typename Scale>
cv::Mat MeanEveryColOf(const cv::Mat& m) {
  // A 2x3 matrix of three channels becomes 2x9 here, and the reshape at the end folds the 1x9
  // result back to 1x3 with three channels.
  const cv::Mat flat = m.reshape(1);
  std::vector<Sum> sums(flat.cols, Sum(0));
  for (int r = 0; r < flat.rows; ++r) {
    const T* row = flat.ptr<T>(r);
    for (int c = 0; c < flat.cols; ++c) sums[c] += static_cast<Sum>(row[c]);
  }
  // Needs at least one row, which MeanEveryCol checks first. For 8-bit values 2 and 3 the sum 5
  // times 0.5 is 2.5, stored as 2.
  const Scale scale = static_cast<Scale>(1.0 / flat.rows);
  cv::Mat result(1, flat.cols, flat.type());
  T* out = result.ptr<T>(0);
  for (int c = 0; c < flat.cols; ++c) {
    out[c] = cv::saturate_cast<T>(static_cast<Scale>(sums[c]) * scale);
  }
  return result.reshape(m.channels());
}

// The 8-bit depths are cast to int because a stream would write them as characters.
void WriteValue(std::ostream& out, const cv::Mat& flat, int r, int c) {
  switch (flat.depth()) {
    case CV_8U:
      out << static_cast<int>(flat.at<std::uint8_t>(r, c));
      break;
    case CV_8S:
      out << static_cast<int>(flat.at<std::int8_t>(r, c));
      break;
    case CV_16U:
      out << flat.at<std::uint16_t>(r, c);
      break;
    case CV_16S:
      out << flat.at<std::int16_t>(r, c);
      break;
    case CV_32S:
      out << flat.at<std::int32_t>(r, c);
      break;
    case CV_32F:
      out << flat.at<float>(r, c);
      break;
    case CV_64F:
      out << flat.at<double>(r, c);
      break;
    default:
      out << "?";
  }
}

// Calls write(i) for the positions 0..count-1 that a limit lets through and write(-1) where the
// left-out middle goes.
template <typename Write>
void ForShown(int count, unsigned limit, Write write) {
  if (count <= 0) return;
  if (static_cast<unsigned>(count) <= limit) {
    for (int i = 0; i < count; ++i) write(i);
    return;
  }
  // With count 10 and limit 5, half is 2 and the calls are 0, 1, -1, 8, 9. A limit of 1 gives half
  // 0, so just the -1 call remains.
  const int half = static_cast<int>(limit / 2);
  for (int i = 0; i < half; ++i) write(i);
  write(-1);
  for (int i = count - half; i < count; ++i) write(i);
}

}  // namespace

MatF MaxEveryRow(const MatF& m) {
  // The comparison is false when either side is NaN, which gives the NaN rule of the header; on a
  // tie the kept value stays.
  return ExtremeEveryRow(m, [](float e, float kept) { return kept < e; });
}

MatF MinEveryRow(const MatF& m) {
  return ExtremeEveryRow(m, [](float e, float kept) { return kept > e; });
}

cv::Mat MeanEveryCol(const cv::Mat& m) {
  if (m.dims > 2 || m.rows < 1 || m.cols < 1) {
    TAVLIX_THROW(RuntimeError, "Column mean of an empty matrix: ", Mat2String(m, 0, 0));
  }
  switch (m.depth()) {
    case CV_8U:
      return MeanEveryColOf<std::uint8_t, double, float>(m);
    case CV_8S:
      return MeanEveryColOf<std::int8_t, double, float>(m);
    case CV_16U:
      return MeanEveryColOf<std::uint16_t, double, float>(m);
    case CV_16S:
      return MeanEveryColOf<std::int16_t, double, float>(m);
    case CV_32S:
      return MeanEveryColOf<std::int32_t, double, double>(m);
    case CV_32F:
      return MeanEveryColOf<float, float, float>(m);
    case CV_64F:
      return MeanEveryColOf<double, double, double>(m);
    default:
      TAVLIX_THROW(RuntimeError,
                   "Column mean of an unsupported matrix type: ", Type2String(m.type()));
  }
}

cv::Point2f MatF2Pointf(const MatF& m) {
  if (m.total() < 2) {
    TAVLIX_THROW(RuntimeError, "A point needs two values, received ", Mat2String(m, 0, 0));
  }
  // The two values are read as neighbours in memory. In a column cut from a wider matrix the
  // second lies a whole row further on, so such a view is packed by cloning first.
  const MatF flat = m.isContinuous() ? m : MatF(m.clone());
  const float* data = flat[0];
  return {data[0], data[1]};
}

VecF UniqueMat(const MatF& m) {
  VecF values;
  values.reserve(m.total());
  for (int r = 0; r < m.rows; ++r) values.insert(values.end(), m[r], m[r] + m.cols);
  // NaNs must leave before the sort, whose ordering they would break, and std::unique would not
  // merge them because NaN never equals itself.
  const auto nan_begin =
      std::partition(values.begin(), values.end(), [](float v) { return !std::isnan(v); });
  const bool has_nan = nan_begin != values.end();
  values.erase(nan_begin, values.end());
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  if (has_nan) values.push_back(NAN);
  return values;
}

VecF PercentileValues(const cv::Mat& m, const VecF& percents) {
  if (m.empty()) TAVLIX_THROW(RuntimeError, "Percentiles of an empty matrix");
  cv::Mat as_float;
  m.convertTo(as_float, CV_32F);  // a new continuous matrix
  const float* data = as_float.ptr<float>(0);
  VecF sorted(data, data + as_float.total() * as_float.channels());
  std::sort(sorted.begin(), sorted.end());
  const float last = static_cast<float>(sorted.size() - 1);
  VecF result;
  result.reserve(percents.size());
  for (const float p : percents) {
    // Written as a negated range test so that a NaN percent is rejected too.
    if (!(p >= 0.0f && p <= 100.0f)) {
      TAVLIX_THROW(RuntimeError, "Percentile must lie in [0,100]. Value provided: ", p);
    }
    // For five elements last is 4: 50 percent gives rank 2, the median, and 90 percent gives 3.6,
    // cut to rank 3. 100 percent gives the last element.
    result.push_back(sorted[static_cast<unsigned>(last * p / 100.0f)]);
  }
  return result;
}

bool MatEquals(const MatF& a, const MatF& b) {
  // Empty matrices match whatever their shapes, so 0x3 equals 0x0. The size test must come before
  // cv::compare, which raises on differing sizes.
  if (a.empty() && b.empty()) return true;
  if (a.dims != b.dims || a.size != b.size) return false;
  cv::Mat differ;
  cv::compare(a, b, differ, cv::CMP_NE);
  return cv::countNonZero(differ.reshape(1, 1)) == 0;
}

std::string Type2String(int type) {
  static const char* const kDepths[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F", "User"};
  // The low three bits hold the depth and the bits above them the channel count less one: CV_8UC3
  // is 16, so depth 0 and 16 >> 3 = 2 give "8UC3".
  std::string name = kDepths[type & 7];
  name += 'C';
  name += static_cast<char>('1' + (type >> 3));
  return name;
}

std::string Mat2String(const cv::Mat& m, unsigned maxRows, unsigned maxCols) {
  std::ostringstream out;
  out << "[" << m.rows << "x" << m.cols << "] " << Type2String(m.type());
  if (maxRows == 0 || maxCols == 0) return out.str();
  out << ":\n";
  // Beyond two dimensions rows and cols are both -1, so no element can be addressed by them.
  if (m.dims > 2 || m.empty()) return out.str();
  const cv::Mat flat = m.reshape(1);
  bool first_row = true;
  ForShown(flat.rows, maxRows, [&](int r) {
    if (!first_row) out << ";\n";
    first_row = false;
    if (r < 0) {
      out << "...";
      return;
    }
    bool first_value = true;
    ForShown(flat.cols, maxCols, [&](int c) {
      if (!first_value) out << ",";
      first_value = false;
      if (c < 0) {
        out << "...";
      } else {
        WriteValue(out, flat, r, c);
      }
    });
  });
  return out.str();
}

void ResizeWithPadding(const cv::Mat& src, cv::Mat& dst, const cv::Size& size, int borderMode,
                       const cv::Scalar& borderValue) {
  if (src.empty()) TAVLIX_THROW(RuntimeError, "Cannot resize an empty image");
  const float f = static_cast<float>(src.cols) / static_cast<float>(src.rows);
  const auto width = static_cast<float>(size.width);
  const auto height = static_cast<float>(size.height);
  // Three corner pixels of the source fix the affine map; positions are pixel indices, hence the -
  // 1 throughout. A source 200 wide and 100 high going into 100x100 has f = 2: its bottom-left
  // corner lands at y = 49 and its top-right at x = 99, leaving the lower 50 rows to the border
  // mode.
  const cv::Point2f from[] = {{0.0f, 0.0f},
                              {0.0f, static_cast<float>(src.rows - 1)},
                              {static_cast<float>(src.cols - 1), 0.0f}};
  cv::Point2f to[3] = {{0.0f, 0.0f}, {}, {}};
  if (f >= 1.0f) {
    to[1] = {0.0f, width / f - 1.0f};
    to[2] = {width - 1.0f, 0.0f};
  } else {
    to[1] = {0.0f, height - 1.0f};
    to[2] = {f * height - 1.0f, 0.0f};
  }
  const cv::Mat transform = cv::getAffineTransform(from, to);
  const bool shrinking = src.total() > static_cast<std::size_t>(size.area());
  cv::warpAffine(src, dst, transform, size, shrinking ? cv::INTER_AREA : cv::INTER_CUBIC,
                 borderMode, borderValue);
}

int GetBitDepth(int type) {
  // Masks off the channel bits, so CV_8UC3 gives 1 just as CV_8U does.
  switch (type & 7) {
    case CV_8U:
    case CV_8S:
      return 1;
    case CV_16U:
    case CV_16S:
      return 2;
    case CV_32S:
    case CV_32F:
      return 4;
    case CV_64F:
      return 8;
    default:
      TAVLIX_THROW(RuntimeError, "Unable to determine bit dpeth. Unrecognized CvMat type");
  }
}

bool CloseEnough(int a, int b, int tolerance) {
  // Widened before subtracting, since the difference of two ints can overflow an int. With
  // tolerance 2 the differences -1, 0 and 1 are close.
  const long long difference = static_cast<long long>(a) - b;
  return difference < tolerance && -static_cast<long long>(tolerance) < difference;
}

bool CloseEnough(const VecI& a, const VecI& b, int tolerance) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!CloseEnough(a[i], b[i], tolerance)) return false;
  }
  return true;
}

void Intersection(VecI& a, const VecI& b, int tolerance) {
  const long long t = tolerance;
  std::size_t j = 0;
  std::size_t kept = 0;
  // Both lists increase, so j never has to move back and one pass is enough. Writing into a while
  // reading it works because kept never passes the element being read. With a = {1, 5, 9}, b = {4,
  // 9} and tolerance 1, 1 finds no partner, 5 matches 4 and 9 matches 9, leaving {5, 9}.
  for (const int value : a) {
    while (j < b.size() && b[j] < value - t) ++j;
    if (j < b.size() && b[j] <= value + t) a[kept++] = value;
  }
  a.resize(kept);
}

VecI Union(const VecI& a, const VecI& b, int tolerance) {
  // A negative tolerance counts as 0; otherwise a value present in both lists would be kept twice.
  const long long t = std::max(tolerance, 0);
  VecI result;
  result.reserve(a.size() + b.size());
  auto keep = [&](int value) {
    // The distance is taken from the last value kept, not the last one seen: {1, 3} and {2} with
    // tolerance 1 drop 2 but keep 3, which is 2 away from 1.
    if (result.empty() || static_cast<long long>(value) - result.back() > t) {
      result.push_back(value);
    }
  };
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() || j < b.size()) {
    // Testing j first keeps b[j] from being read past the end; if b is used up, the loop condition
    // guarantees that a still has an element.
    if (j == b.size() || (i < a.size() && a[i] <= b[j])) {
      keep(a[i++]);
    } else {
      keep(b[j++]);
    }
  }
  return result;
}

std::ostream& operator<<(std::ostream& out, const VecI& v) {
  out << "[ ";
  for (const int value : v) out << value << " ";
  return out << "]";
}

}  // namespace tavlix
