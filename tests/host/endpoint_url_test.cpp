/*
 * Checks how an update endpoint is built from a template and a target. Placeholders are filled in
 * first, whether their braces are plain or percent-encoded, and only then is the result parsed as
 * a URL, so a template can fail because of the value put into it. Bundle type names and the target
 * made for the running build are checked as well.
 */
#include "host/updater/endpoint_url.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

// Shared by the cases that need no special value; its architecture also serves as an invalid port
// further down.
const UpdateTarget kTarget{"1.4.0", "linux", "x86_64", BundleType::AppImage};

TEST(EndpointUrl, FillsEveryPlaceholderAsWrittenOrPercentEncoded) {
  struct Case {
    const char* url_template;
    UpdateTarget target;
    const char* expected;
  };
  const Case cases[] = {
      {"https://dl.example/{{target}}/{{arch}}/{{current_version}}?format={{bundle_type}}", kTarget,
       "https://dl.example/linux/x86_64/1.4.0?format=appimage"},
      // Braces as they look in a normalised URL path, in either hex case.
      {"https://dl.example/%7B%7Btarget%7D%7D-%7b%7barch%7d%7d/%7B%7bcurrent_version%7d%7D", kTarget,
       "https://dl.example/linux-x86_64/1.4.0"},
      {"https://dl.example/{{target}}/{{target}}", kTarget, "https://dl.example/linux/linux"},
      // "+" would read as a space in a query.
      {"https://dl.example/latest?v={{current_version}}", {"1.0.0+build.5", "linux", "aarch64", BundleType::Deb},
       "https://dl.example/latest?v=1.0.0%2Bbuild.5"},
      {"https://dl.example/{{bundle_type}}", {"1.0.0", "linux", "arm", BundleType::Unknown},
       "https://dl.example/unknown"},
      // Unknown names and half-written braces stay as they are.
      {"https://dl.example/{{channel}}/{arch}/%7Barch%7D", kTarget, "https://dl.example/{{channel}}/{arch}/%7Barch%7D"},
      {"https://dl.example/latest.json", kTarget, "https://dl.example/latest.json"},
  };
  for (const Case& c : cases) {
    auto url = endpoint_url(c.url_template, c.target);
    ASSERT_TRUE(url.ok()) << c.url_template << ": " << url.error().message;
    EXPECT_EQ(*url, c.expected) << c.url_template;
  }
}

// Newline and DEL come out as %0A and %7F, so such a version cannot break the URL apart.
TEST(EndpointUrl, ControlCharactersInTheVersionArePercentEncoded) {
  auto url = endpoint_url("https://dl.example/{{current_version}}", {"1.0.0\n\x7f", "linux", "x86", BundleType::Rpm});
  ASSERT_TRUE(url.ok()) << url.error().message;
  EXPECT_EQ(*url, "https://dl.example/1.0.0%0A%7F");
}

TEST(EndpointUrl, AResultThatIsNoUrlFailsWithTheParsersMessage) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://dl.example:{{arch}}/latest.json", "Could not parse port ‘x86_64’ in URI"},
      {"{{target}}/latest.json", "URI is not absolute, and no base URI was provided"},
      {"https://dl.example/%zz/{{arch}}", "Invalid %-encoding in URI"},
  };
  for (const auto& [url_template, message] : cases) {
    auto url = endpoint_url(url_template, kTarget);
    ASSERT_FALSE(url.ok()) << url_template;
    EXPECT_EQ(url.error().message, message);
  }
}

TEST(EndpointUrl, BundleTypeNamesReadBack) {
  for (BundleType type : {BundleType::AppImage, BundleType::Deb, BundleType::Rpm, BundleType::Unknown}) {
    EXPECT_EQ(bundle_type_from_name(bundle_type_name(type)), type);
  }
  // Names are matched by letter case: the written form is "appimage", and anything unrecognised,
  // the empty name included, reads as Unknown.
  EXPECT_EQ(bundle_type_from_name("AppImage"), BundleType::Unknown);
  EXPECT_EQ(bundle_type_from_name(""), BundleType::Unknown);
}

TEST(EndpointUrl, TheTargetIsThisBuildOnLinux) {
  // The version and bundle type are handed in, while system and architecture come from the build.
  // The architecture is compared only on the two processors named below.
  auto target = make_update_target("0.1.9", BundleType::AppImage);
  ASSERT_TRUE(target.ok()) << target.error().message;
  EXPECT_EQ(target->current_version, "0.1.9");
  EXPECT_EQ(target->os, "linux");
#if defined(__x86_64__)
  EXPECT_EQ(target->arch, "x86_64");
#elif defined(__aarch64__)
  EXPECT_EQ(target->arch, "aarch64");
#endif
}

}  // namespace
}  // namespace veloran
