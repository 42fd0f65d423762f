/*
 * Flips an image about its vertical axis and rewrites the x of each point set with the same rule.
 * SetInput must run before SetOutput, which compares its number of point names with the stored
 * input keys. ApplyOneElement then pairs inputs and outputs by their index.
 */
#include "mapper/geometry/MirrorLR.h"

#include <set>

#include <opencv2/core.hpp>

#include "core/series/TimeSeries.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/ptree_utils.h"

namespace tavlix {

MirrorLR::MirrorLR(const MapperParams& params) { RejectUnexpectedKeys(params, {}, "MirrorLR"); }

std::shared_ptr<Mapper> MirrorLR::CloneShared() { return std::make_shared<MirrorLR>(*this); }

void MirrorLR::SetInput(const PTree& io) {
  const auto input = io.get_child_optional(KEY_INPUT);
  const auto image = input ? input->get_child_optional(INPUT_GRAY_IMAGE) : boost::none;
  if (!image) TAVLIX_THROW(ConfigurationError, "Missing input: ", KEY_INPUT, ".", INPUT_GRAY_IMAGE);
  image_key_ = TSKey(*image);
  // Cleared so that a repeated call replaces the keys; their order in the configuration becomes
  // the index that pairs them with outputs.
  point_keys_.clear();
  for (const auto& [key, child] : *input) {
    if (key == INPUT_POINTS) {
      point_keys_.emplace_back(child);
    } else if (key != INPUT_GRAY_IMAGE) {
      TAVLIX_THROW(ConfigurationError, "Unrecognized input key: ", key);
    }
  }
}

void MirrorLR::SetOutput(const PTree& io) {
  const PTree& output = io.get_child(KEY_OUTPUT);
  image_out_ = output.get<std::string>(OUTPUT_GRAY_IMAGE);
  point_outs_ = StringsFromIdenticalKey(output, OUTPUT_POINTS);
  // Two point sets under one name would overwrite each other in the output map.
  if (std::set<std::string>(point_outs_.begin(), point_outs_.end()).size() != point_outs_.size()) {
    TAVLIX_THROW(ConfigurationError,
                 "Non-unique outputs provided: ", VecToString(point_outs_, ","));
  }
  if (point_outs_.size() != point_keys_.size()) {
    TAVLIX_THROW(ConfigurationError,
                 "Mis-matched number of coordinate inputs/ouputs: ", point_keys_.size(),
                 " inputs, ", point_outs_.size(), " outputs.");
  }
}

bool MirrorLR::ApplyOneElement(const TimeSeries& series, int position, MapKeyMat& out) {
  const cv::Mat image = series(image_key_, position);
  cv::Mat mirrored;
  cv::flip(image, mirrored, 1);
  out[image_out_] = mirrored;
  const auto width = static_cast<float>(image.cols);
  for (std::size_t i = 0; i < point_keys_.size(); ++i) {
    const cv::Mat points = series(point_keys_[i], position);
    MatF copy;
    points.convertTo(copy, CV_32F);  // a new matrix: the stored sample stays as it is
    // The reshape shares its data with "copy", so the edits through "pairs" appear there while
    // "copy" keeps the input's shape: 1 x 68 is seen here as 34 x 2.
    MatF pairs = copy.reshape(1, static_cast<int>(copy.total() / 2));
    // With 640 columns x = 0 becomes 639 and x = 639 becomes 0; y stays untouched.
    for (int r = 0; r < pairs.rows; ++r) pairs(r, 0) = (-pairs(r, 0) + width) - 1;
    out[point_outs_[i]] = copy;
  }
  return true;
}

}  // namespace tavlix
