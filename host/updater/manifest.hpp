#pragma once
// The release manifest served by the update endpoint, and the decisions
// taken on it: is it an update, and which package serves this copy.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/base/result.hpp"
#include "host/updater/endpoint_url.hpp"
#include "host/updater/semver.hpp"

namespace veloran {

// A date and time as RFC 3339 writes it, kept with its own offset.
struct Rfc3339Time {
  int year = 0, month = 0, day = 0;
  int hour = 0, minute = 0, second = 0;
  std::string fraction;    // digits after the decimal point, as written
  int offset_minutes = 0;  // east of UTC
};

Result<Rfc3339Time> parse_rfc3339(std::string_view text);
// Fails with "Failed to format date" for a value outside RFC 3339's range.
Result<std::string> format_rfc3339(const Rfc3339Time& time);

struct PackageSource {
  std::string url;
  std::string signature;  // standard base64 of the minisign signature file
};

struct ReleaseManifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<Rfc3339Time> pub_date;
  std::optional<std::map<std::string, PackageSource>> platforms;
  std::optional<PackageSource> package;  // the top-level url and signature
  nlohmann::json raw;                    // the whole manifest as served
};

Result<ReleaseManifest> parse_release_manifest(const nlohmann::json& json);

enum class Downgrades { Refused, Allowed };

// Newer than the current version; with downgrades allowed, any other version.
bool is_update(const ReleaseManifest& manifest, const SemVer& current, Downgrades downgrades);

// The platform keys tried in order: with the package format when it is
// known, then without it ("linux-x86_64-appimage", "linux-x86_64").
std::vector<std::string> platform_keys(const UpdateTarget& target);

// The first of `keys` present in `platforms`, or the top-level package when
// the manifest has no `platforms`. A check given a platform-key override
// passes that one key alone.
Result<PackageSource> choose_package_by_keys(const ReleaseManifest& manifest, const std::vector<std::string>& keys);
// The same with this copy's keys, `platform_keys(target)`.
Result<PackageSource> choose_package(const ReleaseManifest& manifest, const UpdateTarget& target);

// What the page receives about an update (the caller adds the handle `rid`):
// currentVersion, version, date (RFC 3339 or null), body (or null), rawJson.
Result<nlohmann::json> update_metadata(const ReleaseManifest& manifest, std::string_view current_version);

}  // namespace veloran
