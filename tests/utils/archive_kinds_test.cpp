// The matrix records through boost's text and XML archives beside the portable binary one.
#include "utils/archive_kinds.h"
#include "support/same_matrix.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "support/archive_kinds.h"
#include "utils/CvMat.h"
#include "utils/opencv_serialization.h"
#include "utils/types.h"

namespace tavlix {
namespace {

using boost::serialization::make_nvp;
using testing::ArchiveKind;
using testing::ElementNames;
using testing::kArchiveKinds;
using testing::KindName;
using testing::ReadAs;
using testing::SameMatrix;
using testing::WriteAs;

// Writes seven records in a row and reads them back in the same order, for each archive kind and
// each matrix. A record that consumed too much or too little would spoil the ones after it.
TEST(MatrixRecordsInEveryArchive, ComeBackEqual) {
  cv::Mat pixels(2, 3, CV_8UC3);
  // 2 x 3 pixels of 3 channels make 18 bytes, and the last is 17 * 15 = 255, so the values span
  // the whole uchar range. The flat index works because a newly created matrix is continuous.
  for (int i = 0; i < 18; ++i) pixels.data[i] = static_cast<uchar>(i * 15);
  // The values are hard on decimal text: a denormal, the limits of short, and floats such as 0.1f
  // and 1/3 whose digits must be written in full to come back equal.
  const cv::Mat cases[] = {
      pixels,
      (cv::Mat_<double>(1, 3) << -1.5, 1e300, std::numeric_limits<double>::denorm_min()),
      (cv::Mat_<short>(2, 2) << -32768, -1, 0, 32767),
      cv::Mat(3, 1, CV_32SC2, cv::Scalar(-7, 123456789)),
      (cv::Mat_<float>(1, 4) << 0.1f, -3.4e38f, 1.0f / 3, 0),
  };
  const MatF floats = (MatF(2, 2) << 0.1f, -2.5e-7f, 1e30f, 7);
  const cv::Mat none;
  for (ArchiveKind kind : kArchiveKinds) {
    for (const cv::Mat& m : cases) {
      // Both object pointers below refer to this one CvMat. Boost tracks objects by address, so a
      // second CvMat would be written out again in full.
      const CvMat object = m;
      // The generic lambda is instantiated for each archive type, so the same calls serve the
      // text, XML and binary forms.
      const std::string bytes = WriteAs(kind, [&](auto& ar) {
        ar << make_nvp("mat", m);
        ar << make_nvp("floats", floats);
        ar << make_nvp("empty", none);
        SaveCvMatPtr(ar, m);
        SaveCvMatPtr(ar, cv::Mat());
        SaveCvMatObjectPointer(ar, object, "object");
        SaveCvMatObjectPointer(ar, object, "again");
      });
      cv::Mat mat;
      MatF loaded_floats;
      // This and null_record start out filled, so finding them empty later proves that loading
      // cleared them.
      cv::Mat empty = m;
      cv::Mat pointer_record;
      cv::Mat null_record = m;
      cv::Mat loaded_object;
      cv::Mat again;
      ReadAs(kind, bytes, [&](auto& ar) {
        ar >> make_nvp("mat", mat);
        ar >> make_nvp("floats", loaded_floats);
        ar >> make_nvp("empty", empty);
        LoadCvMatPtr(ar, pointer_record);
        LoadCvMatPtr(ar, null_record);
        LoadCvMatObjectPointer(ar, loaded_object, "object");
        // It has to follow the first object pointer, because its record refers back to that object
        // and holds no elements.
        LoadCvMatObjectPointer(ar, again, "again");
      });
      const std::string where = std::string(KindName(kind)) + ", type " + std::to_string(m.type());
      EXPECT_TRUE(SameMatrix(mat, m)) << where;
      EXPECT_TRUE(SameMatrix(loaded_floats, floats)) << where;
      EXPECT_TRUE(empty.empty()) << where;
      EXPECT_TRUE(SameMatrix(pointer_record, m)) << where;
      EXPECT_TRUE(null_record.empty()) << where;
      EXPECT_TRUE(SameMatrix(loaded_object, m)) << where;
      // The second pointer is a reference to the first object.
      EXPECT_EQ(again.data, loaded_object.data) << where;
    }
  }
}

TEST(MatrixRecordsInEveryArchive, XmlNamesTheMembersAndMakesEachByteAnItem) {
  const cv::Mat bytes = (cv::Mat_<uchar>(1, 2) << 7, 200);
  const MatF one = (MatF(1, 1) << 1.0f);
  const CvMat object = bytes;
  struct Case {
    std::string xml;
    std::vector<std::string> names;
  };
  // Two uchar elements give two items, while a single float gives four, one for each of its bytes.
  // The MatF record also has a cv_Mat level between its own element and the members.
  const Case cases[] = {
      {WriteAs(ArchiveKind::kXml, [&](auto& ar) { ar << make_nvp("m", bytes); }),
       {"m", "rows", "cols", "type", "item", "item"}},
      {WriteAs(ArchiveKind::kXml, [&](auto& ar) { ar << make_nvp("m", one); }),
       {"m", "cv_Mat", "rows", "cols", "type", "item", "item", "item", "item"}},
      // The matrix pointer record has no element of its own.
      {WriteAs(ArchiveKind::kXml,
               [&](auto& ar) {
                 // A filled matrix is followed by its members, an empty one by nothing, which is
                 // why the expected list ends with the second is_null.
                 SaveCvMatPtr(ar, bytes);
                 SaveCvMatPtr(ar, cv::Mat());
               }),
       {"is_null", "rows", "cols", "type", "item", "item", "is_null"}},
      {WriteAs(ArchiveKind::kXml, [&](auto& ar) { SaveCvMatObjectPointer(ar, object, "p"); }),
       {"p", "rows", "cols", "type", "item", "item"}},
  };
  for (const Case& c : cases) EXPECT_EQ(ElementNames(c.xml), c.names) << c.xml;
  EXPECT_NE(cases[0].xml.find("<rows>1</rows>"), std::string::npos) << cases[0].xml;
  EXPECT_NE(cases[0].xml.find("<item>7</item>"), std::string::npos) << cases[0].xml;
  // Bytes appear as decimal numbers, not as characters, so 200 stays readable in the XML.
  EXPECT_NE(cases[0].xml.find("<item>200</item>"), std::string::npos) << cases[0].xml;
}

}  // namespace
}  // namespace tavlix
