#pragma once
// The downloaded Debian or RPM package, before it is handed to the package
// manager.

#include <string>
#include <vector>

#include "host/base/result.hpp"
#include "host/updater/package_format.hpp"
#include "host/updater/scratch_dir.hpp"

namespace veloran {

// A private temporary directory for the package; the download is written to
// `payload_path()` ("package.deb" or "package.rpm"). It goes with everything
// in it when the object dies.
class PackageDir {
 public:
  PackageDir(ScratchDir dir, PackageFormat format) : dir_(std::move(dir)), format_(format) {}

  const std::string& path() const { return dir_.path(); }
  PackageFormat format() const { return format_; }
  std::string payload_path() const { return path() + "/package." + package_format_name(format_); }

 private:
  ScratchDir dir_;
  PackageFormat format_;
};

// In order: the system temporary directory, the user's cache directory, the
// directory that holds the program file.
std::vector<std::string> package_dir_candidates();

// The first candidate in which a private directory can be made. None:
// "failed to create temporary directory".
Result<PackageDir> make_package_dir(PackageFormat format, const std::vector<std::string>& candidates);

}  // namespace veloran
