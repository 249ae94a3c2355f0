/*
 * Uses APPIMAGE as given, without checking that the file exists; an empty value counts as unset
 * and falls through to the /proc/self/exe link.
 */
#include "host/updater/appimage_target.hpp"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace veloran {

Result<std::string> appimage_target_path() {
  if (const char* appimage = std::getenv("APPIMAGE"); appimage && *appimage) return std::string(appimage);
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error(error.message());
  return exe.string();
}

}  // namespace veloran
