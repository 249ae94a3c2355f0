/*
 * Checks the updater's path from a release's JSON to what the application uses. Raw JSON goes
 * through parse_release_manifest; the parsed value then feeds is_update, which compares versions,
 * choose_package, which picks a download for the running copy, and update_metadata, which builds
 * the JSON for the page. The last tests cover the RFC 3339 dates that the manifest carries. Error
 * messages are compared word for word, so a change of wording in the updater has to be repeated
 * here.
 */
#include "host/updater/manifest.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

using nlohmann::json;

const UpdateTarget kAppImage{"1.0.0", "linux", "x86_64", BundleType::AppImage};
// Compared as plain text in the package tests, so choose_package has to hand it back unchanged.
const char kSignature[] = "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZQ==";

json platform(const char* url) { return {{"url", url}, {"signature", kSignature}}; }

// Parses JSON that the test expects to be valid. ASSERT_TRUE cannot be used in a function that
// returns a value, so a failure is recorded and an empty manifest returned, and the calling test
// runs on.
ReleaseManifest manifest(const json& raw) {
  auto parsed = parse_release_manifest(raw);
  EXPECT_TRUE(parsed.ok()) << raw.dump() << ": " << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? *parsed : ReleaseManifest{};
}

TEST(ReleaseManifest, ReadsTheVersionFromVersionOrName) {
  // A leading v is dropped however often it is repeated, and `version` wins over `name`: in the
  // last case the unusable name is not an error.
  const std::pair<json, const char*> cases[] = {
      {{{"version", "1.2.3"}}, "1.2.3"},
      {{{"name", "1.2.3"}}, "1.2.3"},
      {{{"version", "v2.0.0-rc.1"}}, "2.0.0-rc.1"},
      {{{"version", "vvv2.0.0"}}, "2.0.0"},
      {{{"version", "3.0.0"}, {"name", "not a version"}}, "3.0.0"},
  };
  // The pair is taken by value, so that the members every manifest without platforms needs can be
  // added to the copy.
  for (auto [raw, expected] : cases) {
    raw["url"] = "https://dl.example/app.AppImage";
    raw["signature"] = kSignature;
    EXPECT_EQ(manifest(raw).version.to_string(), expected) << raw.dump();
  }
}

TEST(ReleaseManifest, KeepsEveryMemberAndTheWholeJson) {
  // The date joins several edge cases: a lower-case t, a leap day, a leap second (60) and a
  // fraction ending in zero. It is written back with an upper-case T and .250 shortened to .25,
  // while the second 60 and the offset stay.
  const json raw = {{"version", "1.1.0"},
                    {"notes", "Faster deck"},
                    {"pub_date", "2024-02-29t23:59:60.250-05:30"},
                    {"platforms", {{"linux-x86_64", platform("https://dl.example/a.AppImage")}}},
                    {"extra", {1, 2, 3}}};
  const ReleaseManifest m = manifest(raw);
  EXPECT_EQ(m.notes, "Faster deck");
  ASSERT_TRUE(m.pub_date.has_value());
  EXPECT_EQ(format_rfc3339(*m.pub_date).value(), "2024-02-29T23:59:60.25-05:30");
  ASSERT_TRUE(m.platforms.has_value());
  EXPECT_EQ(m.platforms->at("linux-x86_64").url, "https://dl.example/a.AppImage");
  EXPECT_FALSE(m.package.has_value());
  // `extra` has no field of its own, so only the raw copy can keep it.
  EXPECT_EQ(m.raw, raw);
}

TEST(ReleaseManifest, RefusesWhatItCannotUse) {
  const json top_level = {{"version", "1.1.0"}, {"url", "https://dl.example/a"}, {"signature", kSignature}};
  // Returns the valid manifest with one member replaced, or erased when the value is the discarded
  // marker. Each case built with it thus differs from a usable manifest in a single place, which
  // the message must name.
  auto with = [&](const char* key, json value) {
    json raw = top_level;
    if (value.is_discarded()) {
      raw.erase(key);
    } else {
      raw[key] = std::move(value);
    }
    return raw;
  };
  // A discarded value is distinct from null, so the cases can tell an absent member from one that
  // is present and null.
  const json missing = json::value_t::discarded;
  // Messages quote the version after its v is removed, so v01.1.0 is reported as 01.1.0. Date
  // offsets count from zero and may point just past the end: `2024-01-01 10:00` has 16 characters,
  // and the missing colon is reported at offset 16. A null signature gets the same message as an
  // absent one.
  const std::pair<json, std::string> cases[] = {
      {with("url", missing), "the `url` field was not set on the updater response"},
      {with("signature", missing), "the `signature` field was not set on the updater response"},
      {with("signature", nullptr), "the `signature` field was not set on the updater response"},
      {with("version", missing), "the `version` field was not set on the updater response"},
      {with("version", "1.1"), "invalid semantic version `1.1`: expected three numbers major.minor.patch"},
      {with("version", "v01.1.0"), "invalid semantic version `01.1.0`: the major number has a leading zero"},
      {with("version", 2), "invalid value for `version`: expected a string, found number"},
      {with("pub_date", "2024-02-30T10:00:00Z"),
       "invalid value for `pub_date`: `2024-02-30T10:00:00Z` is not an RFC 3339 date and time: the day does not "
       "exist in that month"},
      {with("pub_date", "2024-01-01 10:00"),
       "invalid value for `pub_date`: `2024-01-01 10:00` is not an RFC 3339 date and time: expected `:` at offset 16"},
      {with("pub_date", "2024-01-01T10:00:00"),
       "invalid value for `pub_date`: `2024-01-01T10:00:00` is not an RFC 3339 date and time: expected a time zone "
       "offset (`Z` or ±hh:mm) at offset 19"},
      {with("pub_date", "2024-01-01T10:00:00+24:00"),
       "invalid value for `pub_date`: `2024-01-01T10:00:00+24:00` is not an RFC 3339 date and time: the time zone "
       "offset is out of range at offset 25"},
      {with("notes", json::array()), "invalid value for `notes`: expected a string, found array"},
      {with("url", "/relative/app.AppImage"), "invalid value for `url`: URI ‘/relative/app.AppImage’ is not an absolute URI"},
      {with("platforms", "linux"), "invalid value for `platforms`: expected an object, found string"},
      {with("platforms", {{"linux-x86_64", {{"url", "https://dl.example/a"}}}}),
       "the `signature` field was not set on the platform `linux-x86_64`"},
      {json::array(), "the updater response is not a JSON object, found array"},
  };
  for (const auto& [raw, message] : cases) {
    auto parsed = parse_release_manifest(raw);
    ASSERT_FALSE(parsed.ok()) << raw.dump();
    EXPECT_EQ(parsed.error().message, message) << raw.dump();
  }
}

TEST(ReleaseManifest, PlatformsMakeTheTopLevelPackageOptional) {
  // The object is empty, yet its presence alone lifts the need for a top-level url and signature.
  const ReleaseManifest m = manifest({{"version", "1.1.0"}, {"platforms", json::object()}});
  EXPECT_TRUE(m.platforms.has_value() && m.platforms->empty());
}

TEST(ReleaseManifest, AnUpdateIsANewerVersionUnlessDowngradesAreAllowed) {
  const SemVer current = *parse_semver("1.0.0");
  struct Case {
    const char* version;
    bool update;
    bool update_with_downgrades;
  };
  // With downgrades allowed, every case but the two equal to 1.0.0 is an update, older ones
  // included. A pre-release sorts below its release, so 1.0.0-rc.1 counts as older. Build metadata
  // takes part in the comparison, which semantic version precedence would ignore: 1.0.0+build.2 is
  // newer than 1.0.0.
  const Case cases[] = {
      {"1.0.1", true, true},    {"v1.0.0", false, false},      {"1.0.0", false, false},
      {"0.9.9", false, true},   {"1.0.0-rc.1", false, true},   {"1.0.0+build.2", true, true},
  };
  for (const Case& c : cases) {
    const ReleaseManifest m = manifest({{"version", c.version}, {"platforms", json::object()}});
    EXPECT_EQ(is_update(m, current, Downgrades::Refused), c.update) << c.version;
    EXPECT_EQ(is_update(m, current, Downgrades::Allowed), c.update_with_downgrades) << c.version;
  }
}

TEST(ReleaseManifest, ChoosesThePackageForThisCopy) {
  const json both = {{"linux-x86_64-appimage", platform("https://dl.example/app.AppImage")},
                     {"linux-x86_64", platform("https://dl.example/app.tar.gz")},
                     {"linux-x86_64-deb", platform("https://dl.example/app.deb")}};
  struct Case {
    json platforms;
    UpdateTarget target;
    const char* url;
  };
  // The key with the bundle format is tried before the plain one. There is no linux-x86_64-rpm
  // entry, so an Rpm copy ends at linux-x86_64 and gets app.tar.gz; an Unknown bundle has no
  // format key to try and gets the same.
  const Case cases[] = {
      {both, kAppImage, "https://dl.example/app.AppImage"},
      {both, {"1.0.0", "linux", "x86_64", BundleType::Deb}, "https://dl.example/app.deb"},
      {both, {"1.0.0", "linux", "x86_64", BundleType::Rpm}, "https://dl.example/app.tar.gz"},
      {both, {"1.0.0", "linux", "x86_64", BundleType::Unknown}, "https://dl.example/app.tar.gz"},
      // An AppImage copy falls back to the key without the format.
      {{{"linux-x86_64", platform("https://dl.example/app.tar.gz")}}, kAppImage, "https://dl.example/app.tar.gz"},
  };
  for (const Case& c : cases) {
    auto package = choose_package(manifest({{"version", "2.0.0"}, {"platforms", c.platforms}}), c.target);
    ASSERT_TRUE(package.ok()) << package.error().message;
    EXPECT_EQ(package->url, c.url);
    EXPECT_EQ(package->signature, kSignature);
  }

  // Without a platforms object the top-level url and signature are the package.
  auto top_level = choose_package(
      manifest({{"version", "2.0.0"}, {"url", "https://dl.example/any"}, {"signature", "c2ln"}}), kAppImage);
  ASSERT_TRUE(top_level.ok());
  EXPECT_EQ(top_level->url, "https://dl.example/any");
  EXPECT_EQ(top_level->signature, "c2ln");
}

TEST(ReleaseManifest, NamesTheTriedKeysWhenNoneIsPresent) {
  const ReleaseManifest m =
      manifest({{"version", "2.0.0"}, {"platforms", {{"linux-aarch64", platform("https://dl.example/a")}}}});
  // The keys are listed in the order they were tried, and an Unknown bundle lists just the plain
  // one.
  const std::pair<UpdateTarget, const char*> cases[] = {
      {kAppImage,
       "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {{"1.0.0", "linux", "x86_64", BundleType::Unknown},
       "None of the fallback platforms `[\"linux-x86_64\"]` were found in the response `platforms` object"},
  };
  for (const auto& [target, message] : cases) {
    auto package = choose_package(m, target);
    ASSERT_FALSE(package.ok());
    EXPECT_EQ(package.error().message, message);
  }
}

// A check given a platform-key override tries that key alone.
TEST(ReleaseManifest, AnOverriddenPlatformKeyIsTheOnlyOneTried) {
  const ReleaseManifest m = manifest({{"version", "2.0.0"},
                                      {"platforms",
                                       {{"linux-x86_64", platform("https://dl.example/app.tar.gz")},
                                        {"linux-aarch64-deb", platform("https://dl.example/arm.deb")}}}});
  auto chosen = choose_package_by_keys(m, {"linux-aarch64-deb"});
  ASSERT_TRUE(chosen.ok()) << chosen.error().message;
  EXPECT_EQ(chosen->url, "https://dl.example/arm.deb");

  // The manifest does hold linux-x86_64, but given keys get no fallback, so the lookup fails and
  // names the one key.
  auto missing = choose_package_by_keys(m, {"linux-riscv64"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message,
            "None of the fallback platforms `[\"linux-riscv64\"]` were found in the response `platforms` object");
}

TEST(ReleaseManifest, MetadataForThePage) {
  const json raw = {{"version", "v1.2.0"},
                    {"notes", "Notes"},
                    {"pub_date", "2020-06-22T19:25:57.000Z"},
                    {"url", "https://dl.example/a"},
                    {"signature", kSignature}};
  // `version` and `date` are the normalised forms, without the v and the zero fraction, while
  // `rawJson` keeps both as they arrived.
  EXPECT_EQ(update_metadata(manifest(raw), "1.0.0").value(),
            (json{{"currentVersion", "1.0.0"},
                  {"version", "1.2.0"},
                  {"date", "2020-06-22T19:25:57Z"},
                  {"body", "Notes"},
                  {"rawJson", raw}}));

  // Absent notes and date are written as null members, not left out; at() would throw if the keys
  // were missing.
  const json bare = {{"version", "1.2.0"}, {"platforms", json::object()}};
  const json metadata = update_metadata(manifest(bare), "1.0.0").value();
  EXPECT_TRUE(metadata.at("date").is_null());
  EXPECT_TRUE(metadata.at("body").is_null());
}

TEST(Rfc3339, WritesBackWhatItReads) {
  // Output has one form: an upper-case T between date and time, and Z for a zero offset. Other
  // offsets and all nine fraction digits are kept. The year 2000 has a leap day because it divides
  // by 400.
  const std::pair<const char*, const char*> cases[] = {
      {"2020-06-22T19:25:57Z", "2020-06-22T19:25:57Z"},
      {"2020-06-22t19:25:57z", "2020-06-22T19:25:57Z"},
      {"2020-06-22 19:25:57+00:00", "2020-06-22T19:25:57Z"},
      {"2020-06-22T19:25:57.123456789+02:00", "2020-06-22T19:25:57.123456789+02:00"},
      {"0000-01-01T00:00:00-23:59", "0000-01-01T00:00:00-23:59"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00Z"},
  };
  for (const auto& [text, written] : cases) {
    auto time = parse_rfc3339(text);
    ASSERT_TRUE(time.ok()) << text << ": " << time.error().message;
    EXPECT_EQ(format_rfc3339(*time).value(), written);
  }
  // In turn: 1900 is no leap year, month 13, hour 24, a point without digits, a trailing space and
  // a year of two digits.
  for (const char* bad : {"1900-02-29T00:00:00Z", "2020-13-01T00:00:00Z", "2020-06-22T24:00:00Z",
                          "2020-06-22T19:25:57.Z", "2020-06-22T19:25:57Z ", "20-06-22T19:25:57Z"}) {
    EXPECT_FALSE(parse_rfc3339(bad).ok()) << bad;
  }
}

TEST(Rfc3339, AValueOutsideItsRangeCannotBeWritten) {
  // RFC 3339 has four digits for the year, so text cannot supply this value; the field is raised
  // by hand after parsing.
  Rfc3339Time year_10000 = *parse_rfc3339("9999-12-31T23:59:59Z");
  year_10000.year = 10000;
  auto text = format_rfc3339(year_10000);
  ASSERT_FALSE(text.ok());
  EXPECT_EQ(text.error().message, "Failed to format date");

  ReleaseManifest m = manifest({{"version", "1.2.0"}, {"platforms", json::object()}});
  // An unwritable date has to fail the whole metadata with the formatter's own message, not turn
  // into a null `date` as an absent one does.
  m.pub_date = year_10000;
  auto metadata = update_metadata(m, "1.0.0");
  ASSERT_FALSE(metadata.ok());
  EXPECT_EQ(metadata.error().message, "Failed to format date");
}

}  // namespace
}  // namespace veloran
