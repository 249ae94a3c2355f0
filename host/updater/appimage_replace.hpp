#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "host/base/result.hpp"
#include "host/updater/appimage_scratch.hpp"

namespace veloran {

struct AppImageInstallOptions {
  // Called with the name of each step before it starts: "keep_old",
  // "check_gzip", "unpack", "set_mode", "sync_new", "replace", "sync_dir",
  // "remove_scratch". Tests stop the process there; production leaves it
  // empty.
  std::function<void(std::string_view step)> on_step;
};

// Replaces the file at `target_path` with the verified payload in `scratch`
// (an AppImage, or a gzip-compressed tar holding one). The path always holds
// either the whole old file or the whole new one, even if the process dies
// at any point: the new content is completed and synced beside the old file
// and then renamed over it, which also works while the old file runs. The
// new file keeps the old one's permission bits. On success the scratch
// directory is gone; on failure the old file is untouched. Once the new file
// is in place the install has succeeded, even when its folder cannot be
// synced afterwards (a "[cockpit]" line says so).
Result<void> install_appimage(const AppImageScratch& scratch, const std::string& target_path,
                              const AppImageInstallOptions& options = {});

}  // namespace veloran
