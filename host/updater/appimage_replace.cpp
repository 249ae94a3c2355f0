#include "host/updater/appimage_replace.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "host/base/stderr_writer.hpp"
#include "host/base/unique_fd.hpp"
#include "host/updater/gzip_tar_entry.hpp"
#include "host/updater/os_error.hpp"

namespace veloran {
namespace {

// Rename and link fail with EXDEV across mounts, even when the device
// numbers matched when the scratch directory was chosen.
Error move_error(int error_number) {
  return error_number == EXDEV ? make_error(kNotSameMountMessage) : os_error(error_number);
}

// What link(2) answers where the file system has no hard links.
bool no_hard_links(int error_number) {
  return error_number == EPERM || error_number == EOPNOTSUPP || error_number == ENOSYS;
}

Result<UniqueFd> open_fd(const std::string& path, int flags, mode_t mode = 0) {
  UniqueFd fd(open(path.c_str(), flags | O_CLOEXEC, mode));
  if (!fd) return os_error(errno);
  return fd;
}

// The new content as an open file in the scratch directory: the payload
// itself, or the AppImage unpacked from it.
Result<std::string> prepare_new_file(const AppImageScratch& scratch, UniqueFd& new_fd,
                                     const AppImageInstallOptions& options) {
  auto payload = open_fd(scratch.payload_path(), O_RDONLY | O_NOFOLLOW);
  if (!payload) return payload.error();
  auto gzip = starts_with_gzip(payload->get());
  if (!gzip) return gzip.error();
  if (!*gzip) {
    new_fd = std::move(*payload);
    return scratch.payload_path();
  }
  if (options.on_step) options.on_step("check_gzip");
  if (auto checked = check_gzip_stream(payload->get()); !checked) return checked.error();
  if (options.on_step) options.on_step("unpack");
  std::string unpacked = scratch.path() + "/new_app.AppImage";
  auto out = open_fd(unpacked, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0700);
  if (!out) return out.error();
  if (auto written = unpack_appimage_entry(payload->get(), out->get()); !written) return written.error();
  new_fd = std::move(*out);
  return unpacked;
}

Result<void> sync_directory_of(const std::string& path) {
  auto dir = std::filesystem::path(path).parent_path().string();
  auto fd = open_fd(dir.empty() ? "." : dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return fd.error();
  if (fsync(fd->get()) != 0) return os_error(errno);
  return {};
}

}  // namespace

Result<void> install_appimage(const AppImageScratch& scratch, const std::string& target_path,
                              const AppImageInstallOptions& options) {
  auto step = [&](std::string_view name) {
    if (options.on_step) options.on_step(name);
  };
  struct stat old_file {};
  if (stat(target_path.c_str(), &old_file) != 0) return os_error(errno);

  // The old program stays reachable from the scratch directory until the
  // new one is in place. A file system without hard links (FAT, exFAT) goes
  // without: the rename below replaces the file in one step all the same.
  step("keep_old");
  if (link(target_path.c_str(), (scratch.path() + "/current_app.AppImage").c_str()) != 0 &&
      !no_hard_links(errno)) {
    return move_error(errno);
  }

  UniqueFd new_fd;
  auto new_path = prepare_new_file(scratch, new_fd, options);
  if (!new_path) return new_path.error();

  // Mode before fsync, so that the bits are on disk before the rename is.
  step("set_mode");
  if (fchmod(new_fd.get(), old_file.st_mode & 07777) != 0) return os_error(errno);
  step("sync_new");
  if (fsync(new_fd.get()) != 0) return os_error(errno);
  new_fd.reset();

  step("replace");
  if (rename(new_path->c_str(), target_path.c_str()) != 0) return move_error(errno);
  // The new program is in place from here on: a folder that cannot be
  // synced only leaves the rename less certain to survive a power cut, and
  // failing now would have the person install again what is installed.
  step("sync_dir");
  if (auto synced = sync_directory_of(target_path); !synced) {
    write_stderr_line("[cockpit] the update is installed, but its folder could not be synced: " +
                      synced.error().message);
  }

  step("remove_scratch");
  remove_tree(scratch.path());
  return {};
}

}  // namespace veloran
