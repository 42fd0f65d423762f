// Archive records of OpenCV's matrices.
//
//   cv::Mat          key "cv::Mat", version 1, tracked: "rows", "cols", "type" (the flags masked
//                    with 0xFFF: depth and channels), then rows x cols x element-size bytes in
//                    memory order; none for an empty matrix (a default one is 0 0 0).
//   cv::Mat_<float>  key "cv::Mat_<float>", version 0, tracked: its base "cv::Mat".
//
// Only continuous two-dimensional matrices are saved (a row of a larger matrix is continuous, a
// block of it is not). Loading checks the dimensions against the bytes left before it allocates;
// a cv::Mat_<float> accepts only float records (or empty ones). Errors are RuntimeErrors, except
// that a record cut short raises boost's input_stream_error.
//
// Only files that read or write archives include this header.
#pragma once

#include <vector>

#include <boost/serialization/export.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <opencv2/core.hpp>

namespace tavlix {
class portable_binary_iarchive;
}  // namespace tavlix

namespace boost::serialization {

// Instantiated for the portable binary archives.
template <class Archive>
void serialize(Archive& ar, cv::Mat& m, unsigned int version);
template <class Archive>
void serialize(Archive& ar, cv::Mat_<float>& m, unsigned int version);

// A vector of matrices is read element by element, so that a damaged count cannot allocate
// headers for more matrices than the file holds. Same bytes as boost's vector record.
void load(tavlix::portable_binary_iarchive& ar, std::vector<cv::Mat>& v, unsigned int version);

}  // namespace boost::serialization

BOOST_CLASS_VERSION(cv::Mat, 1)
BOOST_CLASS_TRACKING(cv::Mat, boost::serialization::track_always)
BOOST_CLASS_EXPORT_KEY2(cv::Mat, "cv::Mat")

BOOST_CLASS_VERSION(cv::Mat_<float>, 0)
BOOST_CLASS_TRACKING(cv::Mat_<float>, boost::serialization::track_always)
BOOST_CLASS_EXPORT_KEY2(cv::Mat_<float>, "cv::Mat_<float>")
