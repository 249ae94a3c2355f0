/*
 * Recognises a gzip payload, checks its stream with zlib, and copies the AppImage out of its tar
 * with libarchive. The payload travels as an open descriptor whose position the calls share, so
 * each entry point rewinds to byte 0 before reading and does not depend on where another stopped.
 * Unpacking does not itself run the zlib check, so a caller that needs the CRC verified calls
 * `check_gzip_stream` as well.
 */
#include "host/updater/gzip_tar_entry.hpp"

#include <archive.h>
#include <archive_entry.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <vector>

#include "host/updater/os_error.hpp"

namespace veloran {
namespace {

constexpr size_t kChunk = 64 * 1024;

struct ArchiveReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveReadDeleter>;

Result<void> rewind(int fd) {
  if (lseek(fd, 0, SEEK_SET) != 0) return os_error(errno);
  return {};
}

// Answers 0 at end of file and may return fewer bytes than asked, so callers that need a full
// count must loop. A read interrupted by a signal is retried.
Result<size_t> read_some(int fd, unsigned char* buffer, size_t size) {
  for (;;) {
    ssize_t n = read(fd, buffer, size);
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return os_error(errno);
  }
}

// `pwrite` may accept part of the block, so pointer, count and offset advance together until
// nothing is left. With 100 bytes at offset 500 and 60 written, the next call sends 40 at 560.
Result<void> write_all_at(int fd, const void* data, size_t size, off_t offset) {
  auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = pwrite(fd, bytes, size, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_error(errno);
    }
    bytes += n;
    size -= static_cast<size_t>(n);
    offset += n;
  }
  return {};
}

// The part after the last slash is what counts, and it must be longer than the suffix:
// `app/Tool.AppImage` passes, while `app/.AppImage` does not. Case matters.
bool names_an_appimage(std::string_view name) {
  constexpr std::string_view kSuffix = ".AppImage";
  auto slash = name.rfind('/');
  auto base = slash == std::string_view::npos ? name : name.substr(slash + 1);
  return base.size() > kSuffix.size() && base.ends_with(kSuffix);
}

bool is_appimage_file(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  // A hard link entry is typed as a regular file but carries no data.
  return name && archive_entry_filetype(entry) == AE_IFREG && !archive_entry_hardlink(entry) &&
         names_an_appimage(name);
}

Error archive_failure(archive* a) {
  const char* message = archive_error_string(a);
  return make_error(message ? message : "failed to read the archive");
}

Result<void> copy_entry_data(archive* a, archive_entry* entry, int out_fd) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    int status = archive_read_data_block(a, &block, &size, &offset);
    if (status == ARCHIVE_EOF) break;
    if (status < ARCHIVE_WARN) return archive_failure(a);
    if (auto written = write_all_at(out_fd, block, size, offset); !written) return written;
  }
  // Sparse entries may end in a hole that no block covers.
  if (archive_entry_size_is_set(entry) && ftruncate(out_fd, archive_entry_size(entry)) != 0) return os_error(errno);
  return {};
}

}  // namespace

Result<bool> starts_with_gzip(int payload_fd) {
  if (auto rewound = rewind(payload_fd); !rewound) return rewound.error();
  unsigned char magic[3] = {};
  size_t have = 0;
  // A read can be short, so the loop gathers up to three bytes; a shorter payload answers false,
  // not an error.
  while (have < sizeof magic) {
    auto n = read_some(payload_fd, magic + have, sizeof magic - have);
    if (!n) return n.error();
    if (*n == 0) break;
    have += *n;
  }
  return have == sizeof magic && magic[0] == 0x1F && magic[1] == 0x8B && magic[2] == 0x08;
}

Result<void> check_gzip_stream(int payload_fd) {
  if (auto rewound = rewind(payload_fd); !rewound) return rewound;
  z_stream z{};
  // Adding 16 to the window bits makes zlib expect a gzip wrapper and verify its trailer before it
  // reports the end of the stream.
  if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) return make_error("failed to start the gzip check");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::vector<unsigned char> in(kChunk), out(kChunk);
  int status = Z_OK;
  while (status != Z_STREAM_END) {
    auto n = read_some(payload_fd, in.data(), in.size());
    if (!n) return n.error();
    if (*n == 0) return make_error("unexpected end of file");
    z.next_in = in.data();
    z.avail_in = static_cast<uInt>(*n);
    // The output buffer is reused and its contents dropped, since only the verdict matters; one
    // input chunk can fill it many times.
    while (z.avail_in > 0 && status != Z_STREAM_END) {
      z.next_out = out.data();
      z.avail_out = static_cast<uInt>(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      if (status != Z_OK && status != Z_STREAM_END) {
        return make_error(z.msg ? z.msg : "invalid gzip data");
      }
    }
  }
  return {};
}

Result<void> unpack_appimage_entry(int payload_fd, int out_fd) {
  if (auto rewound = rewind(payload_fd); !rewound) return rewound;
  ArchiveReader reader(archive_read_new());
  archive* a = reader.get();
  if (!a) return make_error("failed to read the archive");
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  if (archive_read_open_fd(a, payload_fd, kChunk) != ARCHIVE_OK) return archive_failure(a);
  archive_entry* entry = nullptr;
  for (;;) {
    int status = archive_read_next_header(a, &entry);
    if (status == ARCHIVE_EOF) return make_error(kNoAppImageEntryMessage);
    if (status < ARCHIVE_WARN) return archive_failure(a);
    if (is_appimage_file(entry)) return copy_entry_data(a, entry, out_fd);
  }
}

}  // namespace veloran
