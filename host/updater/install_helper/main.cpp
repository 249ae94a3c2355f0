// veloran-install-helper FORMAT PACKAGE SIGNATURE
//
// Installs a downloaded deb or rpm update as root, started by the cockpit
// through pkexec or sudo. The package lies in the person's own folder, where
// any program of theirs could replace it while the password dialog waits,
// so the helper trusts nothing it was given but the path: it copies the file
// into a folder only root can write, checks the copy's minisign signature
// (SIGNATURE, standard base64 of the signature file) against the update key
// compiled into it, checks the copy's format, and only then hands the copy
// to dpkg -i or rpm -U. Its exit statuses are in helper_status.hpp.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "host/updater/install_helper/helper_settings.hpp"
#include "host/updater/install_helper/helper_status.hpp"
#include "host/updater/install_helper/package_manager_run.hpp"
#include "host/updater/install_helper/private_copy.hpp"
#include "host/updater/minisign.hpp"
#include "host/updater/package_format.hpp"

namespace veloran::install_helper {
namespace {

std::optional<PackageFormat> format_named(std::string_view name) {
  if (name == "deb") return PackageFormat::deb;
  if (name == "rpm") return PackageFormat::rpm;
  return std::nullopt;
}

int fail(int status, const std::string& why) {
  std::fprintf(stderr, "%s: %s\n", kProgramName, why.c_str());
  return status;
}

int run(int argc, char** argv) {
  const HelperSettings settings = helper_settings();
  // Whatever the caller's environment held stays out of every step.
  clearenv();
  umask(077);
  if (argc != 4) return fail(kBadUsage, "usage: veloran-install-helper deb|rpm PACKAGE SIGNATURE");
  const auto format = format_named(argv[1]);
  if (!format) return fail(kBadUsage, std::string("unknown package format ") + argv[1]);

  auto copy = PrivateCopy::make(argv[2], *format, settings.copy_parents);
  if (!copy) return fail(kUnreadable, copy.error().message);
  if (auto verified = verify_minisign_file(settings.public_key, argv[3], copy->path()); !verified) {
    return fail(kSignatureFailed, verified.error().message);
  }
  if (auto valid = check_package_payload(*format, copy->path()); !valid) {
    return fail(kNotAPackage, valid.error().message);
  }
  const char* action = *format == PackageFormat::deb ? "-i" : "-U";
  if (!run_package_manager(settings.package_manager(*format), {action, copy->path()})) {
    return fail(kPackageManagerFailed, settings.package_manager(*format) + " failed");
  }
  return kInstalled;
}

}  // namespace
}  // namespace veloran::install_helper

int main(int argc, char** argv) { return veloran::install_helper::run(argc, argv); }
