// The records of OpenCV's C matrix (utils/opencv_serialization.h): the matrix pointer record and
// the "CvMat" object record that model files hold.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/archive/archive_exception.hpp>
#include <opencv2/core.hpp>

#include "support/archive_bytes.h"
#include "support/expect_error.h"
#include "support/same_matrix.h"
#include "utils/CvMat.h"
#include "utils/opencv_serialization.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

using testing::FromHex;
using testing::kArchiveHeaderHex;
using testing::kArchiveHeaderSize;
using testing::SameMatrix;
using testing::ToHex;

// Decoding and encoding again brings hand-spaced hex into the same form that BodyHexOf returns, so
// the two compare as plain strings.
std::string Hex(std::string_view hex) { return ToHex(FromHex(hex)); }

// Runs `write` on a new archive and returns what it wrote after the header, as hex. The archive is
// destroyed at the end of the inner block, before the stream's text is taken.
template <class Write>
std::string BodyHexOf(Write write) {
  std::ostringstream os;
  {
    portable_binary_oarchive ar(os);
    write(ar);
  }
  return ToHex(os.str().substr(kArchiveHeaderSize));
}

// The counterpart of BodyHexOf: it puts the header back in front of a body, so tests can feed
// hand-made records to the loader.
template <class Read>
void ReadBody(const std::string& body_hex, Read read) {
  std::istringstream is(FromHex(std::string(kArchiveHeaderHex) + " " + body_hex));
  portable_binary_iarchive ar(is);
  read(ar);
}

const cv::Mat kFloats = (cv::Mat_<float>(2, 3) << 1, 2, 3, 4, 5, 6);
// An integer is a byte count followed by that many value bytes, so 2 is "01 02", and zero is a
// lone "00". The elements follow as raw little-endian floats: 1 is "00 00 80 3F".
constexpr char kFloatsBody[] =
    "01 02 01 03 01 05 "  // rows 2, cols 3, type 5 (CV_32FC1)
    "00 00 80 3F 00 00 00 40 00 00 40 40 00 00 80 40 00 00 A0 40 00 00 C0 40";

TEST(CvMatRecord, PointerRecordIsANullFlagThenTheMatrix) {
  EXPECT_EQ(BodyHexOf([](auto& ar) { SaveCvMatPtr(ar, cv::Mat()); }), Hex("01 01"));
  EXPECT_EQ(BodyHexOf([](auto& ar) { SaveCvMatPtr(ar, kFloats); }),
            Hex(std::string("00 ") + kFloatsBody));

  const cv::Mat cases[] = {kFloats, cv::Mat(1, 4, CV_8UC3, cv::Scalar(1, 2, 3)),
                           cv::Mat(3, 1, CV_64F, 2.5), (cv::Mat_<int>(1, 3) << -1, 0, 7)};
  for (const cv::Mat& m : cases) {
    const std::string hex = BodyHexOf([&](auto& ar) {
      SaveCvMatPtr(ar, m);
      SaveCvMatPtr(ar, cv::Mat());
    });
    cv::Mat loaded;
    // Starts out filled, so the check for empty proves that a null record clears its target.
    cv::Mat null = m;
    ReadBody(hex, [&](auto& ar) {
      LoadCvMatPtr(ar, loaded);
      LoadCvMatPtr(ar, null);
    });
    EXPECT_TRUE(SameMatrix(loaded, m)) << m.size() << " " << m.type();
    EXPECT_TRUE(null.empty());
  }

  // The block keeps the 16-byte row step of its 4 x 4 parent while its own rows are 8 bytes long.
  // Its elements therefore aren't one run of bytes, which is what the record stores.
  const cv::Mat block = cv::Mat(4, 4, CV_32F, 1.f)(cv::Rect(0, 0, 2, 2));
  EXPECT_ERROR(BodyHexOf([&](auto& ar) { SaveCvMatPtr(ar, block); }), RuntimeError,
               "Currently do not support serialization of non-continuous matrices.");
}

TEST(CvMatRecord, ObjectRecordIsTrackedAndLaterPointersReferToIt) {
  const CvMat first = kFloats;
  const CvMat empty;
  const std::string hex = BodyHexOf([&](auto& ar) {
    SaveCvMatObjectPointer(ar, first, "m");
    // The same object as before, so only a class number and an object number are written, with no
    // elements.
    SaveCvMatObjectPointer(ar, first, "again");
    SaveCvMatObjectPointer(ar, empty, "none");
  });
  EXPECT_EQ(hex, Hex(std::string("00 01 01 01 02 00 ") +  // class 0: tracked, version 2; object 0
                     kFloatsBody +
                     " 00 00"     // class 0, a reference to object 0
                     " FF 01"));  // the null pointer

  cv::Mat loaded;
  cv::Mat again;
  cv::Mat none = kFloats;
  ReadBody(hex, [&](auto& ar) {
    LoadCvMatObjectPointer(ar, loaded, "m");
    LoadCvMatObjectPointer(ar, again, "again");
    LoadCvMatObjectPointer(ar, none, "none");
  });
  EXPECT_TRUE(SameMatrix(loaded, kFloats));
  EXPECT_TRUE(SameMatrix(again, kFloats));
  EXPECT_TRUE(none.empty());
}

TEST(CvMatRecord, VersionOneRecordsCarryBytesThatAreSkipped) {
  // 2 x 3 floats, row size 12: 24 bytes of elements, then (3 - 1) x 2 x 12 = 48 more.
  std::string hex = std::string("00 01 01 01 01 00 ") + kFloatsBody;
  for (int i = 0; i < 48; ++i) hex += " EE";
  hex += " 01 2A";  // what follows the record: 42
  cv::Mat loaded;
  int next = 0;
  ReadBody(hex, [&](auto& ar) {
    LoadCvMatObjectPointer(ar, loaded, "m");
    ar >> next;
  });
  EXPECT_TRUE(SameMatrix(loaded, kFloats));
  // Getting 42 proves that exactly 48 bytes were skipped, since one fewer would leave an EE to be
  // read as the next byte count.
  EXPECT_EQ(next, 42);
}

TEST(CvMatRecord, LoadingRefusesWhatIsNoMatrix) {
  // Each body gives rows, cols and type. A negative number has its byte count negated, so "FF 01"
  // is -1: the first case has type -1, the second has no rows, and the third has -1 columns.
  const struct {
    const char* body;  // after the null flag of a pointer record
    const char* message;
  } cases[] = {{"01 01 01 01 FF 01", "Invalid type."},
               {"00 01 01 01 05", "Error reading matrix."},
               {"01 01 FF 01 01 05", "Error reading matrix."}};
  for (const auto& c : cases) {
    cv::Mat m;
    EXPECT_ERROR(ReadBody(std::string("00 ") + c.body, [&](auto& ar) { LoadCvMatPtr(ar, m); }),
                 RuntimeError, c.message);
    // The same bodies behind an object header must fail with the same messages, so both loaders
    // apply the same checks.
    EXPECT_ERROR(ReadBody(std::string("00 01 01 01 02 00 ") + c.body,
                          [&](auto& ar) { LoadCvMatObjectPointer(ar, m, "m"); }),
                 RuntimeError, c.message);
  }
  // A size larger than the file is refused before anything is allocated.
  cv::Mat m;
  // "04 FF FF FF 7F" is 2147483647, used for both rows and cols, with type 6 (CV_64F), while only
  // two bytes of input remain.
  EXPECT_THROW(ReadBody("00 04 FF FF FF 7F 04 FF FF FF 7F 01 06 00 00",
                        [&](auto& ar) { LoadCvMatPtr(ar, m); }),
               boost::archive::archive_exception);
}

}  // namespace
}  // namespace tavlix
