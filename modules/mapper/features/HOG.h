// Histogram-of-oriented-gradients features of a face image: the descriptor of a fixed-size window
// placed around every landmark point of the "point" inputs (or one window at a fixed top-left
// corner), at each level of a pyramid that halves the image, all written as one float row.
//
//   {"type": "HOG",
//    "params": {"w_winsize": 32, "h_winsize": 32, "w_cell": 8, "h_cell": 8,
//               "w_block_in_cells": 2, "h_block_in_cells": 2, "w_overlap": 8, "h_overlap": 8,
//               "nb_bins": 9, "pyr_levels": 2},
//    "io": {"input": {"frame": "face_image", "point": "landmarks"}, "output": "hog"}}
//
// The image input is "frame" (8-bit gray or BGR), or "gradient" and "qangle" as HOGGradient writes
// them (one pyramid level only). Each "point" input is a row x0, y0, x1, y1, ... in pixels;
// "topleft_x" and "topleft_y" select one window at that corner instead, and then no "point" input
// is allowed.
//
// Row layout: [level][point][descriptor], points in the order of the "point" inputs and within
// each row, descriptors in the library's order. At level j the image is shrunk by 2^j and the
// window keeps its size: its corner is lrint((point - window / 2) / 2^j), so it is not centred on
// the point there (trained models depend on this). A window that does not lie inside its level's
// image keeps zero floats; a frame whose points number other than the first frame's gets a zero
// row.
//
// Block size: "w_block" and "h_block" when both are given, else the in-cells counts times the
// cell size. "w_overlap" and "h_overlap" are the block strides. Missing required keys, or required
// keys that are not integers, raise the property tree's own errors; a size, stride, bin count or
// level count that is not positive raises ConfigurationError. Any "histnormtype" is taken,
// and the descriptor is L2-Hys normalised whatever its value, as the library computes it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/RowSampleMapper.h"
#include "core/keys/TSKey.h"
#include "cvext/GradientHOGDescriptor.h"
#include "utils/types.h"

namespace tavlix {

class HOG : public RowSampleMapper {
 public:
  inline static const std::string PARAM_WIDTH_WINSIZE = "w_winsize";
  inline static const std::string PARAM_HEIGHT_WINSIZE = "h_winsize";
  inline static const std::string PARAM_WIDTH_CELL = "w_cell";
  inline static const std::string PARAM_HEIGHT_CELL = "h_cell";
  inline static const std::string PARAM_WIDTH_BLOCK = "w_block";
  inline static const std::string PARAM_HEIGHT_BLOCK = "h_block";
  inline static const std::string PARAM_WIDTH_BLOCK_IN_CELLS = "w_block_in_cells";
  inline static const std::string PARAM_HEIGHT_BLOCK_IN_CELLS = "h_block_in_cells";
  inline static const std::string PARAM_WIDTH_BLOCKSTRIDE = "w_overlap";
  inline static const std::string PARAM_HEIGHT_BLOCKSTRIDE = "h_overlap";
  inline static const std::string PARAM_NB_BINS = "nb_bins";
  inline static const std::string PARAM_DERIV_APERATURE = "derivaperature";
  inline static const std::string PARAM_WIN_SIGMA = "winsigma";
  inline static const std::string PARAM_HISTOGRAM_NORM_TYPE = "histnormtype";
  inline static const std::string PARAM_L2_HYS_THRESHOLD = "l2hysthreshold";
  inline static const std::string PARAM_GAMMA_CORRECTION = "do_gammacorrection";
  inline static const std::string PARAM_N_LEVELS = "nlevels";
  inline static const std::string PARAM_PYR_LEVELS = "pyr_levels";
  inline static const std::string PARAM_TOPLEFT_X = "topleft_x";
  inline static const std::string PARAM_TOPLEFT_Y = "topleft_y";

  inline static const std::string INPUT_FRAME = "frame";
  inline static const std::string INPUT_POINT = "point";
  inline static const std::string INPUT_GRADIENT = "gradient";
  inline static const std::string INPUT_QANGLE = "qangle";

  static constexpr int NB_BINS = 9;
  static constexpr int DERIV_APERATURE = 1;
  // Negative: the library's default, (block width + block height) / 8.
  static constexpr int WIN_SIGMA = -1;
  // L2-Hys, the only normalisation the library has.
  static constexpr int HISTOGRAM_NORM_TYPE = 0;
  static constexpr double L2_HYS_THRESHOLD = 0.2;
  static constexpr bool GAMMA_CORRECTION = true;
  // Kept in the descriptor for multi-scale detection, which this mapper does not do.
  static constexpr int N_LEVELS = 64;
  static constexpr int PYR_LEVELS = 1;

  explicit HOG(const MapperParams& params);
  ~HOG() override = default;
  HOG(const HOG&) = default;
  HOG& operator=(const HOG&) = default;

  std::shared_ptr<Mapper> CloneShared() override;
  // "input" holds "frame" alone or "gradient" and "qangle" alone (else RuntimeError "Either frame
  // or gradient/angle expected"), and the "point" keys in order.
  void SetInput(const PTree& io) override;
  MatF ProcessSequence(const MatF& rows) const override;
  MatF MergeInputs(const TimeSeries& series, const Indexes& indexes) const override;

  int descriptor_size() const { return descriptor_size_; }
  const GradientHOGDescriptor& descriptor() const { return descriptor_; }

 private:
  // Throws ConfigurationError unless `value` of `key` is positive.
  static void RequirePositive(const std::string& key, int value);
  // The block in pixels: "w_block" and "h_block" when both are given, else the block in cells
  // times the cell.
  static cv::Size ReadBlockSize(const MapperParams& params, int cell_width, int cell_height);
  // "topleft_x" and "topleft_y", both or neither (else ConfigurationError).
  static std::optional<std::pair<int, int>> ReadFixedTopLeft(const MapperParams& params);
  // The points of every "point" input at `position`, in row order.
  std::vector<cv::Point2f> Points(const TimeSeries& series, int position) const;
  // The window corners at `level` for `points`, or the fixed corner.
  std::vector<cv::Point> Corners(const std::vector<cv::Point2f>& points, int level) const;

  std::optional<std::pair<int, int>> fixed_top_left_;
  int window_width_;
  int window_height_;
  GradientHOGDescriptor descriptor_;
  int pyramid_levels_;
  int descriptor_size_;
  std::vector<TSKey> keypoint_keys_;
  TSKey frame_key_;
  TSKey gradient_key_;
  TSKey angle_key_;
  bool gradient_mode_ = false;
};

}  // namespace tavlix
