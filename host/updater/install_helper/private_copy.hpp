#pragma once
// The package as the helper installs it: copied out of the person's folder,
// where any of the person's programs may change it, into a fresh folder
// that only the helper's own user (root) can write. Everything after the
// copy reads only the copy.

#include <string>
#include <vector>

#include "host/base/result.hpp"
#include "host/updater/package_format.hpp"
#include "host/updater/scratch_dir.hpp"

namespace veloran::install_helper {

class PrivateCopy {
 public:
  // Refuses a `source` that is a symbolic link or not a regular file. The
  // folder is made in the first of `parents` that takes it.
  static Result<PrivateCopy> make(const std::string& source, PackageFormat format,
                                  const std::vector<std::string>& parents);

  const std::string& path() const { return path_; }

 private:
  PrivateCopy(ScratchDir dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}

  ScratchDir dir_;  // goes, with the copy, when the object dies
  std::string path_;
};

}  // namespace veloran::install_helper
