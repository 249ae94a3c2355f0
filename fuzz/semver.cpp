// Semantic versions as the updater compares them: a version that parses is
// written back exactly as it was given, and the order is a total one in
// which only the same text compares equal.
//
// Input: version 0x1F version 0x1F version.

#include <optional>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "host/updater/semver.hpp"

using namespace veloran;

namespace {

std::optional<SemVer> parsed(std::string_view text) {
  auto version = parse_semver(text);
  if (!version) {
    FUZZ_CHECK(version.error().message.starts_with("invalid semantic version `"));
    return std::nullopt;
  }
  FUZZ_CHECK(version->to_string() == text);
  return std::move(*version);
}

int sign(std::strong_ordering order) { return order < 0 ? -1 : order > 0 ? 1 : 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(data, size, 3);
  const auto a = parsed(f[0]), b = parsed(f[1]), c = parsed(f[2]);
  if (a && b) {
    FUZZ_CHECK(sign(*a <=> *b) == -sign(*b <=> *a));
    FUZZ_CHECK((*a == *b) == (f[0] == f[1]));
    // Build metadata decides only between versions that are otherwise equal.
    SemVer bare_a = *a, bare_b = *b;
    bare_a.build.clear();
    bare_b.build.clear();
    if ((bare_a <=> bare_b) != 0) FUZZ_CHECK(sign(*a <=> *b) == sign(bare_a <=> bare_b));
  }
  if (a && b && c && (*a <=> *b) <= 0 && (*b <=> *c) <= 0) FUZZ_CHECK((*a <=> *c) <= 0);
  return 0;
}
