/*
 * Picks a private directory for the package and checks that the downloaded file looks like the
 * expected format. Candidates are tried in order until one accepts a new directory. The format
 * check reads just the first 97 bytes, which covers both formats, and says nothing about the
 * signature or the rest of the contents.
 */
#include "host/updater/package_payload.hpp"

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <string_view>
#include <system_error>

namespace veloran {
namespace {

constexpr std::string_view kArMagic = "!<arch>\n";
constexpr std::string_view kRpmMagic = "\xED\xAB\xEE\xDB";
constexpr size_t kRpmMinimumSize = 97;

// GNU ar ends member names with '/', BSD ar pads them with spaces; dpkg
// takes both.
bool is_debian_package(std::string_view head) {
  // The name field is 16 bytes after the 8-byte magic, so fewer than 24 bytes cannot hold it.
  if (!head.starts_with(kArMagic) || head.size() < kArMagic.size() + 16) return false;
  std::string_view name = head.substr(kArMagic.size(), 16);
  // A name of nothing but spaces gives npos, and npos + 1 wraps to 0, leaving an empty name that
  // matches neither form.
  name = name.substr(0, name.find_last_not_of(' ') + 1);
  return name == "debian-binary" || name == "debian-binary/";
}

}  // namespace

const char* package_format_name(PackageFormat format) { return format == PackageFormat::deb ? "deb" : "rpm"; }

std::vector<std::string> package_dir_candidates() {
  std::vector<std::string> candidates = {g_get_tmp_dir(), g_get_user_cache_dir()};
  std::error_code error;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) candidates.push_back(exe.parent_path().string());
  return candidates;
}

Result<PackageDir> make_package_dir(PackageFormat format, const std::vector<std::string>& candidates) {
  for (const auto& candidate : candidates) {
    if (candidate.empty()) continue;
    // The reason for a failure is dropped and the next candidate gets its turn.
    if (auto dir = ScratchDir::create_in(candidate)) return PackageDir(std::move(*dir), format);
  }
  return make_error("failed to create temporary directory");
}

Result<void> check_package_payload(PackageFormat format, const std::string& payload_path) {
  std::ifstream file(payload_path, std::ios::binary);
  char buffer[kRpmMinimumSize] = {};
  file.read(buffer, sizeof buffer);
  // gcount is the number of bytes really read, so a missing or empty file gives an empty head and
  // is refused as invalid.
  std::string_view head(buffer, static_cast<size_t>(file.gcount()));
  bool valid = format == PackageFormat::deb ? is_debian_package(head)
                                             : head.starts_with(kRpmMagic) && head.size() >= kRpmMinimumSize;
  if (!valid) return make_error(kInvalidPackageMessage);
  return {};
}

}  // namespace veloran
