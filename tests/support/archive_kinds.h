// Saving and loading through each kind of archive that the records are instantiated for
// (utils/archive_kinds.h), and the element names of an XML archive.
#pragma once

#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <boost/archive/text_iarchive.hpp>
#include <boost/archive/text_oarchive.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>
#include <boost/serialization/nvp.hpp>

#include "utils/portable_binary_archive.h"

namespace tavlix::testing {

enum class ArchiveKind { kPortableBinary, kText, kXml };

inline constexpr ArchiveKind kArchiveKinds[] = {ArchiveKind::kPortableBinary, ArchiveKind::kText,
                                                ArchiveKind::kXml};

inline const char* KindName(ArchiveKind kind) {
  switch (kind) {
    case ArchiveKind::kPortableBinary:
      return "portable binary";
    case ArchiveKind::kText:
      return "text";
    case ArchiveKind::kXml:
      return "XML";
  }
  return "?";
}

// A new archive of `kind` holding `write(archive)`'s objects; in XML they must be name-value pairs.
template <class Write>
std::string WriteAs(ArchiveKind kind, Write write) {
  std::ostringstream os;
  switch (kind) {
    case ArchiveKind::kPortableBinary: {
      portable_binary_oarchive archive(os);
      write(archive);
      break;
    }
    case ArchiveKind::kText: {
      boost::archive::text_oarchive archive(os);
      write(archive);
      break;
    }
    case ArchiveKind::kXml: {
      boost::archive::xml_oarchive archive(os);
      write(archive);
      break;
    }
  }
  return os.str();
}

template <class Read>
void ReadAs(ArchiveKind kind, const std::string& bytes, Read read) {
  std::istringstream is(bytes);
  switch (kind) {
    case ArchiveKind::kPortableBinary: {
      portable_binary_iarchive archive(is);
      read(archive);
      break;
    }
    case ArchiveKind::kText: {
      boost::archive::text_iarchive archive(is);
      read(archive);
      break;
    }
    case ArchiveKind::kXml: {
      boost::archive::xml_iarchive archive(is);
      read(archive);
      break;
    }
  }
}

// One object, the element "object" in XML.
template <class T>
std::string SaveAs(ArchiveKind kind, const T& object) {
  return WriteAs(kind,
                 [&object](auto& ar) { ar << boost::serialization::make_nvp("object", object); });
}

template <class T>
void LoadAs(ArchiveKind kind, const std::string& bytes, T& object) {
  ReadAs(kind, bytes,
         [&object](auto& ar) { ar >> boost::serialization::make_nvp("object", object); });
}

// The names of the elements of an XML archive in document order, the root element left out.
inline std::vector<std::string> ElementNames(const std::string& xml) {
  static const std::regex kStartTag("<([A-Za-z_][-A-Za-z0-9_.]*)[\\s/>]");
  std::vector<std::string> names;
  for (std::sregex_iterator it(xml.begin(), xml.end(), kStartTag), end; it != end; ++it) {
    if ((*it)[1] != "boost_serialization") names.push_back((*it)[1]);
  }
  return names;
}

}  // namespace tavlix::testing
