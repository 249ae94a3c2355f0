/*
 * Settles before the download where the payload goes, and later installs it from that same place.
 * `prepare` picks one of two variant alternatives, and `payload_path` and `install` branch on the
 * one held rather than on the format again. The plan owns its directory, so it must outlive both
 * the download and the installation.
 */
#include "host/updater/install_plan.hpp"

#include "host/updater/appimage_replace.hpp"
#include "host/updater/install_helper_path.hpp"

namespace veloran {

Result<InstallPlan> InstallPlan::prepare(BundleType format, const std::string& program,
                                         const std::string& signature) {
  if (format == BundleType::Deb || format == BundleType::Rpm) {
    auto helper = install_helper_path();
    if (!helper) return helper.error();
    auto dir = make_package_dir(format == BundleType::Deb ? PackageFormat::deb : PackageFormat::rpm,
                                package_dir_candidates());
    if (!dir) return dir.error();
    return InstallPlan(Package{std::move(*dir), InstallHelper{*helper, signature}}, program);
  }
  // AppImage and Unknown both arrive here, so a copy of unknown packaging is updated by replacing
  // `program`.
  auto scratch = find_appimage_scratch(program, appimage_scratch_candidates(program));
  if (!scratch) return scratch.error();
  return InstallPlan(std::move(*scratch), program);
}

std::string InstallPlan::payload_path() const {
  if (const auto* package = std::get_if<Package>(&place_)) return package->dir.payload_path();
  return std::get<AppImageScratch>(place_).payload_path();
}

Result<void> InstallPlan::install() const {
  if (const auto* package = std::get_if<Package>(&place_)) return install_package(package->dir, package->helper);
  return install_appimage(std::get<AppImageScratch>(place_), program_);
}

}  // namespace veloran
