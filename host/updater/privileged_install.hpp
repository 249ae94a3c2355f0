#pragma once

#include <string>

#include "host/base/result.hpp"
#include "host/updater/package_payload.hpp"

namespace veloran {

// The root side of the install: the helper program and what it checks the
// package against.
struct InstallHelper {
  std::string program;    // absolute path of veloran-install-helper
  std::string signature;  // standard base64 of the package's minisign signature file
};

// Has the helper install the verified package in `dir` as root; the helper
// checks its own copy again, so a package swapped while a dialog waits is
// never installed. Tries in order, stopping at the first attempt in which
// the helper ran: pkexec; then a password from zenity (or kdialog) given to
// `sudo -S` on its standard input; then plain sudo. A missing pkexec or
// one that refuses (127) leads to the password; a dismissed pkexec dialog
// (126) is the person's answer and ends the install. Blocks the calling
// thread while the commands run.
//   Failures: "invalid updater binary format" (the payload is not a package
//   of that format), "Authentication failed or was cancelled" (dismissed,
//   or no password given), "Failed to install package" (the package manager
//   failed, or no attempt reached the helper), the helper's own refusal,
//   or the system's message for a sudo or helper that cannot be started.
Result<void> install_package(const PackageDir& dir, const InstallHelper& helper);

inline constexpr const char* kAuthenticationFailedMessage = "Authentication failed or was cancelled";
inline constexpr const char* kInstallFailedMessage = "Failed to install package";

}  // namespace veloran
