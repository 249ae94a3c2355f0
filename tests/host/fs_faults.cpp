#include "fs_faults.hpp"

#include <dlfcn.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>

namespace veloran::test {
namespace {

std::atomic<bool> g_fail_directory_sync{false};
std::atomic<bool> g_no_links_no_modes{false};

template <typename F>
F real(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

FailingDirectorySync::FailingDirectorySync() { g_fail_directory_sync = true; }
FailingDirectorySync::~FailingDirectorySync() { g_fail_directory_sync = false; }
NoLinksNoModes::NoLinksNoModes() { g_no_links_no_modes = true; }
NoLinksNoModes::~NoLinksNoModes() { g_no_links_no_modes = false; }

}  // namespace veloran::test

using veloran::test::g_fail_directory_sync;
using veloran::test::g_no_links_no_modes;
using veloran::test::real;

extern "C" int fsync(int fd) {
  static const auto next = real<int (*)(int)>("fsync");
  struct stat info {};
  if (g_fail_directory_sync && fstat(fd, &info) == 0 && S_ISDIR(info.st_mode)) {
    errno = EIO;
    return -1;
  }
  return next(fd);
}

extern "C" int link(const char* from, const char* to) noexcept {
  static const auto next = real<int (*)(const char*, const char*)>("link");
  if (g_no_links_no_modes) {
    errno = EPERM;
    return -1;
  }
  return next(from, to);
}

extern "C" int chmod(const char* path, mode_t mode) noexcept {
  static const auto next = real<int (*)(const char*, mode_t)>("chmod");
  if (g_no_links_no_modes) {
    errno = EPERM;
    return -1;
  }
  return next(path, mode);
}
