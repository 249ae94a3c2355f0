/*
 * Decides which file on disk counts as this program for updates and restarts. The environment
 * variables are only claims, so judge_appimage() checks them against the running executable and
 * the file's device and inode, and gives a reason when it refuses. trusted_appimage() does this
 * once per process and keeps the result; appimage_target_path() falls back to the executable
 * itself when there is no trusted AppImage.
 */
#include "host/updater/appimage_target.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "host/base/stderr_writer.hpp"

namespace veloran {
namespace {

// A variable set to an empty string counts as unset.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

Result<struct stat> stat_of(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return make_error(std::strerror(errno));
  return st;
}

bool same_file(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Whether `path` lies inside `dir` (both canonical), not just beside it
// with a longer name.
bool lies_under(const std::filesystem::path& path, const std::filesystem::path& dir) {
  // Compares whole path components: /tmp/ab/x is not under /tmp/a, because ab and a differ before
  // `dir` is used up. A path equal to `dir` is not under it either, as nothing of it is left over.
  auto [dir_end, path_at] = std::mismatch(dir.begin(), dir.end(), path.begin(), path.end());
  return dir_end == dir.end() && path_at != path.end();
}

// Decimal device and inode, such as 2049:131. It is compared as text with VELORAN_APPIMAGE_ID, so
// both must be written in exactly this form.
std::string identity_of(const struct stat& st) {
  return std::to_string(static_cast<unsigned long long>(st.st_dev)) + ":" +
         std::to_string(static_cast<unsigned long long>(st.st_ino));
}

AppImageTrust ignored(std::string why) { return {std::nullopt, std::move(why)}; }

Result<std::filesystem::path> this_program() {
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return make_error(error.message());
  return exe;
}

}  // namespace

AppImageVariables AppImageVariables::from_environment() {
  return {variable("APPIMAGE"), variable("APPDIR"), variable("VELORAN_APPIMAGE_ID")};
}

AppImageTrust judge_appimage(const AppImageVariables& variables, const std::filesystem::path& self) {
  // Leaves the reason empty too, which tells an unset variable from a refused one.
  if (!variables.appimage) return {};
  const std::string& appimage = *variables.appimage;
  if (!std::filesystem::path(appimage).is_absolute()) return ignored("it is not an absolute path");
  auto named = stat_of(appimage);
  if (!named) return ignored("it cannot be read (" + named.error().message + ")");
  // Started as the file itself (a copy of the program with APPIMAGE set
  // to it): nothing else could be meant.
  if (auto own = stat_of(self.string()); own && same_file(*named, *own)) return {appimage, ""};

  if (!variables.appdir) return ignored("APPDIR is not set, so no AppImage runtime started this program");
  std::error_code error;
  // `self` comes from /proc/self/exe with its links resolved, so APPDIR must be resolved as well
  // before their components can be compared. An APPDIR that cannot be resolved is refused like one
  // that does not match.
  const auto appdir = std::filesystem::canonical(*variables.appdir, error);
  if (error || !lies_under(self, appdir)) {
    return ignored("this program (" + self.string() + ") does not lie under APPDIR (" + *variables.appdir +
                   "), so the runtime of another AppImage set it");
  }
  if (!variables.file_id) return ignored("VELORAN_APPIMAGE_ID is not set, so the runtime did not name its file");
  if (*variables.file_id != identity_of(*named)) {
    return ignored("it is not the file the AppImage runtime opened (VELORAN_APPIMAGE_ID " + *variables.file_id +
                   ", the file " + identity_of(*named) + ")");
  }
  return {appimage, ""};
}

const std::optional<std::string>& trusted_appimage() {
  // The static initialiser runs once, even with several threads calling, so the line below is
  // written at most once and later changes to the environment have no effect.
  static const std::optional<std::string> trusted = [] {
    const auto variables = AppImageVariables::from_environment();
    if (!variables.appimage) return std::optional<std::string>();
    auto self = this_program();
    AppImageTrust trust = self ? judge_appimage(variables, *self)
                               : ignored("this program's own file is unknown (" + self.error().message + ")");
    if (!trust.appimage) {
      write_stderr_line("[cockpit] APPIMAGE=" + *variables.appimage + " is ignored: " + trust.ignored_because +
                        "; updates replace, and a restart starts, this program's own file");
    }
    return trust.appimage;
  }();
  return trusted;
}

Result<std::string> appimage_target_path() {
  if (const auto& appimage = trusted_appimage()) return *appimage;
  auto exe = this_program();
  if (!exe) return exe.error();
  return exe->string();
}

}  // namespace veloran
