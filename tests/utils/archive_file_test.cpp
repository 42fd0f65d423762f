/*
 * Exercises writing a file through a caller's function and reading it back as an archive. A write
 * either replaces the destination completely or leaves the earlier file as it was, and the folder
 * listing shows that no temporary remains. Failures to open, write or rename surface as a logged
 * FileError that names the path, while an exception from the writer comes through unchanged.
 */
#include "utils/archive_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include <boost/filesystem.hpp>

#include "support/file_bytes.h"
#include "support/file_size_limit.h"
#include "support/log_capture.h"
#include "utils/errors.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

namespace fs = boost::filesystem;

using testing::ReadBytes;

// The callback doesn't look at the stream state, so a failed write has to be noticed by
// WriteFileSafely itself.
void WriteText(const BoostPath& path, const std::string& text) {
  WriteFileSafely(path, "Unable to open: ", [&text](std::ostream& os) { os << text; });
}

class ArchiveFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each % becomes a random hex digit, so test processes running side by side get separate
    // folders.
    dir_ = fs::temp_directory_path() / fs::unique_path("archive-file-%%%%-%%%%");
    fs::create_directories(dir_);
    path_ = dir_ / "model.bin";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Names in the folder, so that a test sees any temporary left behind.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, so the names are sorted before they are compared.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Runs `action`, which must raise a FileError logged once with `message` (before the source).
  template <class Action>
  void ExpectFileError(const std::string& message, Action action) {
    // The capture has to exist before the action runs, or the entry logged on the way to the throw
    // would be missed.
    const testing::LogCapture log;
    try {
      action();
      ADD_FAILURE() << "no FileError for: " << message;
    } catch (const FileError& e) {
      // Taking one character more than the message proves that the message ends there and a new
      // line follows.
      EXPECT_EQ(std::string(e.what()).substr(0, message.size() + 1), message + "\n");
    }
    const auto messages = log.messages();
    // This stops the helper when the count is wrong, because messages[0] needs an entry to read.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].priority, kLogError);
    EXPECT_EQ(messages[0].message, message);
  }

  BoostPath dir_;
  BoostPath path_;
};

TEST_F(ArchiveFileTest, WritesTheFileWholeAndReplacesAnEarlierOne) {
  WriteText(path_, "first version");
  EXPECT_EQ(ReadBytes(path_), "first version");
  WriteText(path_, "second");
  EXPECT_EQ(ReadBytes(path_), "second");
  EXPECT_EQ(Entries(), std::vector<std::string>{"model.bin"});
}

TEST_F(ArchiveFileTest, FolderThatCannotBeWrittenIsAnOpenError) {
  const BoostPath missing = dir_ / "no such folder" / "model.bin";
  ExpectFileError("Unable to open model file: " + missing.string(), [&] {
    WriteFileSafely(missing, "Unable to open model file: ", [](std::ostream& os) { os << "x"; });
  });
  ExpectFileError("Unable to open model file: " + missing.string(), [&] {
    LoadArchiveFile(missing, "Unable to open model file: ", [](portable_binary_iarchive&) {});
  });
}

TEST_F(ArchiveFileTest, ExceptionFromTheWriterPassesThroughAndKeepsTheEarlierFile) {
  WriteText(path_, "good");
  EXPECT_THROW(WriteFileSafely(path_, "Unable to open: ",
                               [](std::ostream& os) {
                                 // Output is produced before the throw, so "good" can survive only
                                 // if the writer's stream doesn't go straight into path_.
                                 os << "partial";
                                 throw std::invalid_argument("writer failed");
                               }),
               std::invalid_argument);
  EXPECT_EQ(ReadBytes(path_), "good");
  EXPECT_EQ(Entries(), std::vector<std::string>{"model.bin"});
}

TEST_F(ArchiveFileTest, FailedWriteIsAFileErrorAndKeepsTheEarlierFile) {
  WriteText(path_, "good");
  // 1 << 16 is 65536 bytes, sixteen times the limit of 4096 set below, so the write can't
  // complete.
  const std::string large(1 << 16, 'x');
  const std::string message = "Unable to write file: " + path_.string();
  {
    // The inner block ends the limit's lifetime before the checks that follow.
    const testing::FileSizeLimit limit(4096);
    // Through a stream, whose failure shows only in its state...
    ExpectFileError(message, [&] { WriteText(path_, large); });
    // ...and through an archive, which reports the short write itself.
    ExpectFileError(message, [&] {
      SaveArchiveFile(path_, "Unable to open: ", [&large](portable_binary_oarchive& archive) {
        archive << large;
      });
    });
  }
  EXPECT_EQ(ReadBytes(path_), "good");
  EXPECT_EQ(Entries(), std::vector<std::string>{"model.bin"});
}

TEST_F(ArchiveFileTest, FailedRenameIsAFileErrorAndLeavesNoTemporary) {
  // A file can't be renamed over a directory, so the data is written without trouble and the last
  // step fails.
  fs::create_directory(path_);  // a folder stands where the file should go
  const std::string message = "Unable to replace file: " + path_.string();
  const testing::LogCapture log;
  try {
    WriteText(path_, "data");
    ADD_FAILURE() << "a folder was replaced";
  } catch (const FileError& e) {
    // Unlike in ExpectFileError, only the beginning is compared, so more text may follow the path
    // on the same line.
    EXPECT_EQ(std::string(e.what()).substr(0, message.size()), message);
  }
  EXPECT_EQ(log.messages().size(), 1u);
  EXPECT_TRUE(fs::is_directory(path_));
  EXPECT_EQ(Entries(), std::vector<std::string>{"model.bin"});
}

TEST_F(ArchiveFileTest, ArchiveFilesRoundTrip) {
  SaveArchiveFile(path_, "Unable to open: ", [](portable_binary_oarchive& archive) {
    const std::string name = "weights";
    archive << 42 << name;
  });
  int number = 0;
  std::string name;
  // The values are read in the order they were written, since the binary archive stores no names
  // to find them by.
  LoadArchiveFile(path_, "Unable to open: ", [&](portable_binary_iarchive& archive) {
    archive >> number >> name;
  });
  EXPECT_EQ(number, 42);
  EXPECT_EQ(name, "weights");
  // The file is a plain archive: header, then the two values.
  EXPECT_EQ(ReadBytes(path_).size(), 27u + 2 + 9);
}

}  // namespace
}  // namespace tavlix
