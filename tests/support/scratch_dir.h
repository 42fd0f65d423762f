// A fresh directory for one test's files, removed with everything in it when the test ends.
#pragma once

#include <boost/filesystem/operations.hpp>

#include "utils/types.h"

namespace tavlix::testing {

class ScratchDir {
 public:
  ScratchDir()
      : path_(boost::filesystem::temp_directory_path() /
              boost::filesystem::unique_path("tavlix-test-%%%%-%%%%-%%%%")) {
    boost::filesystem::create_directories(path_);
  }
  ~ScratchDir() {
    boost::system::error_code ignored;
    boost::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const BoostPath& path() const { return path_; }
  BoostPath operator/(const std::string& name) const { return path_ / name; }

 private:
  BoostPath path_;
};

}  // namespace tavlix::testing
