/*
 * Parses, orders and prints semantic versions. The parser cuts the text into core, pre-release and
 * build parts as views, checks each part, and copies the identifiers into the SemVer, so the
 * result does not depend on the input text. Comparison goes from the three numbers to pre-release
 * and then build lists, both using the same identifier rules. Equality is defined through that
 * ordering, so the two cannot disagree.
 */
#include "host/updater/semver.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace veloran {
namespace {

// An empty string is not a number, which is how "1..3" fails at its minor part.
bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty parts are kept: "1..3" gives "1", "" and "3", and an empty text gives one empty part.
// Callers depend on this to notice missing pieces.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  while (true) {
    const size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

// text_ stays whole while parse cuts up a copy of the view, so every error message can quote the
// full input.
class Parser {
 public:
  explicit Parser(std::string_view text) : text_(text) {}

  Result<SemVer> parse() {
    if (text_.empty()) return fail("the text is empty");
    std::string_view rest = text_;
    // The build part must be cut off first, since it may contain '-' itself. In "1.2.3+a-b",
    // cutting at '-' first would leave "1.2.3+a" as the core.
    const std::optional<std::string_view> build_text = cut_after(rest, '+');
    const std::optional<std::string_view> pre_text = cut_after(rest, '-');
    const std::vector<std::string_view> core = split(rest, '.');
    if (core.size() != 3) return fail("expected three numbers major.minor.patch");
    SemVer version;
    const char* names[] = {"major", "minor", "patch"};
    std::uint64_t* fields[] = {&version.major, &version.minor, &version.patch};
    for (size_t i = 0; i < 3; ++i) {
      if (auto problem = read_number(core[i], names[i], *fields[i])) return fail(*problem);
    }
    // A bare "-" at the end, as in "1.2.3-", gives an empty view rather than nullopt, so it is
    // refused for its empty identifier instead of passing as a release.
    if (pre_text) {
      if (auto problem = read_identifiers(*pre_text, "pre-release", version.pre_release)) return fail(*problem);
    }
    if (build_text) {
      if (auto problem = read_identifiers(*build_text, "build metadata", version.build)) return fail(*problem);
    }
    return version;
  }

 private:
  // Splits `s` at the first `separator`: keeps the part before it in `s`
  // and answers the part after it, if there is a separator.
  static std::optional<std::string_view> cut_after(std::string_view& s, char separator) {
    const size_t at = s.find(separator);
    if (at == std::string_view::npos) return std::nullopt;
    const std::string_view after = s.substr(at + 1);
    s = s.substr(0, at);
    return after;
  }

  Error fail(std::string_view reason) const {
    return make_error("invalid semantic version `" + std::string(text_) + "`: " + std::string(reason));
  }

  // Answers the problem found, or nullopt when the number was stored in out.
  static std::optional<std::string> read_number(std::string_view s, std::string_view name, std::uint64_t& out) {
    const std::string label(name);
    // from_chars stops quietly at the first character that is not a digit and would read "1x" as
    // 1, so the whole text is checked beforehand.
    if (!is_digits(s)) return "the " + label + " number must be digits, found `" + std::string(s) + "`";
    if (s.size() > 1 && s[0] == '0') return "the " + label + " number has a leading zero";
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    if (ec == std::errc::result_out_of_range) return "the " + label + " number is too large";
    return std::nullopt;
  }

  static std::optional<std::string> read_identifiers(std::string_view s, std::string_view kind,
                                                     std::vector<std::string>& out) {
    const std::string label(kind);
    for (std::string_view id : split(s, '.')) {
      if (id.empty()) return "empty " + label + " identifier";
      if (auto bad = std::find_if_not(id.begin(), id.end(), is_identifier_char); bad != id.end()) {
        return "invalid character `" + std::string(1, *bad) + "` in " + label + " identifier `" + std::string(id) + "`";
      }
      // Build metadata may keep leading zeros; pre-release numbers may not.
      if (kind == "pre-release" && is_digits(id) && id.size() > 1 && id[0] == '0') {
        // A lone "0" is allowed, and so is "0a", which is not numeric; "01" is refused.
        return "the pre-release identifier `" + std::string(id) + "` has a leading zero";
      }
      out.emplace_back(id);
    }
    return std::nullopt;
  }

  std::string_view text_;
};

// Digit strings of any length compare by value without converting them.
std::strong_ordering compare_numeric(std::string_view a, std::string_view b) {
  // For a text of zeros the search gives npos, which min turns into the length, so "0" and "00"
  // both become empty and count as the same value.
  const auto significant = [](std::string_view s) { return s.substr(std::min(s.find_first_not_of('0'), s.size())); };
  const std::string_view sa = significant(a), sb = significant(b);
  // With leading zeros gone, more digits mean a larger number: "10" is above "9" although it sorts
  // first as text. At equal length, text order is number order.
  if (sa.size() != sb.size()) return sa.size() <=> sb.size();
  if (auto by_value = sa.compare(sb) <=> 0; by_value != 0) return by_value;
  // Equal values with different zeros still need an order: "01" comes before "1".
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool numeric_a = is_digits(a), numeric_b = is_digits(b);
  if (numeric_a && numeric_b) return compare_numeric(a, b);
  // A numeric identifier ranks below one with letters or hyphens, so 1.0.0-1 comes before
  // 1.0.0-alpha.
  if (numeric_a != numeric_b) return numeric_a ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_identifiers(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifier(a[i], b[i]); order != 0) return order;
  }
  // When the shared identifiers are equal, the longer list wins: "rc" comes before "rc.1".
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  // The dot is left out while out is still empty, that is, before the first identifier; parsed
  // identifiers are never empty.
  for (const std::string& id : ids) out += (out.empty() ? "" : ".") + id;
  return out;
}

}  // namespace

Result<SemVer> parse_semver(std::string_view text) { return Parser(text).parse(); }

std::string SemVer::to_string() const {
  // Appended piece by piece: `"-" + join(…)` is wrongly reported by GCC 12
  // at -O3 as an overlapping copy (-Wrestrict).
  std::string out = std::to_string(major);
  out += '.';
  out += std::to_string(minor);
  out += '.';
  out += std::to_string(patch);
  if (!pre_release.empty()) {
    out += '-';
    out += join(pre_release);
  }
  if (!build.empty()) {
    out += '+';
    out += join(build);
  }
  return out;
}

std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // A release (no pre-release) outranks every pre-release of it.
  if (a.pre_release.empty() != b.pre_release.empty()) {
    // Decided before the lists are compared, because there an empty list would sort first and put
    // 1.0.0 below 1.0.0-rc.1.
    return a.pre_release.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  }
  if (auto order = compare_identifiers(a.pre_release, b.pre_release); order != 0) return order;
  // Build metadata last; an empty list is a prefix of every other, so
  // "no metadata" sorts first.
  return compare_identifiers(a.build, b.build);
}

// Build metadata counts here too: 1.0.0+1 and 1.0.0+2 are not equal.
bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }

}  // namespace veloran
