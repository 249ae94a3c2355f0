#pragma once

#include <string>
#include <vector>

#include "host/base/result.hpp"
#include "host/updater/scratch_dir.hpp"

namespace veloran {

// A private directory on the same mount as the AppImage to replace, so that
// the new file can be renamed over the old one. The download is written to
// `payload_path()`; the directory goes with everything in it when the object
// dies.
class AppImageScratch {
 public:
  explicit AppImageScratch(ScratchDir dir) : dir_(std::move(dir)) {}

  const std::string& path() const { return dir_.path(); }
  std::string payload_path() const { return path() + "/payload"; }

 private:
  ScratchDir dir_;
};

// Where to look for room beside the AppImage, in order: the system temporary
// directory, the user's cache directory, the AppImage's own directory.
std::vector<std::string> appimage_scratch_candidates(const std::string& target_path);

// The first candidate in which a private directory can be made on the same
// mount as `target_path`; directories made on another mount are removed
// again. None: "cannot make a private folder in DIR: REASON" when a
// candidate on that mount could not take one, else "temp directory is not
// on the same mount point as the AppImage".
Result<AppImageScratch> find_appimage_scratch(const std::string& target_path,
                                              const std::vector<std::string>& candidates);

inline constexpr const char* kNotSameMountMessage = "temp directory is not on the same mount point as the AppImage";

}  // namespace veloran
