/*
 * Finds the install helper by resolving the running program's own file and swapping its file name
 * for the helper's.
 */
#include "host/updater/install_helper_path.hpp"

#include <filesystem>
#include <system_error>

#include "host/updater/install_helper/helper_status.hpp"

namespace veloran {

Result<std::string> install_helper_path() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error("Cannot find the program file: " + error.message());
  // Only builds the path; whether a file exists there isn't checked here.
  return (exe.parent_path() / install_helper::kProgramName).string();
}

}  // namespace veloran
