#include "utils/opencv_serialization.h"

#include <gtest/gtest.h>

#include <string>

#include <boost/serialization/vector.hpp>

#include "support/archive_bytes.h"
#include "support/log_capture.h"
#include "support/same_matrix.h"
#include "utils/errors.h"
#include "utils/portable_binary_archive.h"
#include "utils/types.h"

namespace tavlix {
namespace {

using testing::BodyHex;
using testing::FromHex;
using testing::Hex;
using testing::kArchiveHeaderHex;
using testing::LoadFromBytes;
using testing::SameMatrix;
using testing::SaveToBytes;
using testing::ToHex;
using testing::WithHeader;

// Runs `action`, which must raise a RuntimeError with `message`, logged once.
template <class Action>
void ExpectRuntimeError(const std::string& message, Action action) {
  const testing::LogCapture log;
  try {
    action();
    ADD_FAILURE() << "no error: " << message;
  } catch (const RuntimeError& e) {
    EXPECT_EQ(std::string(e.what()).substr(0, message.size() + 1), message + "\n");
  }
  const auto messages = log.messages();
  ASSERT_EQ(messages.size(), 1u) << message;
  EXPECT_EQ(messages[0].message, message);
}

TEST(OpenCVSerialization, FloatMatrixTakesTheFiftyOneBytesOfTheExample) {
  const MatF m = (MatF(1, 2) << 1.0f, 2.0f);
  const std::string bytes = SaveToBytes(m);
  EXPECT_EQ(bytes.size(), 51u);
  EXPECT_EQ(ToHex(bytes), Hex(std::string(kArchiveHeaderHex) +
                              " | 01 01 00 00 | 01 01 01 01 01 01 | 01 01 01 02 01 05 | "
                              "00 00 80 3F 00 00 00 40"));
  MatF loaded;
  LoadFromBytes(bytes, loaded);
  EXPECT_TRUE(SameMatrix(loaded, m));
}

TEST(OpenCVSerialization, MatricesOfAnyTypeRoundTrip) {
  cv::Mat pixels(2, 3, CV_8UC3);
  cv::randu(pixels, 0, 255);
  // class information, object id, rows 2, cols 3, type 16, then 18 bytes
  const std::string hex = BodyHex(pixels);
  EXPECT_EQ(hex.substr(0, 3 * 11 - 1), Hex("01 01 01 01 00 01 02 01 03 01 10"));
  EXPECT_EQ(FromHex(hex).size(), 11u + 18);

  const cv::Mat cases[] = {pixels, cv::Mat(), cv::Mat(0, 4, CV_32F), cv::Mat(3, 1, CV_64FC2, 2.5),
                           cv::Mat(2, 2, CV_16SC4, cv::Scalar(-3, 4, -5, 6))};
  for (const cv::Mat& m : cases) {
    cv::Mat loaded(5, 5, CV_8U);  // replaced by what the record holds
    LoadFromBytes(SaveToBytes(m), loaded);
    EXPECT_TRUE(SameMatrix(loaded, m)) << m.size() << " " << m.type();
  }
  EXPECT_EQ(BodyHex(cv::Mat()), Hex("01 01 01 01 00 00 00 00"));
  EXPECT_EQ(BodyHex(MatF()), Hex("01 01 00 00 | 01 01 01 01 01 01 | 00 00 01 05"));
}

TEST(OpenCVSerialization, OnlyContinuousTwoDimensionalMatricesAreSaved) {
  cv::Mat square(4, 4, CV_32F);
  cv::randu(square, 0, 1);
  const cv::Mat row = square.row(2);
  cv::Mat loaded;
  LoadFromBytes(SaveToBytes(row), loaded);
  EXPECT_TRUE(SameMatrix(loaded, row));

  ExpectRuntimeError("Currently do not support serialization of non-continuous matrices.",
                     [&] { SaveToBytes(cv::Mat(square(cv::Rect(1, 1, 2, 2)))); });
  const int sizes[] = {2, 2, 2};
  ExpectRuntimeError(
      "Currently do not support serialization of matrices of more than two dimensions.",
      [&] { SaveToBytes(cv::Mat(3, sizes, CV_8U, cv::Scalar(1))); });

  // A view of the record's size keeps its place, so the bytes cannot go in.
  cv::Mat block = square(cv::Rect(0, 0, 2, 2));
  ExpectRuntimeError("Currently do not support serialization of non-continuous matrices.",
                     [&] { LoadFromBytes(SaveToBytes(cv::Mat(2, 2, CV_32F, 1.0f)), block); });
}

TEST(OpenCVSerialization, LoadingRefusesImpossibleRecords) {
  // class information | object id | rows cols type | data
  const std::string cases[] = {"01 01 01 01 00 | 01 01 01 01 FF 01",
                               "01 01 01 01 00 | FF 01 01 01 00",
                               "01 01 01 01 00 | 01 01 FF 01 00"};
  for (const std::string& body : cases) {
    cv::Mat m;
    ExpectRuntimeError("Invalid matrix object.", [&] { LoadFromBytes(WithHeader(body), m); });
  }

  // Sizes are checked against the bytes left before anything is allocated.
  const std::string too_large[] = {"01 01 01 01 00 | 04 FF FF FF 7F 04 FF FF FF 7F 01 05",
                                   "01 01 01 01 00 | 01 02 01 02 01 05 00 00 80 3F",
                                   "01 01 01 01 00 | 01 01 01 01 01 05 00 00 80"};
  for (const std::string& body : too_large) {
    cv::Mat m;
    try {
      LoadFromBytes(WithHeader(body), m);
      ADD_FAILURE() << body;
    } catch (const boost::archive::archive_exception& e) {
      EXPECT_EQ(e.code, boost::archive::archive_exception::input_stream_error) << body;
    }
  }
}

TEST(OpenCVSerialization, FloatMatrixRefusesRecordsOfAnotherType) {
  // The float matrix's class information and object id, its base's, then an 8-bit 2 x 2 record.
  const std::string bytes =
      WithHeader("01 01 00 00 | 01 01 01 01 01 01 | 01 02 01 02 00 | 07 07 07 07");
  MatF m(3, 3, 1.0f);
  ExpectRuntimeError("Invalid float matrix object of type 0.", [&] { LoadFromBytes(bytes, m); });
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(static_cast<const cv::Mat&>(m).type(), CV_32F);

  // An empty record of any type is an empty float matrix.
  LoadFromBytes(WithHeader("01 01 00 00 | 01 01 01 01 01 01 | 00 01 03 00"), m);
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(static_cast<const cv::Mat&>(m).type(), CV_32F);
}

TEST(OpenCVSerialization, VectorsOfMatricesAreCollectionsOfMatrixRecords) {
  const VecMat two(2);
  // class information | count 2 | item version 1 | two empty matrices (class information once)
  EXPECT_EQ(BodyHex(two), Hex("00 00 | 01 02 | 01 01 | 01 01 01 01 00 00 00 00 | 01 01 00 00 00"));

  const VecMat mats{MatF(2, 2, 3.0f), cv::Mat(1, 5, CV_8U, 9), cv::Mat()};
  VecMat loaded;
  LoadFromBytes(SaveToBytes(mats), loaded);
  ASSERT_EQ(loaded.size(), 3u);
  for (std::size_t i = 0; i < mats.size(); ++i) EXPECT_TRUE(SameMatrix(loaded[i], mats[i])) << i;

  // A count larger than the data left is refused before any matrix is made.
  try {
    LoadFromBytes(WithHeader("00 00 | 04 FF FF FF 0F | 01 01"), loaded);
    ADD_FAILURE() << "count accepted";
  } catch (const portable_binary_iarchive_exception& e) {
    EXPECT_EQ(e.m_exception_code, portable_binary_iarchive_exception::size_exceeds_data);
  }
}

}  // namespace
}  // namespace tavlix
