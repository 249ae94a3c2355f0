/*
 * Prepares the place a download goes and later installs it from there. `prepare` stores either a
 * package directory or an AppImage scratch directory, and that stored choice, not the format,
 * steers `payload_path` and `install` afterwards.
 */
#include "host/updater/install_plan.hpp"

#include "host/updater/appimage_replace.hpp"
#include "host/updater/privileged_install.hpp"

namespace veloran {

Result<InstallPlan> InstallPlan::prepare(BundleType format, const std::string& program) {
  if (format == BundleType::Deb || format == BundleType::Rpm) {
    auto dir = make_package_dir(format == BundleType::Deb ? PackageFormat::deb : PackageFormat::rpm,
                                package_dir_candidates());
    if (!dir) return dir.error();
    return InstallPlan(std::move(*dir), program);
  }
  auto scratch = find_appimage_scratch(program, appimage_scratch_candidates(program));
  if (!scratch) return scratch.error();
  return InstallPlan(std::move(*scratch), program);
}

std::string InstallPlan::payload_path() const {
  return std::visit([](const auto& place) { return place.payload_path(); }, place_);
}

Result<void> InstallPlan::install() const {
  if (const auto* package = std::get_if<PackageDir>(&place_)) {
    // Checked here and not in `prepare`, since the payload is written between the two calls.
    if (auto checked = check_package_payload(package->format(), package->payload_path()); !checked) return checked;
    return install_package(*package);
  }
  return install_appimage(std::get<AppImageScratch>(place_), program_);
}

}  // namespace veloran
