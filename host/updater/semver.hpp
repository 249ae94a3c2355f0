#pragma once
// Semantic versions (SemVer 2.0.0), parsed strictly: the release manifest
// and the compiled-in version both go through here before the updater
// compares them.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/base/result.hpp"

namespace veloran {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after "-"
  std::vector<std::string> build;        // dot-separated identifiers after "+"

  // The canonical text, e.g. "1.2.3-rc.1+build.5".
  std::string to_string() const;
};

// Parses "MAJOR.MINOR.PATCH[-PRE][+BUILD]" exactly: no surrounding white
// space, no "v" prefix, no leading zeros in numeric parts, no empty
// identifiers, and numbers that do not fit 64 bits are refused.
Result<SemVer> parse_semver(std::string_view text);

// SemVer precedence (major, minor, patch, then pre-release), with build
// metadata compared last so that two different versions never compare
// equal: no build metadata sorts before any, and identifiers are compared
// one by one as pre-release identifiers are (numeric ones by value, ties
// between "01" and "1" broken by their text).
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
bool operator==(const SemVer& a, const SemVer& b);

}  // namespace veloran
