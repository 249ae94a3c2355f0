/*
 * Checks what the cockpit's page may ask of the host: which operations it may call, from which
 * document and window, and which addresses it may fetch or open. The tests build one capability
 * from a configuration with two service addresses, then put calls to check_call and URLs to its
 * two scopes. The last test exercises the pattern matching on its own, without a capability.
 */
#include "config/page_capability.hpp"

#include <gtest/gtest.h>

#include "config/url_pattern.hpp"

namespace veloran {
namespace {

// The two hosts that the http scope is expected to allow come from here, so the URLs in that test
// must change along with them.
AppConfig config_with_services() {
  AppConfig config = make_app_config();
  config.services.auth_api_base_url = "https://auth.veloran.dev";
  config.services.account_api_base_url = "https://api.veloran.dev";
  return config;
}

TEST(PageCapability, GrantsTheListedOperationsOnly) {
  const PageCapability capability = make_page_capability(config_with_services());
  // Pins the size of the whole list, while the names below are only samples. Granting or
  // withdrawing an operation means changing this number too.
  EXPECT_EQ(capability.granted_operations.size(), 124u);
  const Caller page{"cockpit://localhost/", "main"};
  for (const char* op : {"app.version", "app.name", "app.identifier", "deepLink.getCurrent", "http.open",
                         "opener.openUrl", "secrets.read", "process.exit", "process.restart", "window.title",
                         "updater.downloadAndInstall", "dialog.open", "notifications.show", "notifications.close",
                         "window.isFocused", "window.setAttention", "journal.begin", "journal.decision",
                         "journal.sessions", "journal.delete"}) {
    EXPECT_TRUE(capability.check_call(op, page).ok()) << op;
  }
  for (const char* op : {"app.hide", "app.show", "window.setTitle", "window.close", "deepLink.register",
                         "opener.openPath", "shell.spawn", "shell.kill", "webview.create", "nonsense"}) {
    const auto refused = capability.check_call(op, page);
    ASSERT_FALSE(refused.ok()) << op;
    // The message has to name the refused operation, so that the page's developer can tell which
    // call was meant.
    EXPECT_NE(refused.error().message.find(op), std::string::npos) << refused.error().message;
  }
}

TEST(PageCapability, RefusesCallersOutsideThePageOrTheMainWindow) {
  const PageCapability capability = make_page_capability(config_with_services());
  const std::vector<Caller> refused = {
      {"http://127.0.0.1:8765/remote.html", "main"},
      {"https://cockpit.localhost/", "main"},
      {"cockpit://localhost.evil/", "main"},
      {"cockpit://localhostx/", "main"},
      {"file:///tmp/page.html", "main"},
      {"", "main"},
      {"cockpit://localhost/", "other"},
  };
  for (const Caller& caller : refused) {
    SCOPED_TRACE(caller.document_url + " in " + caller.window_label);
    const auto result = capability.check_call("app.version", caller);
    ASSERT_FALSE(result.ok());
    EXPECT_NE(result.error().message.find("app.version"), std::string::npos);
  }
  // Path, query and fragment do not count, as long as the origin is the page's.
  EXPECT_TRUE(capability.check_call("app.version", {"cockpit://localhost/deck?x#y", "main"}).ok());
}

TEST(PageCapability, HttpScopeAllowsOnlyTheServiceHostsOverTheirScheme) {
  const PageCapability capability = make_page_capability(config_with_services());
  // Host names compare without regard to case, and 443 is the default port of https, so naming it
  // changes nothing, while 8443 is another origin. A service's name at the start of a longer host,
  // or inside a path, does not count.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://api.veloran.dev/api/account/me", true},
      {"https://auth.veloran.dev/oauth/token", true},
      {"https://API.veloran.dev/x?y=1", true},
      {"https://api.veloran.dev:443/x", true},
      {"http://api.veloran.dev/api/account/me", false},
      {"https://api.veloran.dev:8443/x", false},
      {"https://relay.veloran.dev/relay", false},
      {"https://storage.example.com/veloran-downloads/latest.json", false},
      {"https://api.veloran.dev.evil.com/x", false},
      {"https://evil.com/https://api.veloran.dev/x", false},
      {"wss://api.veloran.dev/x", false},
      {"not a url", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(capability.http_scope.allows(url), allowed) << url;
}

TEST(PageCapability, OpenerScopeAllowsWebMailAndPhoneButNotFiles) {
  const PageCapability capability = make_page_capability(config_with_services());
  // The scheme decides, in whatever case it is written: "FILE:" is refused just as "file:" is. A
  // text without a scheme matches nothing.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"https://veloran.dev/docs", true},
      {"http://127.0.0.1:8787/oauth/authorize?x=1", true},
      {"mailto:support@veloran.dev", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"FILE:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"veloran://callback", false},
      {"/relative/path", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(capability.opener_scope.allows(url), allowed) << url;
}

TEST(UrlPattern, StarMatchesAnyRunAndDeniedPatternsWin) {
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("/api/*", "/api/"));
  // The stars take "--" each. In the next line no "b" closes the text, so no run for the star can
  // make it match.
  EXPECT_TRUE(glob_match("/a*b*c", "/a--b--c"));
  EXPECT_FALSE(glob_match("/a*b", "/a--c"));
  EXPECT_TRUE(url_matches_pattern("http://127.0.0.1:8787/*", "http://127.0.0.1:8787/oauth/token"));
  EXPECT_FALSE(url_matches_pattern("http://127.0.0.1:8787/*", "http://127.0.0.1:8788/oauth/token"));
  // Without a port, http means 80, which is not the pattern's 8787.
  EXPECT_FALSE(url_matches_pattern("http://127.0.0.1:8787/*", "http://127.0.0.1/oauth/token"));

  // The first list allows and the second denies. The blocked address matches both and is refused.
  UrlScope scope{{"https://*"}, {"https://blocked.example/*"}};
  EXPECT_TRUE(scope.allows("https://open.example/a"));
  EXPECT_FALSE(scope.allows("https://blocked.example/a"));
}

}  // namespace
}  // namespace veloran
