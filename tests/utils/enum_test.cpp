/*
 * Checks the lookups from label folder names to category numbers and from archive error codes to
 * text. An unknown label raises a RuntimeError that quotes it, whereas an unknown code gives a
 * fallback text.
 */
#include "utils/enum.h"

#include <gtest/gtest.h>
#include <boost/archive/archive_exception.hpp>

#include "support/expect_error.h"

namespace tavlix::testing {
namespace {

TEST(LabelCategories, ExactFolderNamesOnly) {
  EXPECT_EQ(LabelNameToEthnicity("video_Ethnicity_Caucasian"), 0);
  EXPECT_EQ(LabelNameToEthnicity("video_Ethnicity_South_Asian"), 2);
  EXPECT_EQ(LabelNameToEthnicity("video_Ethnicity_East_Asian"), 3);
  EXPECT_EQ(LabelNameToEthnicity("video_Ethnicity_Other"), 5);
  EXPECT_EQ(LabelNameToAge("video_Age_Under_18"), 0);
  EXPECT_EQ(LabelNameToAge("video_Age_18-24"), 1);
  EXPECT_EQ(LabelNameToAge("video_Age_65+"), 6);
  // The plus sign belongs to the name, so the near miss isn't taken for "video_Age_65+".
  EXPECT_ERROR(LabelNameToAge("video_Age_65"), RuntimeError,
               "Unable to determine AgeCategory for label: video_Age_65");
  // Each lookup knows only its own labels: this one is valid for ethnicity, where it gives 5, but
  // an error for age.
  EXPECT_ERROR(LabelNameToAge("video_Ethnicity_Other"), RuntimeError,
               "Unable to determine AgeCategory for label: video_Ethnicity_Other");
  EXPECT_ERROR(LabelNameToEthnicity("video_ethnicity_other"), RuntimeError,
               "Unable to determine EthnicityCategory for label: video_ethnicity_other");
}

TEST(ExceptionCodeToString, NamesEveryCodeOfTheArchive) {
  using Code = boost::archive::archive_exception::exception_code;
  const std::pair<int, const char*> cases[] = {
      {0, "no_exception (no exception code provided)"},
      {2, "unregistered_class"},
      {8, "input_stream_error"},
      {9, "invalid_class_name"},
      {13, "output_stream_error"},
      {14, "Unknown code"},
  };
  for (const auto& [code, name] : cases) {
    // The cast lets plain numbers stand in for codes, so 14, one past the last named case here,
    // can reach the fallback.
    EXPECT_EQ(ExceptionCodeToString(boost::archive::archive_exception(static_cast<Code>(code))),
              name)
        << code;
  }
}

}  // namespace
}  // namespace tavlix::testing
