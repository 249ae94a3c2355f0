// URL scope matching, with GLib's own URL parser as the oracle: a URL that
// matches a pattern naming a host is, to GLib, on that host and port; and a
// web URL (http, https, ws, wss) that GLib puts on that host and port
// matches, if its host is plainly named; other schemes may have no path.
//
// Input: pattern 0x1F URL.

#include <glib.h>

#include <optional>
#include <string>
#include <vector>

#include "config/url_pattern.hpp"
#include "fuzz/fuzz_check.hpp"
#include "host/base/glib_ptr.hpp"

using namespace veloran;

namespace {

// "*" as any run of characters, matched by dynamic programming: the table
// answers whether pattern[i..] matches text[j..].
bool reference_glob(std::string_view pattern, std::string_view text) {
  const size_t n = pattern.size(), m = text.size();
  std::vector<char> next(m + 1, false), current(m + 1);
  next[m] = true;
  for (size_t i = n; i-- > 0;) {
    for (size_t j = m + 1; j-- > 0;) {
      if (pattern[i] == '*') {
        current[j] = next[j] || (j < m && current[j + 1]);
      } else {
        current[j] = j < m && pattern[i] == text[j] && next[j + 1];
      }
    }
    std::swap(next, current);
  }
  return next[0];
}

// A pattern "scheme://host[:port]/*" with a plain host, taken apart.
struct HostPattern {
  std::string scheme;
  std::string host;
  int port = -1;  // -1: the scheme's default
};

std::optional<HostPattern> host_pattern(std::string_view pattern) {
  if (!pattern.ends_with("/*")) return std::nullopt;
  const std::string base(pattern.substr(0, pattern.size() - 2));
  // Hosts are compared as written, so a pattern spells its host plainly
  // (and GLib would read it only up to a NUL).
  if (base.find_first_of(std::string_view("*%\0", 3)) != std::string::npos) return std::nullopt;
  GUriPtr uri(g_uri_parse(base.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get()) || g_uri_get_userinfo(uri.get()) ||
      *g_uri_get_path(uri.get()) ||
      g_uri_get_query(uri.get()) || g_uri_get_fragment(uri.get())) {
    return std::nullopt;
  }
  return HostPattern{g_uri_get_scheme(uri.get()), g_uri_get_host(uri.get()), g_uri_get_port(uri.get())};
}

int default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return -1;
}

// GLib's view of a URL: scheme, host and port, the default port made -1.
bool same_place(const HostPattern& pattern, const HostPattern& url) {
  const auto effective = [](const HostPattern& p) { return p.port == default_port(p.scheme) ? -1 : p.port; };
  return g_ascii_strcasecmp(pattern.scheme.c_str(), url.scheme.c_str()) == 0 &&
         g_ascii_strcasecmp(pattern.host.c_str(), url.host.c_str()) == 0 && effective(pattern) == effective(url);
}

std::optional<HostPattern> url_place(const std::string& url) {
  GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get())) return std::nullopt;
  std::string scheme = g_uri_get_scheme(uri.get());
  for (char& c : scheme) c = g_ascii_tolower(c);
  return HostPattern{scheme, g_uri_get_host(uri.get()), g_uri_get_port(uri.get())};
}

// Scopes name hosts by letters, digits, "-", ".", "_" and "~", or by IP
// address; a URL whose host holds anything else is refused outright.
bool is_plain_host(const std::string& host) {
  if (g_hostname_is_ip_address(host.c_str())) return true;
  for (const char c : host) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

void check_scope(std::string_view pattern, const std::string& url) {
  const bool matches = url_matches_pattern(pattern, url);
  const auto place = host_pattern(pattern);
  if (!place) return;
  const auto seen = url_place(url);
  if (matches) {
    FUZZ_CHECK(seen);
    FUZZ_CHECK(same_place(*place, *seen));
  } else if (seen && is_plain_host(seen->host) && default_port(seen->scheme) != -1) {
    FUZZ_CHECK(!same_place(*place, *seen));
  }
}

// The kinds of scope the page's settings produce.
constexpr std::string_view kScopes[] = {
    "https://api.example.com/*", "http://127.0.0.1:8787/*", "https://accounts.example.com:8443/*",
    "http://localhost/*",
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(data, size, 2);
  FUZZ_CHECK(glob_match(f[0], f[1]) == reference_glob(f[0], f[1]));
  // A NUL ends the text for GLib, so URLs are what comes before one.
  const std::string url(f[1].substr(0, f[1].find('\0')));
  check_scope(f[0], url);
  for (std::string_view scope : kScopes) check_scope(scope, url);
  return 0;
}
