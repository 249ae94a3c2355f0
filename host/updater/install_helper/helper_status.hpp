#pragma once
// How the install helper ends, as the cockpit reads it from the exit status
// of pkexec or sudo. The failures sit far from 1 (sudo's own failure, and
// what dpkg or rpm return), 126 (pkexec: the dialog was dismissed) and 127
// (pkexec: not authorised), so a status in this range means the helper
// itself ran as root.

namespace veloran::install_helper {

inline constexpr int kInstalled = 0;
inline constexpr int kPackageManagerFailed = 90;  // dpkg or rpm ran and failed
inline constexpr int kSignatureFailed = 91;       // the private copy is not what was signed
inline constexpr int kNotAPackage = 92;           // the private copy is not a package of the format
inline constexpr int kUnreadable = 93;            // not a regular file (a link, say) or not copied
inline constexpr int kBadUsage = 94;              // wrong arguments

// The status's meaning as the page shows it; null for a status the helper
// never ends with.
inline const char* status_message(int status) {
  switch (status) {
    case kPackageManagerFailed: return "Failed to install package";
    case kSignatureFailed: return "The signature verification failed";
    case kNotAPackage: return "invalid updater binary format";
    case kUnreadable: return "The downloaded package could not be read safely for installation";
    case kBadUsage: return "The install helper was started with wrong arguments";
    default: return nullptr;
  }
}

inline constexpr const char* kProgramName = "veloran-install-helper";

}  // namespace veloran::install_helper
