/*
 * Passes URLs to the opener scope of a page capability and compares what `admit` returns: the
 * normalized text for an accepted URL, `nullopt` for a refused one.
 */
#include <gtest/gtest.h>

#include "config/page_capability.hpp"

namespace veloran {
namespace {

// What the opener hands to the desktop's default handler: the normal form of
// the URL it judged, never the text the page sent.
TEST(OpenerUrl, LaunchesTheNormalFormOfWhatItChecked) {
  const PageCapability capability = make_page_capability(make_app_config());
  // Space and control characters after the host are percent-encoded, so they cannot split the text
  // into a second argument or URL; within or before the host they cause a refusal. Normalizing
  // also lowers scheme and host and drops a default port, but keeps the case of the path. The
  // entry with an explicit length keeps its NUL, where a plain literal would end.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://a.test/ file:///etc/passwd", "https://a.test/%20file:///etc/passwd"},
      {"https://a.test/\nfile:///etc/passwd", "https://a.test/%0Afile:///etc/passwd"},
      {"https://a.test/x?q=\r\n--flag", "https://a.test/x?q=%0D%0A--flag"},
      {"https://a.test/#\tfile:///etc/passwd", "https://a.test/#%09file:///etc/passwd"},
      {"mailto:a@b.test\nBcc: c@d.test", "mailto:a@b.test%0ABcc:%20c@d.test"},
      {"tel:+1 555 1234", "tel:+1%20555%201234"},
      {"HTTPS://A.Test:443/Docs", "https://a.test/Docs"},
      {"http://[::1]:8787/oauth/authorize", "http://[::1]:8787/oauth/authorize"},
      {"https://a.test\nfile:///etc/passwd", std::nullopt},
      {"https://a.test /", std::nullopt},
      {std::string("https://a.test/\0file:///etc/passwd", 32), std::nullopt},
      {" file:///etc/passwd", std::nullopt},
      {"file:///etc/passwd", std::nullopt},
      {"https:///etc/passwd", std::nullopt},
      {"https:a.test", std::nullopt},
      {"javascript:alert(1)", std::nullopt},
  };
  for (const auto& [url, launched] : cases) EXPECT_EQ(capability.opener_scope.admit(url), launched) << url;
}

}  // namespace
}  // namespace veloran
