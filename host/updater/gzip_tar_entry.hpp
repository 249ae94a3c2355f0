#pragma once
// The AppImage inside a gzip-compressed tar payload.

#include <string>

#include "host/base/result.hpp"

namespace veloran {

// The payload begins with the gzip magic and the deflate method (1F 8B 08).
Result<bool> starts_with_gzip(int payload_fd);

// Inflates the whole gzip stream once to check its CRC and length:
// libarchive does not, and a corrupted archive would otherwise unpack
// "successfully". The error is zlib's message.
Result<void> check_gzip_stream(int payload_fd);

// Writes the first regular-file entry whose name ends in ".AppImage" into
// `out_fd`. Symbolic links, directories and hard links so named are skipped;
// the entry's name never decides where data goes. No such entry: "binary for
// the current target not found in the archive"; a read error: libarchive's
// message; a write error: the system's.
Result<void> unpack_appimage_entry(int payload_fd, int out_fd);

inline constexpr const char* kNoAppImageEntryMessage = "binary for the current target not found in the archive";

}  // namespace veloran
