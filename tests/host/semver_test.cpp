/*
 * Checks semantic version parsing, printing and ordering with tables of literal texts. The
 * valid-text tests go through version(), which turns a failed parse into a test failure, while the
 * refusal test reads the parse result itself. Ordering is checked on neighbours in one ascending
 * list, so a new entry has to go in at its exact rank.
 */
#include "host/updater/semver.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

// A text that fails to parse is recorded as a failure and yields a default SemVer, so the calling
// loop carries on with its other entries.
SemVer version(const char* text) {
  auto parsed = parse_semver(text);
  EXPECT_TRUE(parsed.ok()) << text << ": " << (parsed.ok() ? "" : parsed.error().message);
  return parsed.ok() ? *parsed : SemVer{};
}

TEST(SemVer, ReadsEveryPartAndWritesTheSameText) {
  auto v = parse_semver("1.22.333-rc.1.x-y+build.007");
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(v->major, 1u);
  EXPECT_EQ(v->minor, 22u);
  EXPECT_EQ(v->patch, 333u);
  EXPECT_EQ(v->pre_release, (std::vector<std::string>{"rc", "1", "x-y"}));
  EXPECT_EQ(v->build, (std::vector<std::string>{"build", "007"}));
  EXPECT_EQ(v->to_string(), "1.22.333-rc.1.x-y+build.007");
  // 18446744073709551615 is 2^64 - 1, the largest value an unsigned 64-bit number holds. One more
  // is refused as too large in the table of bad texts.
  EXPECT_EQ(version("18446744073709551615.0.0").major, 18446744073709551615u);
}

// Each version is lower than the next one.
TEST(SemVer, OrdersByPrecedenceThenBuildMetadata) {
  // Numeric identifiers compare as numbers (9 before 10) and rank below words, a longer list ranks
  // above its own prefix, and a pre-release ranks below its release. Build metadata breaks ties,
  // though the standard ignores it for precedence, so `+01` and `+1` are different versions here.
  const char* ascending[] = {
      "0.0.0",         "0.0.1",          "0.1.0",          "0.9.9",         "1.0.0-0",
      "1.0.0-9",       "1.0.0-10",       "1.0.0-alpha",    "1.0.0-alpha.1", "1.0.0-alpha.beta",
      "1.0.0-beta",    "1.0.0-beta.2",   "1.0.0-beta.11",  "1.0.0-rc.1",    "1.0.0-rc.1+zzz",
      "1.0.0",         "1.0.0+01",       "1.0.0+1",        "1.0.0+2",       "1.0.0+10",
      "1.0.0+build",   "1.0.0+build.1",  "1.0.0+build.a",  "1.0.1",         "1.10.0",
      "2.0.0",         "10.0.0",         "18446744073709551615.0.0",
  };
  for (size_t i = 0; i + 1 < std::size(ascending); ++i) {
    const SemVer lower = version(ascending[i]), higher = version(ascending[i + 1]);
    EXPECT_LT(lower, higher) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(higher, lower) << ascending[i + 1] << " > " << ascending[i];
    EXPECT_NE(lower, higher);
  }
  EXPECT_EQ(version("1.0.0-rc.1+b.2"), version("1.0.0-rc.1+b.2"));
}

TEST(SemVer, RefusesWhatTheGrammarDoesNotAllow) {
  // The second text is the reason alone. Leading zeros are refused in pre-release numbers but
  // allowed in build metadata, as `build.007` above shows.
  const std::pair<const char*, const char*> cases[] = {
      {"", "the text is empty"},
      {"v1.2.3", "the major number must be digits, found `v1`"},
      {"1.2", "expected three numbers major.minor.patch"},
      {"1.2.3.4", "expected three numbers major.minor.patch"},
      {" 1.2.3", "the major number must be digits, found ` 1`"},
      {"1..3", "the minor number must be digits, found ``"},
      {"01.2.3", "the major number has a leading zero"},
      {"1.02.3", "the minor number has a leading zero"},
      {"1.2.03", "the patch number has a leading zero"},
      {"18446744073709551616.0.0", "the major number is too large"},
      {"1.99999999999999999999.0", "the minor number is too large"},
      {"1.2.3-", "empty pre-release identifier"},
      {"1.2.3-a..b", "empty pre-release identifier"},
      {"1.2.3-01", "the pre-release identifier `01` has a leading zero"},
      {"1.2.3-a_b", "invalid character `_` in pre-release identifier `a_b`"},
      {"1.2.3+", "empty build metadata identifier"},
      {"1.2.3+a..b", "empty build metadata identifier"},
      {"1.2.3+a+b", "invalid character `+` in build metadata identifier `a+b`"},
  };
  for (const auto& [text, reason] : cases) {
    auto parsed = parse_semver(text);
    ASSERT_FALSE(parsed.ok()) << text;
    // The whole message is compared, so a change to its wording or quoting has to be made here
    // too.
    EXPECT_EQ(parsed.error().message, std::string("invalid semantic version `") + text + "`: " + reason);
  }
}

}  // namespace
}  // namespace veloran
