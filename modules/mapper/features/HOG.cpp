/*
 * Computes HOG descriptors of image windows, placed around keypoints or at one fixed corner, and
 * lays them out as one feature row per position. The constructor fixes the window geometry and the
 * expected descriptor length; SetInput then chooses between a frame and a ready gradient/angle
 * pair and collects the keypoint keys. MergeInputs does the actual work: for each position it
 * reads the points once, has Corners turn them into window corners at each pyramid level, and runs
 * the descriptor there. SetInput must therefore come before MergeInputs, and it relies on the
 * fixed corner read by the constructor.
 */
#include "mapper/features/HOG.h"

#include <cmath>

#include <opencv2/imgproc.hpp>

#include "core/base/param_readers.h"
#include "core/series/Indexes.h"
#include "core/series/TimeSeries.h"
#include "utils/errors.h"

namespace tavlix {

HOG::HOG(const MapperParams& params)
    : window_width_(params.get<int>(PARAM_WIDTH_WINSIZE)),
      window_height_(params.get<int>(PARAM_HEIGHT_WINSIZE)) {
  const int cell_width = params.get<int>(PARAM_WIDTH_CELL);
  const int cell_height = params.get<int>(PARAM_HEIGHT_CELL);
  const cv::Size block = ReadBlockSize(params, cell_width, cell_height);
  const int block_width = block.width;
  const int block_height = block.height;
  const int stride_width = params.get<int>(PARAM_WIDTH_BLOCKSTRIDE);
  const int stride_height = params.get<int>(PARAM_HEIGHT_BLOCKSTRIDE);
  const int nb_bins = params.get<int>(PARAM_NB_BINS, NB_BINS);
  const int deriv_aperture = params.get<int>(PARAM_DERIV_APERATURE, DERIV_APERATURE);
  const double win_sigma = params.get<int>(PARAM_WIN_SIGMA, WIN_SIGMA);
  // Any type is taken: the library normalises by L2-Hys whatever it is told (its enumeration has
  // no other value, so the library is told L2-Hys). It is still read, so that a value that is no
  // integer fails as the other keys do.
  params.get<int>(PARAM_HISTOGRAM_NORM_TYPE, HISTOGRAM_NORM_TYPE);
  const double l2_hys_threshold = params.get<double>(PARAM_L2_HYS_THRESHOLD, L2_HYS_THRESHOLD);
  const bool gamma = params.get<bool>(PARAM_GAMMA_CORRECTION, GAMMA_CORRECTION);
  const int n_levels = params.get<int>(PARAM_N_LEVELS, N_LEVELS);
  pyramid_levels_ = params.get<int>(PARAM_PYR_LEVELS, PYR_LEVELS);
  fixed_top_left_ = ReadFixedTopLeft(params);

  // The sizes divide one another below and in the library.
  RequirePositive(PARAM_WIDTH_WINSIZE, window_width_);
  RequirePositive(PARAM_HEIGHT_WINSIZE, window_height_);
  RequirePositive(PARAM_WIDTH_CELL, cell_width);
  RequirePositive(PARAM_HEIGHT_CELL, cell_height);
  RequirePositive(PARAM_WIDTH_BLOCKSTRIDE, stride_width);
  RequirePositive(PARAM_HEIGHT_BLOCKSTRIDE, stride_height);
  RequirePositive(PARAM_NB_BINS, nb_bins);
  RequirePositive(PARAM_PYR_LEVELS, pyramid_levels_);
  // A block wider than the window gives a negative descriptor size.
  if (block_width > window_width_ || block_height > window_height_) {
    TAVLIX_THROW(ConfigurationError, "HOG block ", block_width, "x", block_height,
                 " does not fit in the window ", window_width_, "x", window_height_);
  }

  descriptor_ = GradientHOGDescriptor(cv::HOGDescriptor(
      cv::Size(window_width_, window_height_), cv::Size(block_width, block_height),
      cv::Size(stride_width, stride_height), cv::Size(cell_width, cell_height), nb_bins,
      deriv_aperture, win_sigma, cv::HOGDescriptor::L2Hys, l2_hys_threshold, gamma, n_levels));
  // Bins times cells per block times block positions in the window. A 64x64 window with 16x16
  // blocks, 8x8 cells, stride 8 and 9 bins gives 9 * 2 * 2 * 7 * 7 = 1764. MergeInputs sizes its
  // rows by this number and drops results of another length, so it must agree with what the
  // descriptor returns.
  descriptor_size_ = nb_bins * (block_width / cell_width) * (block_height / cell_height) *
                     ((window_width_ - block_width) / stride_width + 1) *
                     ((window_height_ - block_height) / stride_height + 1);

  RejectUnexpectedKeys(params,
                       {PARAM_WIDTH_WINSIZE,
                        PARAM_HEIGHT_WINSIZE,
                        PARAM_WIDTH_CELL,
                        PARAM_HEIGHT_CELL,
                        PARAM_WIDTH_BLOCK,
                        PARAM_HEIGHT_BLOCK,
                        PARAM_WIDTH_BLOCK_IN_CELLS,
                        PARAM_HEIGHT_BLOCK_IN_CELLS,
                        PARAM_WIDTH_BLOCKSTRIDE,
                        PARAM_HEIGHT_BLOCKSTRIDE,
                        PARAM_NB_BINS,
                        PARAM_DERIV_APERATURE,
                        PARAM_WIN_SIGMA,
                        PARAM_HISTOGRAM_NORM_TYPE,
                        PARAM_L2_HYS_THRESHOLD,
                        PARAM_GAMMA_CORRECTION,
                        PARAM_N_LEVELS,
                        PARAM_PYR_LEVELS,
                        PARAM_TOPLEFT_X,
                        PARAM_TOPLEFT_Y},
                       "HOG");
}

// The size in pixels is used only when both its keys can be read; otherwise both counts in cells
// are required. Counts of 2 and 2 with 8x8 cells give a 16x16 block. The cell sizes are not
// checked here but later in the constructor.
cv::Size HOG::ReadBlockSize(const MapperParams& params, int cell_width, int cell_height) {
  const auto given_width = params.get_optional<int>(PARAM_WIDTH_BLOCK);
  const auto given_height = params.get_optional<int>(PARAM_HEIGHT_BLOCK);
  if (given_width && given_height) {
    RequirePositive(PARAM_WIDTH_BLOCK, *given_width);
    RequirePositive(PARAM_HEIGHT_BLOCK, *given_height);
    return {*given_width, *given_height};
  }
  const int width_in_cells = params.get<int>(PARAM_WIDTH_BLOCK_IN_CELLS);
  const int height_in_cells = params.get<int>(PARAM_HEIGHT_BLOCK_IN_CELLS);
  RequirePositive(PARAM_WIDTH_BLOCK_IN_CELLS, width_in_cells);
  RequirePositive(PARAM_HEIGHT_BLOCK_IN_CELLS, height_in_cells);
  return {width_in_cells * cell_width, height_in_cells * cell_height};
}

// Tests presence and not value, so a corner at 0, 0 is a valid fixed point. An empty result
// selects keypoint mode in SetInput, Corners and MergeInputs.
std::optional<std::pair<int, int>> HOG::ReadFixedTopLeft(const MapperParams& params) {
  const auto x = params.get_optional<int>(PARAM_TOPLEFT_X);
  const auto y = params.get_optional<int>(PARAM_TOPLEFT_Y);
  if (x && !y) {
    TAVLIX_THROW(ConfigurationError,
                 "Both x and y coordinate needed in fixed-point mode. Only x provided.");
  }
  if (y && !x) {
    TAVLIX_THROW(ConfigurationError,
                 "Both x and y coordinate needed in fixed-point mode. Only y provided.");
  }
  if (!x) return std::nullopt;
  return std::make_pair(*x, *y);
}

// Zero is refused along with negative values because the cell and stride sizes serve as divisors.
void HOG::RequirePositive(const std::string& key, int value) {
  if (value <= 0) {
    TAVLIX_THROW(ConfigurationError, "HOG parameter ", key,
                 " must be positive. Value provided: ", value);
  }
}

std::shared_ptr<Mapper> HOG::CloneShared() { return std::make_shared<HOG>(*this); }

void HOG::SetInput(const PTree& io) {
  const PTree& input = io.get_child(KEY_INPUT);
  const auto frame = input.get_child_optional(INPUT_FRAME);
  const auto gradient = input.get_child_optional(INPUT_GRADIENT);
  const auto qangle = input.get_child_optional(INPUT_QANGLE);
  if (frame && !gradient && !qangle) {
    frame_key_ = TSKey(*frame);
    gradient_mode_ = false;
  } else if (!frame && gradient && qangle) {
    // MergeInputs shrinks the image for higher levels but not the angles, so a ready gradient pair
    // can serve level 0 only.
    if (pyramid_levels_ >= 2) {
      TAVLIX_THROW(NotImplementedError,
                   "I was lazy: ", "several definition with HOG gradients not supported");
    }
    gradient_key_ = TSKey(*gradient);
    angle_key_ = TSKey(*qangle);
    gradient_mode_ = true;
  } else {
    TAVLIX_THROW(RuntimeError, "Either frame or gradient/angle expected");
  }

  // Cleared first, so that a repeated call replaces the earlier keypoints instead of adding to
  // them.
  keypoint_keys_.clear();
  // The keypoint key may occur several times, so all children are visited; their order decides the
  // order of the points in the feature row.
  for (const auto& [key, child] : input) {
    if (key == INPUT_POINT) keypoint_keys_.emplace_back(child);
  }
  if (!fixed_top_left_ && keypoint_keys_.empty()) {
    TAVLIX_THROW(ConfigurationError, "No keypoint given for HOG");
  }
  if (fixed_top_left_ && !keypoint_keys_.empty()) {
    TAVLIX_THROW(ConfigurationError, "Input keypoint given for fixed-point HOG.");
  }
}

// MergeInputs has already computed the descriptors, so the rows pass through unchanged.
MatF HOG::ProcessSequence(const MatF& rows) const { return rows; }

// Flattens each keypoint value to x, y pairs and appends them key by key: 10, 20, 30, 40 becomes
// (10, 20) and (30, 40). An odd last value is ignored.
std::vector<cv::Point2f> HOG::Points(const TimeSeries& series, int position) const {
  std::vector<cv::Point2f> points;
  for (const TSKey& key : keypoint_keys_) {
    const cv::Mat value = series(key, position);
    MatF row;
    // Points stored as one-channel float are read in place; any other layout is converted.
    if (value.type() == CV_32FC1 && value.isContinuous()) {
      // Viewing the values as a single row works only when no gaps separate the stored rows, hence
      // the continuity test.
      row = value.reshape(1, 1);
    } else {
      value.convertTo(row, CV_32F);
      row = row.reshape(1, 1);
    }
    for (int p = 0; p < row.cols / 2; ++p) points.emplace_back(row(2 * p), row(2 * p + 1));
  }
  return points;
}

// Gives one corner per point, in the same order, or a single corner in fixed mode, where the
// points are ignored. At level 0 a 64x64 window around the point (100, 80) starts at (68, 48). A
// fixed x of 25 becomes 12 at level 1.
std::vector<cv::Point> HOG::Corners(const std::vector<cv::Point2f>& points, int level) const {
  const int scale = 1 << level;
  if (fixed_top_left_) {
    // Integer division, truncating toward zero.
    return {cv::Point(fixed_top_left_->first / scale, fixed_top_left_->second / scale)};
  }
  const cv::Point2f half(static_cast<float>(window_width_) * 0.5f,
                         static_cast<float>(window_height_) * 0.5f);
  const auto float_scale = static_cast<float>(scale);
  std::vector<cv::Point> corners;
  corners.reserve(points.size());
  for (const cv::Point2f& point : points) {
    // lrint rounds halfway cases to even, as the models were trained.
    corners.emplace_back(static_cast<int>(std::lrint((point.x - half.x) / float_scale)),
                         static_cast<int>(std::lrint((point.y - half.y) / float_scale)));
  }
  return corners;
}

MatF HOG::MergeInputs(const TimeSeries& series, const Indexes& indexes) const {
  // The first position sets the width for all rows: three keys holding one x, y pair each give 2 *
  // 1 * 3 / 2 = 3 points. The formula takes every key to hold as many values as the first.
  int points_per_level = 1;
  if (!fixed_top_left_) {
    const cv::Mat first = series(keypoint_keys_.front(), indexes[0]);
    points_per_level = static_cast<int>(first.total()) * first.channels() *
                       static_cast<int>(keypoint_keys_.size()) / 2;
  }
  const int level_width = points_per_level * descriptor_size_;
  // Starts from zeros because the loop below skips a level that has no corners or an unexpected
  // length.
  MatF rows = MatF::zeros(indexes.size(), pyramid_levels_ * level_width);
  // One buffer for every call of the descriptor, which empties it first.
  std::vector<float> values;
  for (int i = 0; i < indexes.size(); ++i) {
    const int position = indexes[i];
    const cv::Mat image = series(gradient_mode_ ? gradient_key_ : frame_key_, position);
    const cv::Mat qangle = gradient_mode_ ? series(angle_key_, position) : cv::Mat();
    const std::vector<cv::Point2f> points =
        fixed_top_left_ ? std::vector<cv::Point2f>() : Points(series, position);
    for (int level = 0; level < pyramid_levels_; ++level) {
      const std::vector<cv::Point> corners = Corners(points, level);
      // An empty list would make the library scan the whole image.
      if (corners.empty()) continue;
      // Each level is resized from the full image, not from the level before: 640x480 becomes
      // 160x120 at level 2. The assignment shares the pixels, but resize allocates a new buffer
      // for the smaller size, so the series' own image is not overwritten.
      cv::Mat level_image = image;
      if (level > 0) {
        const int scale = 1 << level;
        cv::resize(image, level_image, cv::Size(image.cols / scale, image.rows / scale), 0, 0,
                   cv::INTER_LINEAR);
      }
      descriptor_.compute(level_image, values, cv::Size(1, 1), cv::Size(0, 0), corners, qangle);
      // Another number of points than the first frame's: the row stays zero.
      if (values.size() != static_cast<size_t>(level_width)) continue;
      // Levels lie side by side in the row: with 3 points of 1764 values, level 1 starts at column
      // 5292. The length test above keeps a copy from spilling into the next level.
      std::copy(values.begin(), values.end(), rows.ptr<float>(i) + level * level_width);
    }
  }
  return rows;
}

}  // namespace tavlix
