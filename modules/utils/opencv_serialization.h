// Archive records of OpenCV's matrices.
//
//   cv::Mat          key "cv::Mat", version 1, tracked: "rows", "cols", "type" (the flags masked
//                    with 0xFFF: depth and channels), then rows x cols x element-size bytes in
//                    memory order; none for an empty matrix (a default one is 0 0 0).
//   cv::Mat_<float>  key "cv::Mat_<float>", version 0, tracked: its base "cv::Mat".
//   CvMat            key "CvMat", version 2, tracked: "rows", "cols", "type", then the element
//                    bytes row after row (channels x GetBitDepth bytes an element). A version 1
//                    record carries (cols - 1) x rows x row-size further bytes, which are skipped.
//                    Models save it only through pointers (SaveCvMatObjectPointer).
//   matrix pointer   no class information and no object id: "is_null" (bool), and for a matrix
//                    "rows", "cols", "type" and the element bytes as in the CvMat record.
//
// Only continuous two-dimensional matrices are saved (a row of a larger matrix is continuous, a
// block of it is not). Loading checks the dimensions against the bytes left before it allocates
// (in the portable binary archive, which knows them); a cv::Mat_<float> accepts only float records
// (or empty ones). A CvMat record or matrix pointer record must hold at least one row and one
// column. Errors are RuntimeErrors, except that a record cut short raises boost's
// input_stream_error.
//
// The records are instantiated for the archives of utils/archive_kinds.h. In text and XML the
// element bytes are one "item" each, and the base of a cv::Mat_<float> is the element "cv_Mat"
// (XML names hold no colons).
//
// Only files that read or write archives include this header.
#pragma once

#include <vector>

#include <boost/serialization/export.hpp>
#include <boost/serialization/tracking.hpp>
#include <boost/serialization/version.hpp>
#include <opencv2/core.hpp>

#include "utils/CvMat.h"

namespace tavlix {

class portable_binary_iarchive;

// The matrix pointer record of `m`; an empty matrix is the null record.
template <class Archive>
void SaveCvMatPtr(Archive& ar, const cv::Mat& m);
// Reads a matrix pointer record into `m` (empty for the null record). A negative type raises
// "Invalid type.", a matrix without rows or columns "Error reading matrix.".
template <class Archive>
void LoadCvMatPtr(Archive& ar, cv::Mat& m);

// A pointer to the CvMat object record of `m` under `name`, the null pointer for an empty matrix.
// The archive identifies the object by its address: `m` must outlive the archive, and each
// matrix is its own object (a temporary written twice would become a reference to the first).
template <class Archive>
void SaveCvMatObjectPointer(Archive& ar, const CvMat& m, const char* name);
// Reads such a pointer into `m` (empty for null). The objects read stay with the archive, so that
// a later reference to one of them reads the same matrix. A negative type raises "Invalid type.",
// anything else that is not a matrix with data "Error reading matrix.".
template <class Archive>
void LoadCvMatObjectPointer(Archive& ar, cv::Mat& m, const char* name);

}  // namespace tavlix

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, cv::Mat& m, unsigned int version);
template <class Archive>
void serialize(Archive& ar, cv::Mat_<float>& m, unsigned int version);
template <class Archive>
void serialize(Archive& ar, tavlix::CvMat& m, unsigned int version);
// A CvMat read through a pointer is built here; the archive learns which objects it built.
template <class Archive>
void load_construct_data(Archive& ar, tavlix::CvMat* m, unsigned int version);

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

BOOST_CLASS_VERSION(tavlix::CvMat, 2)
BOOST_CLASS_TRACKING(tavlix::CvMat, boost::serialization::track_always)
BOOST_CLASS_EXPORT_KEY2(tavlix::CvMat, "CvMat")
