#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "host/base/result.hpp"

namespace veloran {

// What an AppImage runtime hands the program it starts. A program started
// from another AppImage (a terminal, an editor) inherits that one's values.
struct AppImageVariables {
  std::optional<std::string> appimage;  // APPIMAGE: the AppImage file
  std::optional<std::string> appdir;    // APPDIR: where its files are mounted or extracted
  std::optional<std::string> file_id;   // VELORAN_APPIMAGE_ID: "device:inode" of the file our runtime opened

  static AppImageVariables from_environment();
};

// APPIMAGE when it names the file this program was started from, else why
// it is ignored (neither, when it is not set).
struct AppImageTrust {
  std::optional<std::string> appimage;
  std::string ignored_because;
};

// The program file `self` was started from the AppImage APPIMAGE names when
// that is the program file itself, or when `self` lies under APPDIR and the
// file APPIMAGE names is the one our runtime opened (VELORAN_APPIMAGE_ID).
// Another program's runtime sets an APPDIR that `self` is not under; the
// identity alone, copied from another environment, is not enough.
AppImageTrust judge_appimage(const AppImageVariables& variables, const std::filesystem::path& self);

// This process's AppImage, decided on the first call from the environment
// and /proc/self/exe; that call says in a "[cockpit]" line when APPIMAGE is
// ignored. The updater replaces it and a restart starts it. Call at start,
// before anything could have replaced the program file.
const std::optional<std::string>& trusted_appimage();

// The file that an AppImage update replaces: the trusted AppImage, else the
// running program itself (/proc/self/exe of a replaced program names a
// deleted file: ask at start).
Result<std::string> appimage_target_path();

}  // namespace veloran
