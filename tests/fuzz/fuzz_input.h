// The input of one fuzz run as a file, for the readers that take a path: a fresh name in a folder
// of this process each time (loaded models are kept by path), removed when the run ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <boost/filesystem/operations.hpp>

#include "support/file_bytes.h"
#include "utils/types.h"

namespace tavlix::fuzzing {

class InputFile {
 public:
  InputFile(const std::uint8_t* data, std::size_t size, const std::string& extension) {
    static const BoostPath folder = [] {
      BoostPath made = boost::filesystem::temp_directory_path() /
                       boost::filesystem::unique_path("tavlix-fuzz-%%%%-%%%%");
      boost::filesystem::create_directories(made);
      return made;
    }();
    static unsigned long count = 0;
    path_ = folder / ("input" + std::to_string(++count) + extension);
    testing::WriteBytes(path_, std::string(reinterpret_cast<const char*>(data), size));
  }
  ~InputFile() {
    boost::system::error_code ignored;
    boost::filesystem::remove(path_, ignored);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  const BoostPath& path() const { return path_; }

 private:
  BoostPath path_;
};

// The input as bytes.
inline std::string Bytes(const std::uint8_t* data, std::size_t size) {
  return std::string(reinterpret_cast<const char*>(data), size);
}

}  // namespace tavlix::fuzzing
