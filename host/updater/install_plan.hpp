#pragma once
// Where a downloaded package is written and how it is then installed, by
// the package format of this copy: a deb or rpm goes to the package manager
// from a private temporary directory; an AppImage (and any other or unknown
// format) replaces the program file from a scratch directory on that file's
// own mount, so that the download is renamed into place without a copy.

#include <string>
#include <variant>

#include "host/base/result.hpp"
#include "host/updater/appimage_scratch.hpp"
#include "host/updater/endpoint_url.hpp"
#include "host/updater/package_payload.hpp"
#include "host/updater/privileged_install.hpp"

namespace veloran {

class InstallPlan {
 public:
  // `program` is the file an AppImage update replaces; `signature` (the
  // package's, standard base64) is checked again as root by the helper that
  // installs a deb or rpm.
  static Result<InstallPlan> prepare(BundleType format, const std::string& program, const std::string& signature);

  // The file the download is written to.
  std::string payload_path() const;

  // Installs the verified payload; blocks while files are written or the
  // package manager runs.
  Result<void> install() const;

 private:
  struct Package {
    PackageDir dir;
    InstallHelper helper;
  };
  using Place = std::variant<AppImageScratch, Package>;
  InstallPlan(Place place, std::string program) : place_(std::move(place)), program_(std::move(program)) {}

  Place place_;
  std::string program_;
};

}  // namespace veloran
