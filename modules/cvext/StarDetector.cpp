#include "cvext/StarDetector.h"

#include <algorithm>
#include <cmath>

#include <opencv2/imgproc.hpp>

#include "cvext/KeypointMask.h"
#include "utils/errors.h"

namespace tavlix {
namespace {

// Half the diagonal extent of the diamond of a star of size s.
constexpr int DiamondRadius(int s) { return s + s / 2; }

// Pixels of a star, the overlap of square and diamond counted twice.
constexpr int StarArea(int s) {
  const int t = DiamondRadius(s);
  return (2 * s + 1) * (2 * s + 1) + t * t + (t + 1) * (t + 1);
}

// Star sums of one gray image in constant time per star. The square comes from the integral
// image; the diamond is summed row by row as differences of row prefix sums P(x, y) (the pixels
// of row y left of x), whose ends run along the two diagonals, so they are read from running sums
// of P along those diagonals. All sums are integers, exact in double.
class StarSums {
 public:
  explicit StarSums(const cv::Mat& gray) {
    cv::integral(gray, integral_, CV_64F);
    const int rows = gray.rows;
    const int cols = gray.cols;
    // Row 0 stands for y = -1 and holds zeros; column x holds P(x, y), x = 0 .. cols.
    rising_ = cv::Mat_<double>::zeros(rows + 1, cols + 1);
    falling_ = cv::Mat_<double>::zeros(rows + 1, cols + 1);
    for (int y = 0; y < rows; ++y) {
      const double* prefix = integral_.ptr<double>(y + 1);
      const double* prefix_above = integral_.ptr<double>(y);
      const double* rising_above = rising_.ptr<double>(y);
      const double* falling_above = falling_.ptr<double>(y);
      double* rising = rising_.ptr<double>(y + 1);
      double* falling = falling_.ptr<double>(y + 1);
      for (int x = 0; x <= cols; ++x) {
        const double p = prefix[x] - prefix_above[x];
        rising[x] = p + (x > 0 ? rising_above[x - 1] : 0.0);
        falling[x] = p + (x < cols ? falling_above[x + 1] : 0.0);
      }
    }
  }

  // V(s) at (x, y); the star must lie inside the image.
  double Star(int x, int y, int s) const {
    return Square(x, y, s) + Diamond(x, y, DiamondRadius(s));
  }

 private:
  double Square(int x, int y, int s) const {
    const auto& sum = integral_;
    return sum(y + s + 1, x + s + 1) - sum(y - s, x + s + 1) - sum(y + s + 1, x - s) +
           sum(y - s, x - s);
  }

  // Sum over |dx| + |dy| <= t: for each row, P(x + w + 1) - P(x - w) with w = t - |dy|.
  double Diamond(int x, int y, int t) const {
    const double right_ends =
        Rising(x + 1 + t, y) - Rising(x, y - t - 1) + Falling(x + 1, y + t) - Falling(x + 1 + t, y);
    const double left_ends =
        Falling(x - t, y) - Falling(x + 1, y - t - 1) + Rising(x, y + t) - Rising(x - t, y);
    return right_ends - left_ends;
  }

  // P(x, y) + P(x - 1, y - 1) + ... and P(x, y) + P(x + 1, y - 1) + ..., y >= -1.
  double Rising(int x, int y) const { return rising_(y + 1, x); }
  double Falling(int x, int y) const { return falling_(y + 1, x); }

  cv::Mat_<double> integral_;
  cv::Mat_<double> rising_;
  cv::Mat_<double> falling_;
};

cv::Mat Gray(const cv::Mat& image) {
  switch (image.type()) {
    case CV_8UC1:
      return image;
    case CV_8UC3: {
      cv::Mat gray;
      cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
      return gray;
    }
    case CV_8UC4: {
      cv::Mat gray;
      cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
      return gray;
    }
    default:
      TAVLIX_THROW(RuntimeError, "STAR needs an 8-bit gray, BGR or BGRA image, not ",
                   image.channels(), " channel(s) of depth ", image.depth());
  }
}

// True if no other pixel of the square of `radius` around `centre` reaches its response, from
// above for a maximum, from below for a minimum.
bool IsStrictExtremum(const cv::Mat& responses, cv::Point centre, int radius, bool maximum) {
  const float value = responses.at<float>(centre);
  for (int y = centre.y - radius; y <= centre.y + radius; ++y) {
    const auto* row = responses.ptr<float>(y);
    for (int x = centre.x - radius; x <= centre.x + radius; ++x) {
      if (x == centre.x && y == centre.y) continue;
      if (maximum ? row[x] >= value : row[x] <= value) return false;
    }
  }
  return true;
}

}  // namespace

StarDetector::StarDetector(const Settings& settings) : settings_(settings) {
  if (settings.largest_size < SCALES.front().first || settings.suppression_size < 1 ||
      settings.suppression_size % 2 == 0 || settings.response_threshold < 0.0f) {
    TAVLIX_THROW(RuntimeError, "STAR needs a largest size of at least ", SCALES.front().first,
                 ", an odd suppression size and a threshold of at least 0, not ",
                 settings.largest_size, ", ", settings.suppression_size, " and ",
                 settings.response_threshold);
  }
}

StarDetector::StarDetector() : StarDetector(Settings()) {}

cv::Ptr<StarDetector> StarDetector::create() { return cv::makePtr<StarDetector>(); }

cv::Ptr<StarDetector> StarDetector::create(const Settings& settings) {
  return cv::makePtr<StarDetector>(settings);
}

cv::String StarDetector::getDefaultName() const { return "Feature2D.STAR"; }

int StarDetector::Border(int largest_size) {
  int border = 0;
  for (const auto& scale : SCALES) {
    if (scale.first <= largest_size) border = DiamondRadius(scale.first);
  }
  return border;
}

void StarDetector::Responses(const cv::Mat& gray, cv::Mat& responses, cv::Mat& sizes,
                             int largest_size) {
  responses = cv::Mat::zeros(gray.size(), CV_32F);
  sizes = cv::Mat::zeros(gray.size(), CV_32S);
  const int border = Border(largest_size);
  if (border == 0 || gray.rows <= 2 * border || gray.cols <= 2 * border) return;

  size_t count = 0;
  std::array<float, SCALES.size()> inverse_inner{};
  std::array<float, SCALES.size()> inverse_ring{};
  for (const auto& [outer, inner] : SCALES) {
    if (outer > largest_size) break;
    inverse_inner[count] = 1.0f / static_cast<float>(StarArea(inner));
    inverse_ring[count] = 1.0f / static_cast<float>(StarArea(outer) - StarArea(inner));
    ++count;
  }

  const StarSums sums(gray);
  for (int y = border; y < gray.rows - border; ++y) {
    auto* response_row = responses.ptr<float>(y);
    auto* size_row = sizes.ptr<int>(y);
    for (int x = border; x < gray.cols - border; ++x) {
      float best = 0.0f;
      int best_size = 0;
      for (size_t k = 0; k < count; ++k) {
        const auto [outer, inner] = SCALES[k];
        const auto inner_sum = static_cast<float>(sums.Star(x, y, inner));
        const auto outer_sum = static_cast<float>(sums.Star(x, y, outer));
        const float response =
            inner_sum * inverse_inner[k] - (outer_sum - inner_sum) * inverse_ring[k];
        if (k == 0 || std::fabs(response) > std::fabs(best)) {
          best = response;
          best_size = outer;
        }
      }
      response_row[x] = best;
      size_row[x] = best_size;
    }
  }
}

bool StarDetector::PassesLineTest(const cv::Mat& responses, const cv::Mat& sizes,
                                  cv::Point centre) const {
  const int size = sizes.at<int>(centre);
  const int spacing = size / 4;
  const int radius = 4 * spacing;
  float a = 0.0f;
  float b = 0.0f;
  float c = 0.0f;
  int same_a = 0;
  int same_b = 0;
  int same_c = 0;
  const auto same = [&](int x, int y) { return sizes.at<int>(y, x) == size ? 1 : 0; };
  for (int y = centre.y - radius; y <= centre.y + radius; y += spacing) {
    const auto* row = responses.ptr<float>(y);
    const auto* above = responses.ptr<float>(y - 1);
    const auto* below = responses.ptr<float>(y + 1);
    for (int x = centre.x - radius; x <= centre.x + radius; x += spacing) {
      const float gx = row[x + 1] - row[x - 1];
      const float gy = below[x] - above[x];
      a += gx * gx;
      b += gy * gy;
      c += gx * gy;
      const int same_gx = same(x + 1, y) - same(x - 1, y);
      const int same_gy = same(x, y + 1) - same(x, y - 1);
      same_a += same_gx * same_gx;
      same_b += same_gy * same_gy;
      same_c += same_gx * same_gy;
    }
  }
  if ((a + b) * (a + b) >= settings_.line_threshold_projected * (a * b - c * c)) return false;
  return (same_a + same_b) * (same_a + same_b) <
         settings_.line_threshold_binarized * (same_a * same_b - same_c * same_c);
}

void StarDetector::detect(cv::InputArray image, std::vector<cv::KeyPoint>& keypoints,
                          cv::InputArray mask) {
  keypoints.clear();
  if (image.empty()) return;
  const cv::Mat gray = Gray(image.getMat());
  cv::Mat responses;
  cv::Mat sizes;
  Responses(gray, responses, sizes, settings_.largest_size);

  // On an image of a side of twice the border or less, the interior is empty.
  const int border = Border(settings_.largest_size);
  const cv::Rect interior(border, border, gray.cols - 2 * border, gray.rows - 2 * border);
  int smallest = 0;
  int largest = 0;
  for (const auto& scale : SCALES) {
    if (scale.first > settings_.largest_size) break;
    if (smallest == 0) smallest = scale.first;
    largest = scale.first;
  }
  const float threshold = settings_.response_threshold;
  const int tile_size = (settings_.suppression_size + 1) / 2;
  const auto keep = [&](cv::Point candidate, bool maximum, float response) {
    const int size = sizes.at<int>(candidate);
    if (size == smallest || size == largest) return;
    if (!IsStrictExtremum(responses, candidate, settings_.suppression_size / 2, maximum)) return;
    if (!PassesLineTest(responses, sizes, candidate)) return;
    keypoints.emplace_back(cv::Point2f(candidate), static_cast<float>(size), -1.0f, response);
  };
  for (int ty = interior.y; ty < interior.br().y; ty += tile_size) {
    for (int tx = interior.x; tx < interior.br().x; tx += tile_size) {
      const cv::Rect tile = cv::Rect(tx, ty, tile_size, tile_size) & interior;
      cv::Point maximum(tx, ty);
      cv::Point minimum(tx, ty);
      for (int y = tile.y; y < tile.br().y; ++y) {
        for (int x = tile.x; x < tile.br().x; ++x) {
          const float value = responses.at<float>(y, x);
          if (value > responses.at<float>(maximum)) maximum = cv::Point(x, y);
          if (value < responses.at<float>(minimum)) minimum = cv::Point(x, y);
        }
      }
      const float bright = std::max(responses.at<float>(maximum), threshold);
      if (responses.at<float>(maximum) > threshold) keep(maximum, true, bright);
      if (responses.at<float>(minimum) < -threshold) keep(minimum, false, bright);
    }
  }
  KeepKeypointsInMask(mask, gray.size(), keypoints);
}

}  // namespace tavlix
