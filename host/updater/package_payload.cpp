/*
 * Lists the parent directories a downloaded package may go under and makes a private directory in
 * the first that allows it.
 */
#include "host/updater/package_payload.hpp"

#include <glib.h>

#include <filesystem>
#include <system_error>

namespace veloran {

std::vector<std::string> package_dir_candidates() {
  std::vector<std::string> candidates = {g_get_tmp_dir(), g_get_user_cache_dir()};
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  // When the link cannot be read, the list simply ends after two entries.
  if (!error) candidates.push_back(exe.parent_path().string());
  return candidates;
}

Result<PackageDir> make_package_dir(PackageFormat format, const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    // The reason a candidate failed is dropped here.
    if (auto dir = ScratchDir::create_in(candidate)) return PackageDir(std::move(*dir), format);
  }
  return make_error("failed to create temporary directory");
}

}  // namespace veloran
