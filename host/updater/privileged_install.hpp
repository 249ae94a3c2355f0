#pragma once

#include "host/base/result.hpp"
#include "host/updater/package_payload.hpp"

namespace veloran {

// Installs the verified package in `dir` with `dpkg -i` or `rpm -U` as root,
// stopping at the first attempt that succeeds: pkexec; then a password from
// zenity (or kdialog) given to `sudo -S` on its standard input; then plain
// sudo. Blocks the calling thread while the commands run.
//   Failures: "invalid updater binary format" (the payload is not a package
//   of that format), "Authentication failed or was cancelled" (no password
//   given), "Failed to install package" (the last attempt failed), or the
//   system's message for a command that cannot be started.
Result<void> install_package(const PackageDir& dir);

inline constexpr const char* kAuthenticationFailedMessage = "Authentication failed or was cancelled";
inline constexpr const char* kInstallFailedMessage = "Failed to install package";

}  // namespace veloran
