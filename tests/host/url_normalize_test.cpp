/*
 * Pins down how URLs are brought to one normal form and how that form decides which requests a
 * page may make. The first two tests call the normalizer and the scope pattern builder directly
 * with tables of input and expected output. The last two go the whole way, from service base URLs
 * in an AppConfig through make_page_capability to the scope's answer for single requests.
 */
#include "config/url_normalize.hpp"

#include <gtest/gtest.h>

#include "config/page_capability.hpp"

namespace veloran {
namespace {

TEST(UrlNormalize, OneFormForEverySpellingOfTheSamePlace) {
  // nullopt marks input that must be refused. Default ports go (443 for https, 80 for http) and
  // others stay. An escaped unreserved character is decoded, so %7e becomes ~, while %2f only gets
  // capitals, since a decoded slash would change the path. A space or newline is escaped in a path
  // but refused in a host. The length 20 keeps the embedded NUL and the b after it; without it the
  // string would end after 18 characters. The mailto and x cases reduce to a path starting with
  // two slashes, which would read as a host after the scheme.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"https://api.test", "https://api.test/"},
      {"HTTPS://Api.TEST:443/Me", "https://api.test/Me"},
      {"http://api.test:80/x?q=1#f", "http://api.test/x?q=1#f"},
      {"https://api.test:8443/", "https://api.test:8443/"},
      {"http://[::1]:8787", "http://[::1]:8787/"},
      {"http://[0:0:0:0:0:0:0:1]:80/a", "http://[0:0:0:0:0:0:0:1]/a"},
      {"ws://127.0.0.1:80/relay", "ws://127.0.0.1/relay"},
      {"wss://relay.test:443/relay", "wss://relay.test/relay"},
      {"https://api.test/a/./b/../c", "https://api.test/a/c"},
      {"https://api.test/%7e%2f", "https://api.test/~%2F"},
      {"mailto:someone@veloran.test", "mailto:someone@veloran.test"},
      {"https://api.test/ file:///etc/passwd", "https://api.test/%20file:///etc/passwd"},
      {"https://api.test/\nfile:///etc/passwd", "https://api.test/%0Afile:///etc/passwd"},
      {"https://api.test\n.evil/", std::nullopt},
      {"https://api test/", std::nullopt},
      {"http://[fe80::1%25eth0]/", std::nullopt},
      {"https:///x", std::nullopt},
      {"https:api.test/x", std::nullopt},
      {"https://api.test:99999/", std::nullopt},
      {"https://api.test/%zz", std::nullopt},
      {std::string("https://api.test/a\0b", 20), std::nullopt},
      {"mailto:/.//x", std::nullopt},
      {"x:/a/..//b", std::nullopt},
      {"/relative/path", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [url, expected] : cases) {
    const auto normal = normalize_url(url);
    // Only the text is compared; a refused URL becomes nullopt to match the table.
    EXPECT_EQ(normal ? std::optional(normal->text) : std::nullopt, expected) << url;
  }
}

TEST(UrlNormalize, ScopePatternOfABaseUrl) {
  // However many slashes end the base, just one stands before the star, and a path such as /v1
  // stays in the pattern, so the scope does not widen to the whole host.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"https://api.test", "https://api.test/*"},
      {"https://api.test/", "https://api.test/*"},
      {"https://api.test:443//", "https://api.test/*"},
      {"HTTP://API.test:80", "http://api.test/*"},
      {"http://[::1]:8787/", "http://[::1]:8787/*"},
      {"https://api.test/v1/", "https://api.test/v1/*"},
  };
  for (const auto& [base, pattern] : cases) EXPECT_EQ(scope_pattern_under(base), pattern) << base;
}

// The page builds its requests from the same settings: the token (and refresh)
// endpoint under the auth base, the account under the account base, each with
// the base's trailing slashes dropped or in the URL standard's normal form.
TEST(UrlNormalize, ServiceSettingsAllowTheirOwnRequests) {
  struct Case {
    std::string base;
    std::vector<std::string> requests;
  };
  // A base with an explicit default port must admit the request both with that port written out
  // and with it dropped, because the page may send either spelling.
  const std::vector<Case> cases = {
      {"https://auth.veloran.test/", {"https://auth.veloran.test/oauth/token", "https://auth.veloran.test/api/account/me"}},
      {"https://auth.veloran.test:443",
       {"https://auth.veloran.test:443/oauth/token", "https://auth.veloran.test/oauth/token"}},
      {"http://127.0.0.1:80/", {"http://127.0.0.1:80/oauth/token", "http://127.0.0.1/api/account/me"}},
      {"http://[::1]:8787", {"http://[::1]:8787/oauth/token", "http://[::1]:8787/api/account/me"}},
      {"http://[::1]:8787/", {"http://[::1]:8787/oauth/token"}},
      {"HTTPS://Auth.Veloran.Test", {"https://auth.veloran.test/oauth/token"}},
      {"https://veloran.test/auth/", {"https://veloran.test/auth/oauth/token"}},
  };
  for (const Case& c : cases) {
    // Both services get the same base, so a row can mix token and account requests. The settings
    // must be in place before the capability is made from them.
    AppConfig config = make_app_config();
    config.services.auth_api_base_url = c.base;
    config.services.account_api_base_url = c.base;
    const PageCapability capability = make_page_capability(config);
    for (const std::string& request : c.requests) {
      EXPECT_TRUE(capability.http_scope.allows(request)) << c.base << " -> " << request;
    }
  }
}

TEST(UrlNormalize, ServiceSettingsAllowNothingBeside) {
  AppConfig config = make_app_config();
  config.services.auth_api_base_url = "http://[::1]:8787/";
  config.services.account_api_base_url = "https://veloran.test:443/account/";
  const PageCapability capability = make_page_capability(config);
  // Each request departs from an allowed base in one respect: port, host, scheme or path. The last
  // one starts with the allowed /account/ but resolves to /other, so it passes only if matching is
  // done on the raw text.
  for (const char* request : {"http://[::1]:8788/oauth/token", "http://[::2]:8787/oauth/token",
                              "http://127.0.0.1:8787/oauth/token", "https://[::1]:8787/oauth/token",
                              "https://veloran.test/other/me", "https://veloran.test:8443/account/me",
                              "http://veloran.test/account/me", "https://veloran.test/account/../other"}) {
    EXPECT_FALSE(capability.http_scope.allows(request)) << request;
  }
}

}  // namespace
}  // namespace veloran
