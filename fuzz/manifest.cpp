// The release manifest from the update server: any JSON gives a manifest
// or an error, and a manifest always converts to what the page receives,
// its date written back in a form that reads as the same moment.
//
// Input: the manifest's JSON text.

#include <string>

#include "fuzz/fuzz_check.hpp"
#include "host/updater/manifest.hpp"

using namespace veloran;

namespace {

bool same_time(const Rfc3339Time& a, const Rfc3339Time& b) {
  const auto significant = [](const std::string& fraction) {
    return fraction.substr(0, fraction.find_last_not_of('0') + 1);
  };
  return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
         a.second == b.second && a.offset_minutes == b.offset_minutes &&
         significant(a.fraction) == significant(b.fraction);
}

void check_date(std::string_view text) {
  auto time = parse_rfc3339(text);
  if (!time) return;
  auto written = format_rfc3339(*time);
  FUZZ_CHECK(written.ok());
  auto reread = parse_rfc3339(*written);
  FUZZ_CHECK(reread.ok());
  FUZZ_CHECK(same_time(*time, *reread));
}

void check_manifest(const nlohmann::json& json) {
  auto manifest = parse_release_manifest(json);
  if (!manifest) return;
  FUZZ_CHECK(manifest->platforms.has_value() != manifest->package.has_value());
  auto metadata = update_metadata(*manifest, "0.1.9");
  FUZZ_CHECK(metadata.ok());
  FUZZ_CHECK(parse_semver((*metadata)["version"].get<std::string>()).ok());
  if (manifest->pub_date) check_date((*metadata)["date"].get<std::string>());
  // The page receives the metadata as JSON text.
  FUZZ_CHECK(nlohmann::json::parse(metadata->dump(), nullptr, false) == *metadata);

  for (const BundleType bundle : {BundleType::AppImage, BundleType::Deb, BundleType::Rpm, BundleType::Unknown}) {
    const UpdateTarget target{"0.1.9", "linux", "x86_64", bundle};
    const auto keys = platform_keys(target);
    auto package = choose_package(*manifest, target);
    if (!manifest->platforms) {
      FUZZ_CHECK(package.ok() && package->url == manifest->package->url);
    } else if (package) {
      bool listed = false;
      for (const std::string& key : keys) listed = listed || manifest->platforms->count(key) == 1;
      FUZZ_CHECK(listed);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::as_text(data, size);
  check_date(text);
  const nlohmann::json json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_discarded()) check_manifest(json);
  return 0;
}
