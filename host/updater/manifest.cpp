/*
 * Turns the update endpoint's JSON into a `ReleaseManifest` and answers questions about it.
 * `parse_release_manifest` reads the members in turn and stops at the first error, so the later
 * steps work on values whose types, dates and URLs were already checked. `is_update` then compares
 * versions, the choose functions pick a package, and `update_metadata` builds the JSON for the
 * page. The functions share no mutable state. Dates pass through a reader and a formatter that
 * apply the same ranges.
 */
#include "host/updater/manifest.hpp"

#include <glib.h>

#include <cstdio>

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

using nlohmann::json;

// ---- RFC 3339 date and time ------------------------------------------------

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// `month` must be 1 to 12, since it indexes the table; callers test it first. February has 29 days
// in 2024 and 2000 but 28 in 1900.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[month - 1];
}

// Reads the fixed-width grammar left to right; the first mismatch names
// what was expected and where.
class Rfc3339Reader {
 public:
  explicit Rfc3339Reader(std::string_view text) : text_(text) {}

  Result<Rfc3339Time> read() {
    Rfc3339Time t;
    // Each call consumes its characters and `||` stops at the first failure, so `at_` and
    // `expected_` still describe that failure when `fail` runs.
    if (!number(4, "year", t.year) || !literal("-") || !number(2, "month", t.month) || !literal("-") ||
        !number(2, "day", t.day) || !literal("Tt ") || !number(2, "hour", t.hour) || !literal(":") ||
        !number(2, "minute", t.minute) || !literal(":") || !number(2, "second", t.second)) {
      return fail();
    }
    if (peek('.')) {
      ++at_;
      while (at_ < text_.size() && g_ascii_isdigit(text_[at_])) t.fraction += text_[at_++];
      if (t.fraction.empty()) return fail("expected digits after the decimal point");
    }
    if (!offset(t.offset_minutes)) return fail();
    if (at_ != text_.size()) return fail("unexpected text after the time zone offset");
    // The month is tested before the day because `days_in_month` indexes by it. Ranges are checked
    // after the grammar, so these messages carry no offset.
    if (t.month < 1 || t.month > 12) return fail("the month must be 01 to 12");
    if (t.day < 1 || t.day > days_in_month(t.year, t.month)) return fail("the day does not exist in that month");
    if (t.hour > 23 || t.minute > 59 || t.second > 60) return fail("the time of day is out of range");
    return t;
  }

 private:
  bool peek(char c) const { return at_ < text_.size() && text_[at_] == c; }

  // Reads exactly `digits` digits and leaves `at_` on the first character that does not fit. In
  // `2024-1-05` the month fails at offset 6, where its second digit should be.
  bool number(size_t digits, const char* what, int& out) {
    out = 0;
    for (size_t i = 0; i < digits; ++i, ++at_) {
      if (at_ >= text_.size() || !g_ascii_isdigit(text_[at_])) {
        expected_ = std::string("expected the ") + what + " (" + std::to_string(digits) + " digits)";
        return false;
      }
      out = out * 10 + (text_[at_] - '0');
    }
    return true;
  }

  // Consumes one character if it is among `choices`, so `Tt ` accepts `T`, `t` or a space between
  // date and time.
  bool literal(std::string_view choices) {
    if (at_ < text_.size() && choices.find(text_[at_]) != std::string_view::npos) {
      ++at_;
      return true;
    }
    expected_ = choices == "Tt " ? "expected `T` between date and time" : "expected `" + std::string(choices) + "`";
    return false;
  }

  bool offset(int& minutes) {
    if (peek('Z') || peek('z')) {
      ++at_;
      minutes = 0;
      return true;
    }
    if (!peek('+') && !peek('-')) {
      expected_ = "expected a time zone offset (`Z` or ±hh:mm)";
      return false;
    }
    const int sign = text_[at_++] == '-' ? -1 : 1;
    int hours = 0, mins = 0;
    if (!number(2, "offset hours", hours) || !literal(":") || !number(2, "offset minutes", mins)) return false;
    if (hours > 23 || mins > 59) {
      expected_ = "the time zone offset is out of range";
      return false;
    }
    // `-05:30` becomes -(5 * 60 + 30) = -330, while `-00:00` and `Z` both become 0.
    minutes = sign * (hours * 60 + mins);
    return true;
  }

  Error fail(std::string reason = {}) const {
    const std::string why = reason.empty() ? expected_ + " at offset " + std::to_string(at_) : reason;
    return make_error("`" + std::string(text_) + "` is not an RFC 3339 date and time: " + why);
  }

  std::string_view text_;
  size_t at_ = 0;
  std::string expected_;
};

// ---- manifest members ------------------------------------------------------

const json* member(const json& object, const char* name) {
  // The pointer refers into `object`, so it lasts as long as that value does; an explicit null is
  // reported as absent.
  auto it = object.find(name);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

Error wrong_type(std::string_view name, const char* expected, const json& value) {
  return make_error("invalid value for `" + std::string(name) + "`: expected " + expected + ", found " +
                    value.type_name());
}

// A member that may be absent (or null) but is a string when present.
Result<std::optional<std::string>> optional_string(const json& object, const char* name) {
  const json* value = member(object, name);
  if (!value) return std::optional<std::string>();
  if (!value->is_string()) return wrong_type(name, "a string", *value);
  return std::optional<std::string>(value->get<std::string>());
}

Result<void> check_absolute_url(std::string_view name, const std::string& url) {
  GErrorPtr error;
  if (g_uri_is_valid(url.c_str(), G_URI_FLAGS_ENCODED, out_ptr(error))) return {};
  return make_error("invalid value for `" + std::string(name) + "`: " + error->message);
}

// A missing or null `version` falls back to `name`, but a `version` of the wrong type is an error.
Result<SemVer> read_version(const json& manifest) {
  const json* value = member(manifest, "version");
  const char* name = "version";
  if (!value) value = member(manifest, "name"), name = "name";
  if (!value) return make_error("the `version` field was not set on the updater response");
  if (!value->is_string()) return wrong_type(name, "a string", *value);
  std::string_view text = value->get_ref<const std::string&>();
  // Drops each leading `v`: `v1.2.3` becomes `1.2.3`. For an empty text or one made of `v` alone
  // the search gives npos, and `min` reduces that to the length, leaving an empty view.
  text.remove_prefix(std::min(text.find_first_not_of('v'), text.size()));
  return parse_semver(text);
}

Result<std::optional<Rfc3339Time>> read_pub_date(const json& manifest) {
  auto text = optional_string(manifest, "pub_date");
  if (!text) return text.error();
  if (!*text) return std::optional<Rfc3339Time>();
  auto time = parse_rfc3339(**text);
  if (!time) return make_error("invalid value for `pub_date`: " + time.error().message);
  return std::optional<Rfc3339Time>(std::move(*time));
}

// `where` names the place in messages: "on the updater response" or
// "on the platform `linux-x86_64`".
Result<PackageSource> read_package(const json& object, const std::string& where, const std::string& path) {
  auto url = optional_string(object, "url");
  if (!url) return url.error();
  if (!*url) return make_error("the `url` field was not set " + where);
  // `path` ends in a dot or is empty, so the message names `platforms.linux-x86_64.url` or plain
  // `url`.
  if (auto valid = check_absolute_url(path + "url", **url); !valid) return valid.error();
  auto signature = optional_string(object, "signature");
  if (!signature) return signature.error();
  if (!*signature) return make_error("the `signature` field was not set " + where);
  return PackageSource{std::move(**url), std::move(**signature)};
}

// No `platforms` member yields an empty optional, while `{}` yields an empty map. The difference
// matters: with the map present, the top-level package is not used.
Result<std::optional<std::map<std::string, PackageSource>>> read_platforms(const json& manifest) {
  using Platforms = std::map<std::string, PackageSource>;
  const json* value = member(manifest, "platforms");
  if (!value) return std::optional<Platforms>();
  if (!value->is_object()) return wrong_type("platforms", "an object", *value);
  Platforms platforms;
  for (const auto& [key, entry] : value->items()) {
    const std::string path = "platforms." + key;
    // One bad entry fails the whole manifest, even when it belongs to another platform.
    if (!entry.is_object()) return wrong_type(path, "an object", entry);
    auto package = read_package(entry, "on the platform `" + key + "`", path + ".");
    if (!package) return package.error();
    platforms.emplace(key, std::move(*package));
  }
  return std::optional<Platforms>(std::move(platforms));
}

std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const std::string& item : items) out += (out.size() > 1 ? ", \"" : "\"") + item + "\"";
  return out + "]";
}

}  // namespace

Result<Rfc3339Time> parse_rfc3339(std::string_view text) { return Rfc3339Reader(text).read(); }

Result<std::string> format_rfc3339(const Rfc3339Time& t) {
  // The struct can be filled by other code than the parser, so the ranges are tested again. The
  // month test precedes `days_in_month` to keep its index valid, and the offset must lie within
  // 23:59 either way.
  const bool in_range = t.year >= 0 && t.year <= 9999 && t.month >= 1 && t.month <= 12 && t.day >= 1 &&
                        t.day <= days_in_month(t.year, t.month) && t.hour >= 0 && t.hour <= 23 && t.minute >= 0 &&
                        t.minute <= 59 && t.second >= 0 && t.second <= 60 && t.offset_minutes > -24 * 60 &&
                        t.offset_minutes < 24 * 60 &&
                        t.fraction.find_first_not_of("0123456789") == std::string::npos;
  if (!in_range) return make_error("Failed to format date");
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  std::string out = text;
  // Trailing zeros of the fraction carry nothing.
  const std::string fraction = t.fraction.substr(0, t.fraction.find_last_not_of('0') + 1);
  // `500` is cut to `5`; for `000` or no digits the search gives npos, and adding 1 wraps to 0, so
  // no decimal point is written.
  if (!fraction.empty()) out += "." + fraction;
  if (t.offset_minutes == 0) return out + "Z";
  // The sign is split off first because `/` and `%` on a negative number give negative parts: -330
  // becomes 330, then 5 and 30, written `-05:30`.
  const int magnitude = t.offset_minutes < 0 ? -t.offset_minutes : t.offset_minutes;
  std::snprintf(text, sizeof text, "%c%02d:%02d", t.offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return out + text;
}

Result<ReleaseManifest> parse_release_manifest(const json& manifest) {
  if (!manifest.is_object()) {
    return make_error(std::string("the updater response is not a JSON object, found ") + manifest.type_name());
  }
  auto version = read_version(manifest);
  if (!version) return version.error();
  auto notes = optional_string(manifest, "notes");
  if (!notes) return notes.error();
  auto pub_date = read_pub_date(manifest);
  if (!pub_date) return pub_date.error();
  auto platforms = read_platforms(manifest);
  if (!platforms) return platforms.error();
  std::optional<PackageSource> package;
  // The top-level `url` and `signature` are required just when `platforms` is absent; otherwise
  // they are not read and `package` stays empty.
  if (!*platforms) {
    auto top_level = read_package(manifest, "on the updater response", "");
    if (!top_level) return top_level.error();
    package = std::move(*top_level);
  }
  return ReleaseManifest{std::move(*version), std::move(*notes), std::move(*pub_date), std::move(*platforms),
                         std::move(package),  manifest};
}

// An equal version is no update in either mode. With current 2.0.0, version 1.9.0 counts when
// downgrades are allowed and not when they are refused.
bool is_update(const ReleaseManifest& manifest, const SemVer& current, Downgrades downgrades) {
  return downgrades == Downgrades::Allowed ? manifest.version != current : manifest.version > current;
}

std::vector<std::string> platform_keys(const UpdateTarget& target) {
  const std::string base = target.os + "-" + target.arch;
  if (target.bundle_type == BundleType::Unknown) return {base};
  return {base + "-" + std::string(bundle_type_name(target.bundle_type)), base};
}

Result<PackageSource> choose_package_by_keys(const ReleaseManifest& manifest, const std::vector<std::string>& keys) {
  if (!manifest.platforms) {
    if (!manifest.package) return make_error("the `url` field was not set on the updater response");
    return *manifest.package;
  }
  // The order of `keys` sets the priority, so a package made for this format wins over the general
  // one.
  for (const std::string& key : keys) {
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  return make_error("None of the fallback platforms `" + quoted_list(keys) +
                    "` were found in the response `platforms` object");
}

Result<PackageSource> choose_package(const ReleaseManifest& manifest, const UpdateTarget& target) {
  return choose_package_by_keys(manifest, platform_keys(target));
}

Result<json> update_metadata(const ReleaseManifest& manifest, std::string_view current_version) {
  json date = nullptr;
  // The date is rewritten in one form, so a source with a lower-case `t` or trailing zeros differs
  // here from its text in `rawJson`. A date that cannot be formatted fails the call.
  if (manifest.pub_date) {
    auto text = format_rfc3339(*manifest.pub_date);
    if (!text) return text.error();
    date = *text;
  }
  return json{{"currentVersion", std::string(current_version)},
              {"version", manifest.version.to_string()},
              {"date", date},
              {"body", manifest.notes ? json(*manifest.notes) : json(nullptr)},
              {"rawJson", manifest.raw}};
}

}  // namespace veloran
