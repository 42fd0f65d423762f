// Reading and writing whole files: the one place where the engine writes a file, so that a failed
// write (a full disk, a missing folder) is reported and never leaves a half-written file in place
// of a good one. Models, configurations, triangle sets and feature files all go through here.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>

#include "utils/types.h"

namespace tavlix {

class portable_binary_oarchive;
class portable_binary_iarchive;

// Writes `path` whole or not at all: the bytes go to a temporary file in the same folder, which
// replaces `path` only when every byte is written and flushed. Cannot open: FileError
// open_error + path. A failed write or rename: FileError; an earlier file of that name stays whole.
// An exception from `write` removes the temporary and passes through (a stream that failed under
// an archive, output_stream_error, is reported as the failed write it is).
void WriteFileSafely(const BoostPath& path, const std::string& open_error,
                     const std::function<void(std::ostream&)>& write);

// WriteFileSafely with a portable binary archive (flags 0) on the file.
void SaveArchiveFile(const BoostPath& path, const std::string& open_error,
                     const std::function<void(portable_binary_oarchive&)>& write);

// Opens `path` and reads it through a portable binary archive (flags 0).
// Cannot open: FileError open_error + path. Archive and record errors pass through.
void LoadArchiveFile(const BoostPath& path, const std::string& open_error,
                     const std::function<void(portable_binary_iarchive&)>& read);

}  // namespace tavlix
