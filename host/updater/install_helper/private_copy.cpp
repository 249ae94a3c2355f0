/*
 * Turns a path that others can change into a file that stays as it was read. `make` opens the
 * source once, checks that open file, creates a scratch folder and copies the bytes into a new
 * file there. The returned object owns the folder, so its path is valid only while the object
 * lives.
 */
#include "host/updater/install_helper/private_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/base/unique_fd.hpp"

namespace veloran::install_helper {
namespace {

Error system_error(const std::string& what) { return make_error(what + ": " + std::strerror(errno)); }

Result<void> copy_all(int from, int to) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t got = read(from, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return system_error("reading the package");
    if (got == 0) return {};
    // write may take only part of the buffer: of 65536 bytes it may accept 4096, and the loop goes
    // on from there.
    for (ssize_t written = 0; written < got;) {
      ssize_t n = write(to, buffer + written, static_cast<size_t>(got - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return system_error("writing the copy");
      written += n;
    }
  }
}

}  // namespace

Result<PrivateCopy> PrivateCopy::make(const std::string& source, PackageFormat format,
                                      const std::vector<std::string>& parents) {
  // O_NOFOLLOW: a link put where the package was is refused, not followed.
  // O_NONBLOCK: a FIFO put there cannot hold the helper up before fstat
  // turns it away.
  UniqueFd in(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!in) return system_error("opening " + source);
  struct stat st {};
  // Asks about the open descriptor, not the path, so the file checked is the file copied even if
  // the path is replaced meanwhile.
  if (fstat(in.get(), &st) != 0) return system_error("reading " + source);
  if (!S_ISREG(st.st_mode)) return make_error(source + " is not a regular file");
  // Clears O_NONBLOCK, which was needed only for the open.
  if (fcntl(in.get(), F_SETFL, 0) != 0) return system_error("reading " + source);

  // This error stands if `parents` is empty; otherwise the last parent's error is returned.
  Result<ScratchDir> dir = make_error("no folder for the copy");
  for (const auto& parent : parents) {
    dir = ScratchDir::create_in(parent);
    if (dir) break;
  }
  if (!dir) return dir.error();
  std::string path = dir->path() + "/package." + package_format_name(format);
  UniqueFd out(open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!out) return system_error("creating " + path);
  if (auto copied = copy_all(in.get(), out.get()); !copied) return copied.error();
  // A write error may surface only at close, so it is checked here; `release` keeps the destructor
  // from closing the descriptor again.
  if (close(out.release()) != 0) return system_error("writing " + path);
  return PrivateCopy(std::move(*dir), std::move(path));
}

}  // namespace veloran::install_helper
