#include "utils/archive_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <boost/archive/archive_exception.hpp>
#include <boost/filesystem/operations.hpp>

#include "utils/errors.h"
#include "utils/portable_binary_archive.h"

namespace tavlix {
namespace {

BoostPath TemporaryPathBeside(const BoostPath& path) {
  return path.parent_path() /
         boost::filesystem::unique_path(path.filename().string() + ".%%%%%%%%%%%%.tmp");
}

void RemoveQuietly(const BoostPath& path) {
  boost::system::error_code ignored;
  boost::filesystem::remove(path, ignored);
}

// Closes the file and tells whether every byte reached it. Never throws: after a failed write under
// an archive, the stream's restored locale can make close() raise std::bad_cast.
bool CloseQuietly(std::ofstream& file) {
  try {
    file.close();
  } catch (...) {
    return false;
  }
  return !file.fail();
}

// Makes the written bytes durable before the file takes the place of the old one. A file system
// that cannot sync (EINVAL, ENOTSUP) has nothing more to report.
bool SyncToDisk(const BoostPath& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
  return ::close(fd) == 0 && synced;
}

}  // namespace

void WriteFileSafely(const BoostPath& path, const std::string& open_error,
                     const std::function<void(std::ostream&)>& write) {
  const BoostPath temporary = TemporaryPathBeside(path);
  std::ofstream file(temporary.string(), std::ios::binary | std::ios::trunc);
  if (!file.is_open()) TAVLIX_THROW(FileError, open_error, path.string());
  try {
    write(file);
  } catch (const boost::archive::archive_exception& e) {
    CloseQuietly(file);
    RemoveQuietly(temporary);
    if (e.code != boost::archive::archive_exception::output_stream_error) throw;
    TAVLIX_THROW(FileError, "Unable to write file: ", path.string());
  } catch (...) {
    CloseQuietly(file);
    RemoveQuietly(temporary);
    throw;
  }
  if (!CloseQuietly(file) || !SyncToDisk(temporary)) {
    RemoveQuietly(temporary);
    TAVLIX_THROW(FileError, "Unable to write file: ", path.string());
  }
  boost::system::error_code error;
  boost::filesystem::rename(temporary, path, error);
  if (error) {
    RemoveQuietly(temporary);
    TAVLIX_THROW(FileError, "Unable to replace file: ", path.string(), " (", error.message(), ")");
  }
}

void SaveArchiveFile(const BoostPath& path, const std::string& open_error,
                     const std::function<void(portable_binary_oarchive&)>& write) {
  WriteFileSafely(path, open_error, [&write](std::ostream& os) {
    portable_binary_oarchive archive(os);
    write(archive);
  });
}

void LoadArchiveFile(const BoostPath& path, const std::string& open_error,
                     const std::function<void(portable_binary_iarchive&)>& read) {
  std::ifstream file(path.string(), std::ios::binary);
  if (!file.is_open()) TAVLIX_THROW(FileError, open_error, path.string());
  portable_binary_iarchive archive(file);
  read(archive);
}

}  // namespace tavlix
