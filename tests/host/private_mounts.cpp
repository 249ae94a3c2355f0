/*
 * Gives a test process its own view of the mounts and ties single mounts in it to C++ scopes. The
 * namespace has to be entered first, because ScopedMount mounts in whichever namespace the process
 * is in at that moment.
 */
#include "tests/host/private_mounts.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace veloran::test {
namespace {

bool write_proc(const char* path, const std::string& text) {
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool written = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  close(fd);
  return written;
}

}  // namespace

bool enter_private_mount_namespace() {
  if (unshare(CLONE_NEWNS) != 0) {
    // Read before unshare: inside a new user namespace without a map, these calls return the
    // overflow ids.
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    // Without privileges the kernel accepts a gid map only after setgroups is denied, so this
    // order matters.
    if (!write_proc("/proc/self/setgroups", "deny") ||
        !write_proc("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  // A new namespace inherits shared propagation; without this, mounts could still spread to the
  // namespace it came from.
  return mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

ScopedMount::ScopedMount(const std::string& source, const std::string& dir, const char* type, unsigned long flags,
                         const char* options)
    : dir_(dir) {
  std::filesystem::create_directories(dir);
  mounted_ = mount(source.c_str(), dir.c_str(), type, flags, options) == 0;
  EXPECT_TRUE(mounted_) << "mount " << dir << ": " << strerror(errno);
}

ScopedMount::~ScopedMount() {
  // A detached mount leaves the tree at once, even while files on it are open.
  if (mounted_) umount2(dir_.c_str(), MNT_DETACH);
}

ScopedMount tmpfs_at(const std::string& dir, const char* size) {
  return ScopedMount("tmpfs", dir, "tmpfs", 0, (std::string("size=") + size + ",mode=0755").c_str());
}

}  // namespace veloran::test
