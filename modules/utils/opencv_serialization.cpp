#include "utils/opencv_serialization.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <set>

#include <boost/archive/archive_exception.hpp>
#include <boost/serialization/base_object.hpp>
#include <boost/serialization/nvp.hpp>

#include "utils/archive_kinds.h"
#include "utils/errors.h"
#include "utils/matrix_helpers.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

constexpr int kTypeMask = 0xFFF;

template <class Archive>
void SaveMat(Archive& ar, const cv::Mat& m) {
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
  if (!m.empty()) SaveElementBytes(ar, m.data, m.total() * m.elemSize());
}

template <class Archive>
void LoadMat(Archive& ar, cv::Mat& m) {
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
  if (elements != 0 && elements > BytesLeft(ar) / element_size) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
  m.create(rows, cols, type);
  if (elements == 0) return;
  if (!m.isContinuous()) {
    TAVLIX_THROW(RuntimeError,
                 "Currently do not support serialization of non-continuous matrices.");
  }
  LoadElementBytes(ar, m.data, elements * element_size);
}

// ---------------------------------------------------------------------------------------------
// The records of OpenCV's C matrix

// Bytes of the elements of a rows x cols matrix of `type`, as the C matrix records count them.
std::uintmax_t CvMatBytes(int rows, int cols, int type) {
  const std::uintmax_t element = static_cast<std::uintmax_t>(CV_MAT_CN(type)) * GetBitDepth(type);
  return static_cast<std::uintmax_t>(rows) * static_cast<std::uintmax_t>(cols) * element;
}

// Raises input_stream_error unless `bytes` more can be read: a damaged size must not allocate.
template <class Archive>
void CheckBytesLeft(const Archive& ar, std::uintmax_t bytes) {
  if (bytes > BytesLeft(ar)) {
    throw boost::archive::archive_exception(boost::archive::archive_exception::input_stream_error);
  }
}

template <class Archive>
void SaveCvMatBody(Archive& ar, const cv::Mat& m) {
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
  if (bytes != 0) SaveElementBytes(ar, m.data, bytes);
}

// Reads rows, cols, type and the elements into a new matrix.
template <class Archive>
cv::Mat LoadCvMatBody(Archive& ar) {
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
  LoadElementBytes(ar, m.data, bytes);
  return m;
}

// Version 1 records wrote (cols - 1) x rows x row-size bytes past the elements.
template <class Archive>
void SkipVersionOneTail(Archive& ar, const cv::Mat& m) {
  const std::uintmax_t row_bytes = CvMatBytes(1, m.cols, m.type());
  std::uintmax_t left = static_cast<std::uintmax_t>(m.cols - 1) * m.rows * row_bytes;
  CheckBytesLeft(ar, left);
  unsigned char buffer[4096];
  while (left > 0) {
    const std::size_t chunk =
        static_cast<std::size_t>(std::min<std::uintmax_t>(left, sizeof(buffer)));
    LoadElementBytes(ar, buffer, chunk);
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

template <class Archive>
CvMatsReadThroughPointers& ReadThroughPointers(Archive& ar) {
  return ar.template get_helper<CvMatsReadThroughPointers>(&cv_mats_read_through_pointers_id);
}

}  // namespace

template <class Archive>
void SaveCvMatPtr(Archive& ar, const cv::Mat& m) {
  bool is_null = m.empty();
  ar << boost::serialization::make_nvp("is_null", is_null);
  if (!is_null) SaveCvMatBody(ar, m);
}

template <class Archive>
void LoadCvMatPtr(Archive& ar, cv::Mat& m) {
  bool is_null = true;
  ar >> boost::serialization::make_nvp("is_null", is_null);
  m = is_null ? cv::Mat() : LoadCvMatBody(ar);
}

template <class Archive>
void SaveCvMatObjectPointer(Archive& ar, const CvMat& m, const char* name) {
  const CvMat* pointer = m.empty() ? nullptr : &m;
  ar << boost::serialization::make_nvp(name, pointer);
}

template <class Archive>
void LoadCvMatObjectPointer(Archive& ar, cv::Mat& m, const char* name) {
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

// The macros' argument is an archive type, which takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVLIX_INSTANTIATE_SAVING(Archive)              \
  template void SaveCvMatPtr(Archive&, const cv::Mat&); \
  template void SaveCvMatObjectPointer(Archive&, const CvMat&, const char*);
#define TAVLIX_INSTANTIATE_LOADING(Archive)       \
  template void LoadCvMatPtr(Archive&, cv::Mat&); \
  template void LoadCvMatObjectPointer(Archive&, cv::Mat&, const char*);
TAVLIX_FOR_EACH_OARCHIVE(TAVLIX_INSTANTIATE_SAVING)
TAVLIX_FOR_EACH_IARCHIVE(TAVLIX_INSTANTIATE_LOADING)
#undef TAVLIX_INSTANTIATE_SAVING
#undef TAVLIX_INSTANTIATE_LOADING
// NOLINTEND(bugprone-macro-parentheses)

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
  ar& boost::serialization::make_nvp("cv_Mat", boost::serialization::base_object<cv::Mat>(m));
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

// The macros' argument is an archive type, which takes no parentheses.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define TAVLIX_INSTANTIATE_MATRIX_RECORDS(Archive)                   \
  template void serialize(Archive&, cv::Mat&, unsigned int);         \
  template void serialize(Archive&, cv::Mat_<float>&, unsigned int); \
  template void serialize(Archive&, tavlix::CvMat&, unsigned int);
#define TAVLIX_INSTANTIATE_CVMAT_CONSTRUCTION(Archive) \
  template void load_construct_data(Archive&, tavlix::CvMat*, unsigned int);
TAVLIX_FOR_EACH_ARCHIVE(TAVLIX_INSTANTIATE_MATRIX_RECORDS)
TAVLIX_FOR_EACH_IARCHIVE(TAVLIX_INSTANTIATE_CVMAT_CONSTRUCTION)
#undef TAVLIX_INSTANTIATE_MATRIX_RECORDS
#undef TAVLIX_INSTANTIATE_CVMAT_CONSTRUCTION
// NOLINTEND(bugprone-macro-parentheses)

}  // namespace boost::serialization

BOOST_CLASS_EXPORT_IMPLEMENT(cv::Mat)
BOOST_CLASS_EXPORT_IMPLEMENT(cv::Mat_<float>)
BOOST_CLASS_EXPORT_IMPLEMENT(tavlix::CvMat)
