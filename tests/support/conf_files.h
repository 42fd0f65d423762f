// Data directories for the engine checks: a whole folder copied file by file, and its
// configurations turned into the enciphered ".conf" form that a shipped data directory may hold
// instead of JSON.
#pragma once

#include <string>
#include <vector>

#include <boost/filesystem/operations.hpp>

#include "core/base/MapperConfig.h"
#include "support/file_bytes.h"
#include "utils/EncryptRC4.h"
#include "utils/types.h"

namespace tavlix::testing {

// Copies every file and folder below `source` into `target` (created when missing).
inline void CopyTree(const BoostPath& source, const BoostPath& target) {
  namespace fs = boost::filesystem;
  fs::create_directories(target);
  for (const auto& entry : fs::recursive_directory_iterator(source)) {
    const BoostPath copy = target / fs::relative(entry.path(), source);
    if (fs::is_directory(entry.path())) {
      fs::create_directories(copy);
    } else {
      fs::copy_file(entry.path(), copy, fs::copy_options::overwrite_existing);
    }
  }
}

// Replaces every "name.json" below `dir` by "name.conf": the same bytes enciphered under the
// reader's key (MapperConfig::CipherKey). The JSON file is removed, since the engine would read it
// first. Returns how many files were turned; a file that does not decipher back to its own bytes
// is left as it is and not counted.
inline int EncipherConfigurations(const BoostPath& dir) {
  namespace fs = boost::filesystem;
  std::vector<BoostPath> plain;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (fs::is_regular_file(entry.path()) && entry.path().extension() == ".json") {
      plain.push_back(entry.path());
    }
  }
  const std::string key = MapperConfig::CipherKey();
  int turned = 0;
  for (const BoostPath& json : plain) {
    const std::string text = ReadBytes(json);
    const std::string secret = EncryptRC4().Encrypt(text, key);
    if (EncryptRC4().Encrypt(secret, key) != text) continue;
    BoostPath conf = json;
    WriteBytes(conf.replace_extension(".conf"), secret);
    fs::remove(json);
    ++turned;
  }
  return turned;
}

}  // namespace tavlix::testing
