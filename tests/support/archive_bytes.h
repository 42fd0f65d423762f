// Helpers for tests that check archives byte for byte: hex in and out, and one-line save and load.
#pragma once

#include <cctype>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "utils/portable_binary_archive.h"

namespace tavlix::testing {

// The header of every archive: "serialization::archive", library version 10, flags 0.
inline constexpr std::string_view kArchiveHeaderHex =
    "01 16 73 65 72 69 61 6C 69 7A 61 74 69 6F 6E 3A 3A 61 72 63 68 69 76 65 01 0A 00";
inline constexpr std::size_t kArchiveHeaderSize = 27;

// "01 0A | 00" -> the three bytes; spaces and '|' only separate.
inline std::string FromHex(std::string_view hex) {
  std::string bytes;
  std::string digits;
  for (char c : hex) {
    if (std::isxdigit(static_cast<unsigned char>(c)) == 0) continue;
    digits += c;
    if (digits.size() == 2) {
      bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
      digits.clear();
    }
  }
  return bytes;
}

inline std::string ToHex(std::string_view bytes) {
  std::string hex;
  char buffer[4];
  for (char c : bytes) {
    std::snprintf(buffer, sizeof(buffer), "%02X", static_cast<unsigned char>(c));
    if (!hex.empty()) hex += ' ';
    hex += buffer;
  }
  return hex;
}

// Hex in ToHex's form, from hex written with any separators.
inline std::string Hex(std::string_view hex) { return ToHex(FromHex(hex)); }

// Archive bytes: the header, then the body given in hex.
inline std::string WithHeader(std::string_view body_hex) {
  return FromHex(std::string(kArchiveHeaderHex) + " " + std::string(body_hex));
}

// The bytes of a new archive (flags 0) holding the objects, in order.
template <class... T>
std::string SaveToBytes(const T&... objects) {
  std::ostringstream os;
  {
    portable_binary_oarchive archive(os);
    ((archive << objects), ...);
  }
  return os.str();
}

// The same without the header, as hex.
template <class... T>
std::string BodyHex(const T&... objects) {
  return ToHex(SaveToBytes(objects...).substr(kArchiveHeaderSize));
}

// Reads the objects, in order, from archive bytes.
template <class... T>
void LoadFromBytes(const std::string& bytes, T&... objects) {
  std::istringstream is(bytes);
  portable_binary_iarchive archive(is);
  ((archive >> objects), ...);
}

// The value saved in a new archive and loaded again.
template <class T>
T RoundTrip(const T& value) {
  T loaded{};
  LoadFromBytes(SaveToBytes(value), loaded);
  return loaded;
}

}  // namespace tavlix::testing
