/*
 * Recognises a deb or rpm by its first bytes alone, reading at most 97 of them into a buffer that
 * both checks share.
 */
#include "host/updater/package_format.hpp"

#include <fstream>
#include <string_view>

namespace veloran {
namespace {

constexpr std::string_view kArMagic = "!<arch>\n";
constexpr std::string_view kRpmMagic = "\xED\xAB\xEE\xDB";
constexpr size_t kRpmMinimumSize = 97;

// GNU ar ends member names with '/', BSD ar pads them with spaces; dpkg
// takes both.
bool is_debian_package(std::string_view head) {
  // Needs 8 magic bytes plus the 16-byte name field, so anything under 24 bytes is refused before
  // `substr`.
  if (!head.starts_with(kArMagic) || head.size() < kArMagic.size() + 16) return false;
  std::string_view name = head.substr(kArMagic.size(), 16);
  // "debian-binary" and three spaces trims to 13 characters; a field of only spaces gives npos +
  // 1, which is 0, and so an empty name.
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  return name == "debian-binary" || name == "debian-binary/";
}

}  // namespace

const char* package_format_name(PackageFormat format) { return format == PackageFormat::deb ? "deb" : "rpm"; }

Result<void> check_package_payload(PackageFormat format, const std::string& payload_path) {
  std::ifstream file(payload_path, std::ios::binary);
  char buffer[kRpmMinimumSize] = {};
  file.read(buffer, sizeof buffer);
  // A file that can't be opened gives a count of 0 and fails as an invalid package.
  std::string_view head(buffer, static_cast<size_t>(file.gcount()));
  bool valid = format == PackageFormat::deb ? is_debian_package(head)
                                             : head.starts_with(kRpmMagic) && head.size() >= kRpmMinimumSize;
  if (!valid) return make_error(kInvalidPackageMessage);
  return {};
}

}  // namespace veloran
