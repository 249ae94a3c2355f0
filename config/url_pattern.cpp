#include "config/url_pattern.hpp"

#include <glib.h>

#include <string>

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

struct PatternParts {
  std::string_view scheme;
  bool has_authority = false;
  std::string_view host;
  std::string_view port;  // empty: the scheme's default port
  std::string_view path;
};

PatternParts split_pattern(std::string_view pattern) {
  PatternParts parts;
  const size_t colon = pattern.find(':');
  if (colon == std::string_view::npos) return parts;
  parts.scheme = pattern.substr(0, colon);
  std::string_view rest = pattern.substr(colon + 1);
  if (!rest.starts_with("//")) {
    parts.path = rest;
    return parts;
  }
  rest.remove_prefix(2);
  parts.has_authority = true;
  const size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string_view("*") : rest.substr(slash);
  const size_t port_colon = authority.rfind(':');
  if (port_colon != std::string_view::npos && authority.find(']', port_colon) == std::string_view::npos) {
    parts.port = authority.substr(port_colon + 1);
    authority = authority.substr(0, port_colon);
  }
  parts.host = authority;
  return parts;
}

// The port a URL names, empty when it is the scheme's default (or none).
std::string explicit_port(GUri* uri) {
  const int port = g_uri_get_port(uri);
  if (port < 0) return {};
  const char* scheme = g_uri_get_scheme(uri);
  const bool secure = g_ascii_strcasecmp(scheme, "https") == 0 || g_ascii_strcasecmp(scheme, "wss") == 0;
  const bool plain = g_ascii_strcasecmp(scheme, "http") == 0 || g_ascii_strcasecmp(scheme, "ws") == 0;
  if ((secure && port == 443) || (plain && port == 80)) return {};
  return std::to_string(port);
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

bool glob_match(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool url_matches_pattern(std::string_view pattern, std::string_view url) {
  const PatternParts parts = split_pattern(pattern);
  if (parts.scheme.empty()) return false;
  GUriPtr uri(g_uri_parse(std::string(url).c_str(), static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE), nullptr));
  if (!uri) return false;
  if (!ascii_equal_ignoring_case(parts.scheme, g_uri_get_scheme(uri.get()))) return false;

  const char* host = g_uri_get_host(uri.get());
  if (parts.has_authority) {
    if (!host) return false;
    if (parts.host == "*") return glob_match(parts.path, g_uri_get_path(uri.get()));
    if (!ascii_equal_ignoring_case(parts.host, host)) return false;
    if (explicit_port(uri.get()) != parts.port) return false;
    return glob_match(parts.path, g_uri_get_path(uri.get()));
  }
  // A URL without an authority (mailto:, tel:) matches on the rest of its text.
  if (host && *host) return false;
  return glob_match(parts.path, g_uri_get_path(uri.get()));
}

}  // namespace veloran
