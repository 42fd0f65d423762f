#include "utils/opencv_serialization.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/nvp.hpp>

#include "utils/errors.h"
#include "utils/matrix_helpers.h"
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

// ---------------------------------------------------------------------------------------------
// The records of OpenCV's C matrix

// Bytes of the elements of a rows x cols matrix of `type`, as the C matrix records count them.
std::uintmax_t CvMatBytes(int rows, int cols, int type) {
  const std::uintmax_t element = static_cast<std::uintmax_t>(CV_MAT_CN(type)) * GetBitDepth(type);
  return static_cast<std::uintmax_t>(rows) * static_cast<std::uintmax_t>(cols) * element;
}

// Raises input_stream_error unless `bytes` more can be read: a damaged size must not allocate.
void CheckBytesLeft(const portable_binary_iarchive& ar, std::uintmax_t bytes) {
  if (bytes > ar.BytesLeft()) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
}

void SaveCvMatBody(portable_binary_oarchive& ar, const cv::Mat& m) {
  if (m.dims > 2 || !m.isContinuous()) {
    TAVLIX_THROW(RuntimeError,
                 "Currently do not support serialization of non-continuous matrices.");
  }
  int rows = m.rows;
  int cols = m.cols;
  int type = m.type();
  ar << boost::serialization::make_nvp("rows", rows);
  ar << boost::serialization::make_nvp("cols", cols);
  ar << boost::serialization::make_nvp("type", type);
  const std::uintmax_t bytes = CvMatBytes(rows, cols, type);
  if (bytes != 0) ar.save_binary(m.data, bytes);
}

// Reads rows, cols, type and the elements into a new matrix.
cv::Mat LoadCvMatBody(portable_binary_iarchive& ar) {
  int rows = 0;
  int cols = 0;
  int type = 0;
  ar >> boost::serialization::make_nvp("rows", rows);
  ar >> boost::serialization::make_nvp("cols", cols);
  ar >> boost::serialization::make_nvp("type", type);
  if (type < 0) TAVLIX_THROW(RuntimeError, "Invalid type.");
  type &= kTypeMask;
  if (rows <= 0 || cols <= 0) TAVLIX_THROW(RuntimeError, "Error reading matrix.");
  const std::uintmax_t bytes = CvMatBytes(rows, cols, type);
  CheckBytesLeft(ar, bytes);
  cv::Mat m(rows, cols, type);
  ar.load_binary(m.data, bytes);
  return m;
}

// Version 1 records wrote (cols - 1) x rows x row-size bytes past the elements.
void SkipVersionOneTail(portable_binary_iarchive& ar, const cv::Mat& m) {
  const std::uintmax_t row_bytes = CvMatBytes(1, m.cols, m.type());
  std::uintmax_t left = static_cast<std::uintmax_t>(m.cols - 1) * m.rows * row_bytes;
  CheckBytesLeft(ar, left);
  char buffer[4096];
  while (left > 0) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uintmax_t>(left, sizeof(buffer)));
    ar.load_binary(buffer, chunk);
    left -= chunk;
  }
}

// What a reading archive keeps of the C matrices it built for pointers: those not yet handed out,
// and those handed out, which it owns until it is destroyed.
struct CvMatsReadThroughPointers {
  std::set<const CvMat*> built;
  std::map<const CvMat*, std::unique_ptr<CvMat>> owned;
};

char cv_mats_read_through_pointers_id;

CvMatsReadThroughPointers& ReadThroughPointers(portable_binary_iarchive& ar) {
  return ar.get_helper<CvMatsReadThroughPointers>(&cv_mats_read_through_pointers_id);
}

}  // namespace

void SaveCvMatPtr(portable_binary_oarchive& ar, const cv::Mat& m) {
  bool is_null = m.empty();
  ar << boost::serialization::make_nvp("is_null", is_null);
  if (!is_null) SaveCvMatBody(ar, m);
}

void LoadCvMatPtr(portable_binary_iarchive& ar, cv::Mat& m) {
  bool is_null = true;
  ar >> boost::serialization::make_nvp("is_null", is_null);
  m = is_null ? cv::Mat() : LoadCvMatBody(ar);
}

void SaveCvMatObjectPointer(portable_binary_oarchive& ar, const CvMat& m, const char* name) {
  const CvMat* pointer = m.empty() ? nullptr : &m;
  ar << boost::serialization::make_nvp(name, pointer);
}

void LoadCvMatObjectPointer(portable_binary_iarchive& ar, cv::Mat& m, const char* name) {
  CvMat* pointer = nullptr;
  ar >> boost::serialization::make_nvp(name, pointer);
  if (pointer == nullptr) {
    m = cv::Mat();
    return;
  }
  // A pointer that the archive built now is the archive's to delete; one to an object read
  // before, or to an object inside another record, is not.
  CvMatsReadThroughPointers& read = ReadThroughPointers(ar);
  if (read.built.erase(pointer) != 0) read.owned.emplace(pointer, pointer);
  m = *pointer;
}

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

template <class Archive>
void serialize(Archive& ar, tavlix::CvMat& m, unsigned int version) {
  if constexpr (Archive::is_loading::value) {
    m = tavlix::LoadCvMatBody(ar);
    if (version == 1) tavlix::SkipVersionOneTail(ar, m);
  } else {
    tavlix::SaveCvMatBody(ar, m);
  }
}

template <class Archive>
void load_construct_data(Archive& ar, tavlix::CvMat* m, unsigned int /*version*/) {
  ::new (m) tavlix::CvMat();
  tavlix::ReadThroughPointers(ar).built.insert(m);
}

template void serialize(tavlix::portable_binary_oarchive&, cv::Mat&, unsigned int);
template void serialize(tavlix::portable_binary_iarchive&, cv::Mat&, unsigned int);
template void serialize(tavlix::portable_binary_oarchive&, cv::Mat_<float>&, unsigned int);
template void serialize(tavlix::portable_binary_iarchive&, cv::Mat_<float>&, unsigned int);
template void serialize(tavlix::portable_binary_oarchive&, tavlix::CvMat&, unsigned int);
template void serialize(tavlix::portable_binary_iarchive&, tavlix::CvMat&, unsigned int);
template void load_construct_data(tavlix::portable_binary_iarchive&, tavlix::CvMat*, unsigned int);

}  // namespace boost::serialization

BOOST_CLASS_EXPORT_IMPLEMENT(cv::Mat)
BOOST_CLASS_EXPORT_IMPLEMENT(cv::Mat_<float>)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::CvMat)
