/*
 * Keeps pictures on disk under the hash of their content. Storing checks the format, then looks
 * for the file, then the cap, so a picture already held is answered even when the cap is reached.
 * New bytes go to a hidden side file that is renamed into place, and the running total grows only
 * after that rename.
 */
#include "host/facilities/journal/journal_pictures.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/base/glib_ptr.hpp"
#include "host/base/unique_fd.hpp"
#include "host/updater/os_error.hpp"

namespace veloran {
namespace {

bool known_format(std::string_view format) {
  return format == "png" || format == "jpeg" || format == "gif" || format == "webp";
}

std::string sha256_hex(std::string_view bytes) {
  GCharPtr hex(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(bytes.data()),
                                           bytes.size()));
  return hex.get();
}

Result<void> write_synced(const std::string& path, std::string_view bytes) {
  // O_EXCL makes this fail on an existing file, which is why the caller removes a leftover side
  // file first.
  UniqueFd file(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!file) return os_error(errno);
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = write(file.get(), bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_error(errno);
    // write may take fewer bytes than asked, so the loop goes on from where it stopped.
    written += static_cast<size_t>(n);
  }
  // Synced before the caller renames, so that after a crash the final name does not stand on
  // half-written data.
  if (fsync(file.get()) != 0) return os_error(errno);
  return {};
}

}  // namespace

JournalPictures::JournalPictures(std::string folder, uint64_t cap) : folder_(std::move(folder)), cap_(cap) {
  std::error_code error;
  // With the error code, a pictures folder that does not exist yet gives an empty loop and a total
  // of 0.
  for (const auto& entry : std::filesystem::directory_iterator(folder_ + "/pictures", error)) {
    if (entry.is_regular_file(error)) stored_ += entry.file_size(error);
  }
}

Result<std::string> JournalPictures::store(std::string_view bytes, std::string_view format) {
  if (!known_format(format)) return make_error("pictures of format " + std::string(format) + " are not kept");
  const std::string name = "pictures/" + sha256_hex(bytes) + "." + std::string(format);
  const std::string path = folder_ + "/" + name;
  struct stat held {};
  if (lstat(path.c_str(), &held) == 0) return name;
  // Reaching the cap exactly is allowed: with 199 of 200 MiB stored, a picture of 1 MiB fits and
  // one a byte larger does not.
  if (stored_ + bytes.size() > cap_) {
    return make_error("the session's pictures reached their cap of " + std::to_string(cap_ / (1024 * 1024)) + " MiB");
  }
  const std::string pictures = folder_ + "/pictures";
  if (mkdir(pictures.c_str(), 0700) != 0 && errno != EEXIST) return os_error(errno);
  // Position 9 skips "pictures/", giving ".<hash>.png.part" in the same folder, where a rename
  // replaces the name in one step.
  const std::string aside = pictures + "/." + name.substr(9) + ".part";
  unlink(aside.c_str());
  if (auto written = write_synced(aside, bytes); !written) {
    unlink(aside.c_str());
    return written.error();
  }
  if (rename(aside.c_str(), path.c_str()) != 0) {
    // Saved because unlink may change errno.
    const int failure = errno;
    unlink(aside.c_str());
    return os_error(failure);
  }
  stored_ += bytes.size();
  return name;
}

}  // namespace veloran
