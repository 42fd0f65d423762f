// Category codes of the dataset label folders, and readable names of the archive's error codes.
#pragma once

#include <string>

namespace boost::archive {
class archive_exception;
}

namespace tavlix {

// From the folder names "video_Ethnicity_<name>".
enum EthnicityCategory : int {
  ETHNICITY_CAUCASIAN = 0,
  ETHNICITY_BLACK_AFRICAN = 1,
  ETHNICITY_SOUTH_ASIAN = 2,
  ETHNICITY_EAST_ASIAN = 3,
  ETHNICITY_HISPANIC_LATINO = 4,
  ETHNICITY_OTHER = 5,
};

// From the folder names "video_Age_<range>".
enum AgeCategory : int {
  AGE_UNDER_18 = 0,
  AGE_18_24 = 1,
  AGE_25_34 = 2,
  AGE_35_44 = 3,
  AGE_45_54 = 4,
  AGE_55_64 = 5,
  AGE_65_PLUS = 6,
};

// Exact folder names only; any other label raises RuntimeError "Unable to determine
// EthnicityCategory for label: <label>" (or "... AgeCategory ...").
EthnicityCategory LabelNameToEthnicity(const std::string& label);
AgeCategory LabelNameToAge(const std::string& label);

// The name of the exception's code ("unregistered_class", ...); "Unknown code" for a code the
// archive library does not define.
std::string ExceptionCodeToString(const boost::archive::archive_exception& error);

}  // namespace tavlix
