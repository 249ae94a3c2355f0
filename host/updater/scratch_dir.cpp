#include "host/updater/scratch_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

#include "host/updater/os_error.hpp"

namespace veloran {

Result<ScratchDir> ScratchDir::create_in(const std::string& parent) {
  std::string pattern = parent + "/veloran-update-XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) return os_error(errno);
  ScratchDir dir(buffer.data());
  // mkdtemp asks for 0700, but a strange umask could have taken bits away.
  if (chmod(dir.path_.c_str(), 0700) == 0) return dir;
  // FAT and exFAT keep no modes of their own: every folder has those of the
  // mount, and chmod fails. Such a folder serves when nobody else may write
  // in it, which is what keeps the download from being swapped.
  const int error = errno;
  struct stat info {};
  if (stat(dir.path_.c_str(), &info) != 0) return os_error(errno);
  if (info.st_uid == geteuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return dir;
  return os_error(error);
}

ScratchDir::ScratchDir(ScratchDir&& other) noexcept : path_(std::exchange(other.path_, {})) {}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
  // Without this test, assigning an object to itself would delete its own directory.
  if (this != &other) {
    if (!path_.empty()) remove_tree(path_);
    path_ = std::exchange(other.path_, {});
  }
  return *this;
}

ScratchDir::~ScratchDir() {
  if (!path_.empty()) remove_tree(path_);
}

void remove_tree(const std::string& path) {
  // The error_code form reports failures without throwing a filesystem error, which matters
  // because the destructor and the noexcept move call this.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

}  // namespace veloran
