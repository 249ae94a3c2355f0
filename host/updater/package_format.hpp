#pragma once
// The two package formats that the system's package manager installs, and
// the check that a file is one of them. Shared by the cockpit and the
// install helper that runs as root.

#include <string>

#include "host/base/result.hpp"

namespace veloran {

enum class PackageFormat { deb, rpm };

// "deb" or "rpm": the suffix of the payload file and the name in messages.
const char* package_format_name(PackageFormat format);

// A Debian package starts "!<arch>\n" with the member "debian-binary"; an
// RPM starts ED AB EE DB and is at least 97 bytes long (the 96-byte lead
// and more). Anything else: "invalid updater binary format".
Result<void> check_package_payload(PackageFormat format, const std::string& payload_path);

inline constexpr const char* kInvalidPackageMessage = "invalid updater binary format";

}  // namespace veloran
