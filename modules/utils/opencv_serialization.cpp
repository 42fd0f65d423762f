#include "utils/opencv_serialization.h"

#include <cstdint>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/nvp.hpp>

#include "utils/errors.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

constexpr int kTypeMask = 0xFFF;

void SaveMat(portable_binary_oarchive& ar, const cv::Mat& m) {
  if (m.dims > 2) {
    TAVLIX_THROW(RuntimeError,
                 "Currently do not support serialization of matrices of more than two dimensions.");
  }
  if (!m.empty() && !m.isContinuous()) {
    TAVLIX_THROW(RuntimeError,
                 "Currently do not support serialization of non-continuous matrices.");
  }
  int rows = m.rows;
  int cols = m.cols;
  int type = m.flags & kTypeMask;
  ar << boost::serialization::make_nvp("rows", rows);
  ar << boost::serialization::make_nvp("cols", cols);
  ar << boost::serialization::make_nvp("type", type);
  if (!m.empty()) ar.save_binary(m.data, m.total() * m.elemSize());
}

void LoadMat(portable_binary_iarchive& ar, cv::Mat& m) {
  int rows = 0;
  int cols = 0;
  int type = 0;
  ar >> boost::serialization::make_nvp("rows", rows);
  ar >> boost::serialization::make_nvp("cols", cols);
  ar >> boost::serialization::make_nvp("type", type);
  if (type < 0 || rows < 0 || cols < 0) TAVLIX_THROW(RuntimeError, "Invalid matrix object.");
  // The size comes from the file: it must fit in what is left of it before anything is allocated.
  const std::uintmax_t elements = static_cast<std::uintmax_t>(rows) * cols;
  const std::uintmax_t element_size = CV_ELEM_SIZE(type & kTypeMask);
  if (elements != 0 && elements > ar.BytesLeft() / element_size) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
  m.create(rows, cols, type);
  if (elements == 0) return;
  if (!m.isContinuous()) {
    TAVLIX_THROW(RuntimeError,
                 "Currently do not support serialization of non-continuous matrices.");
  }
  ar.load_binary(m.data, elements * element_size);
}

}  // namespace
}  // namespace tavlix

namespace boost::serialization {

template <class Archive>
void serialize(Archive& ar, cv::Mat& m, unsigned int /*version*/) {
  if constexpr (Archive::is_loading::value) {
    tavlix::LoadMat(ar, m);
  } else {
    tavlix::SaveMat(ar, m);
  }
}

template <class Archive>
void serialize(Archive& ar, cv::Mat_<float>& m, unsigned int /*version*/) {
  ar& boost::serialization::make_nvp("cv::Mat", boost::serialization::base_object<cv::Mat>(m));
  if constexpr (Archive::is_loading::value) {
    // cv::Mat_<float> reports its static type; the loaded header says what the record held.
    const cv::Mat& loaded = m;
    if (loaded.type() != CV_32FC1) {
      const int type = loaded.type();
      if (!loaded.empty()) {
        m = cv::Mat_<float>();
        TAVLIX_THROW(tavlix::RuntimeError, "Invalid float matrix object of type ", type, ".");
      }
      m = cv::Mat_<float>(loaded.rows, loaded.cols);
    }
  }
}

void load(tavlix::portable_binary_iarchive& ar, std::vector<cv::Mat>& v, unsigned int /*version*/) {
  tavlix::LoadVectorGrowing(ar, v);
}

template void serialize(tavlix::portable_binary_oarchive&, cv::Mat&, unsigned int);
template void serialize(tavlix::portable_binary_iarchive&, cv::Mat&, unsigned int);
template void serialize(tavlix::portable_binary_oarchive&, cv::Mat_<float>&, unsigned int);
template void serialize(tavlix::portable_binary_iarchive&, cv::Mat_<float>&, unsigned int);

}  // namespace boost::serialization

BOOST_CLASS_EXPORT_IMPLEMENT(cv::Mat)
BOOST_CLASS_EXPORT_IMPLEMENT(cv::Mat_<float>)
