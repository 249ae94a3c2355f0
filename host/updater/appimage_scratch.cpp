#include "host/updater/appimage_scratch.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "host/updater/os_error.hpp"

namespace veloran {
namespace {

struct MountIdentity {
  unsigned dev_major = 0;
  unsigned dev_minor = 0;
  bool has_mount_id = false;
  unsigned long long mount_id = 0;
};

Result<MountIdentity> mount_identity(const std::string& path) {
  struct statx info {};
  if (statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &info) != 0) return os_error(errno);
  MountIdentity identity;
  identity.dev_major = info.stx_dev_major;
  identity.dev_minor = info.stx_dev_minor;
  identity.has_mount_id = (info.stx_mask & STATX_MNT_ID) != 0;
  identity.mount_id = info.stx_mnt_id;
  return identity;
}

// A bind mount keeps the device number, yet rename and link across it fail
// with EXDEV: where the kernel tells mounts apart, compare them too.
bool same_mount(const MountIdentity& a, const MountIdentity& b) {
  if (a.dev_major != b.dev_major || a.dev_minor != b.dev_minor) return false;
  if (a.has_mount_id && b.has_mount_id) return a.mount_id == b.mount_id;
  return true;
}

}  // namespace

std::vector<std::string> appimage_scratch_candidates(const std::string& target_path) {
  auto own_dir = std::filesystem::path(target_path).parent_path().string();
  return {g_get_tmp_dir(), g_get_user_cache_dir(), own_dir.empty() ? "." : own_dir};
}

Result<AppImageScratch> find_appimage_scratch(const std::string& target_path,
                                              const std::vector<std::string>& candidates) {
  auto target = mount_identity(target_path);
  if (!target) return target.error();
  // Why a candidate on the AppImage's own mount could not serve, which says
  // more than that none was found.
  std::optional<Error> failed_here;
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    auto dir = ScratchDir::create_in(candidate);
    if (!dir) {
      auto parent = mount_identity(candidate);
      if (!failed_here && parent && same_mount(*target, *parent)) {
        failed_here = make_error("cannot make a private folder in " + candidate + ": " + dir.error().message);
      }
      continue;
    }
    auto here = mount_identity(dir->path());
    if (here && same_mount(*target, *here)) return AppImageScratch(std::move(*dir));
    // Leaving the scope removes the directory made on the other mount.
  }
  if (failed_here) return *failed_here;
  return make_error(kNotSameMountMessage);
}

}  // namespace veloran
