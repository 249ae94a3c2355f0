#pragma once
// What the install helper trusts: the update public key and the package
// managers are compiled in, never taken from the command line or the
// environment of whoever started it.

#include <string>
#include <vector>

#include "host/updater/package_format.hpp"

namespace veloran::install_helper {

struct HelperSettings {
  std::string public_key;  // standard base64 of the minisign public key text
  std::string dpkg;
  std::string rpm;
  // Where the private copy's folder may be made, in order.
  std::vector<std::string> copy_parents;

  const std::string& package_manager(PackageFormat format) const { return format == PackageFormat::deb ? dpkg : rpm; }
};

// The release helper: the build's update key, /usr/bin/dpkg and
// /usr/bin/rpm, a copy under /var/tmp (or /tmp). The tests' build of the
// helper takes the tool folder and the copy's parent from its environment
// and trusts the development key.
HelperSettings helper_settings();

}  // namespace veloran::install_helper
