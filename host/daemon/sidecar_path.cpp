/*
 * Finds the daemon's path from the executable's, which itself comes from the proc file system.
 */
#include "host/daemon/sidecar_path.hpp"

#include <system_error>

namespace veloran {

Result<std::filesystem::path> sidecar_path(const std::filesystem::path& executable) {
  // The root directory is its own parent, so "/" fails here just as a bare file name does.
  if (!executable.has_parent_path() || executable.parent_path() == executable) {
    return make_error("current executable path has no parent");
  }
  std::filesystem::path dir = executable.parent_path();
  if (dir.filename() == "deps") dir = dir.parent_path();
  std::filesystem::path path = dir / kSidecarName;
  if (path.extension() == ".exe") path.replace_extension();
  return path;
}

Result<std::filesystem::path> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error(error.message());
  // A path whose last parts do not exist still resolves here without an error.
  auto resolved = std::filesystem::weakly_canonical(path, error);
  if (error) return make_error(error.message());
  return resolved;
}

}  // namespace veloran
