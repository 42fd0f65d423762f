#include "utils/enum.h"

#include <map>

#include <boost/archive/archive_exception.hpp>

#include "utils/errors.h"

namespace tavlix {

EthnicityCategory LabelNameToEthnicity(const std::string& label) {
  static const std::map<std::string, EthnicityCategory> table = {
      {"video_Ethnicity_Caucasian", ETHNICITY_CAUCASIAN},
      {"video_Ethnicity_Black_African", ETHNICITY_BLACK_AFRICAN},
      {"video_Ethnicity_South_Asian", ETHNICITY_SOUTH_ASIAN},
      {"video_Ethnicity_East_Asian", ETHNICITY_EAST_ASIAN},
      {"video_Ethnicity_Hispanic_Latino", ETHNICITY_HISPANIC_LATINO},
      {"video_Ethnicity_Other", ETHNICITY_OTHER},
  };
  const auto found = table.find(label);
  if (found == table.end()) {
    TAVLIX_THROW(RuntimeError, "Unable to determine EthnicityCategory for label: ", label);
  }
  return found->second;
}

AgeCategory LabelNameToAge(const std::string& label) {
  static const std::map<std::string, AgeCategory> table = {
      {"video_Age_Under_18", AGE_UNDER_18}, {"video_Age_18-24", AGE_18_24},
      {"video_Age_25-34", AGE_25_34},       {"video_Age_35-44", AGE_35_44},
      {"video_Age_45-54", AGE_45_54},       {"video_Age_55-64", AGE_55_64},
      {"video_Age_65+", AGE_65_PLUS},
  };
  const auto found = table.find(label);
  if (found == table.end()) {
    TAVLIX_THROW(RuntimeError, "Unable to determine AgeCategory for label: ", label);
  }
  return found->second;
}

std::string ExceptionCodeToString(const boost::archive::archive_exception& error) {
  switch (error.code) {
    case 0:
      return "no_exception (no exception code provided)";
    case 1:
      return "other_exception";
    case 2:
      return "unregistered_class";
    case 3:
      return "invalid_signature";
    case 4:
      return "unsupported_version";
    case 5:
      return "pointer_conflict";
    case 6:
      return "incompatible_native_format";
    case 7:
      return "array_size_too_short";
    case 8:
      return "input_stream_error";
    case 9:
      return "invalid_class_name";
    case 10:
      return "unregistered_cast";
    case 11:
      return "unsupported_class_version";
    case 12:
      return "multiple_code_instantiation";
    case 13:
      return "output_stream_error";
    default:
      return "Unknown code";
  }
}

}  // namespace tavlix
