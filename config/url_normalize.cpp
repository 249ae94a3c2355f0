#include "config/url_normalize.hpp"

#include <glib.h>

#include "host/base/glib_ptr.hpp"

namespace veloran {
namespace {

constexpr auto kParseFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_SCHEME_NORMALIZE);

int default_port(std::string_view scheme) {
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  return -1;
}

bool needs_host(std::string_view scheme) { return default_port(scheme) != -1; }

// IP literals as GLib reads them (a zone id is refused: it has no place in a
// URL handed on), other hosts as plain ASCII names.
bool is_plain_host(std::string_view host) {
  if (host.find('%') != std::string_view::npos) return false;
  if (g_hostname_is_ip_address(std::string(host).c_str())) return true;
  for (const char c : host) {
    if (!g_ascii_isalnum(c) && c != '-' && c != '.' && c != '_' && c != '~') return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = g_ascii_tolower(c);
  return out;
}

}  // namespace

std::optional<NormalizedUrl> normalize_url(std::string_view url) {
  // GLib reads a C string: a NUL would cut the URL short unseen.
  if (url.find('\0') != std::string_view::npos) return std::nullopt;
  GUriPtr uri(g_uri_parse(std::string(url).c_str(), kParseFlags, nullptr));
  if (!uri) return std::nullopt;

  NormalizedUrl normal;
  normal.scheme = lower(g_uri_get_scheme(uri.get()));
  const char* host = g_uri_get_host(uri.get());
  normal.has_authority = host != nullptr;
  if (host) {
    normal.host = lower(host);
    if (!is_plain_host(normal.host)) return std::nullopt;
  }
  if (needs_host(normal.scheme) && normal.host.empty()) return std::nullopt;
  const int port = g_uri_get_port(uri.get());
  normal.port = port == default_port(normal.scheme) ? -1 : port;
  normal.path = g_uri_get_path(uri.get());
  // Without a host, a path that dot segments turned into "//…" would read as
  // one; GLib refuses to write such a URL, and so does this.
  if (!host && normal.path.starts_with("//")) return std::nullopt;

  GUriPtr built(g_uri_build(kParseFlags, normal.scheme.c_str(), g_uri_get_userinfo(uri.get()),
                            host ? normal.host.c_str() : nullptr, normal.port, normal.path.c_str(),
                            g_uri_get_query(uri.get()), g_uri_get_fragment(uri.get())));
  const GCharPtr text(g_uri_to_string(built.get()));
  if (!text) return std::nullopt;
  normal.text = text.get();
  return normal;
}

std::string scope_pattern_under(std::string_view base_url) {
  const auto base = normalize_url(base_url);
  std::string text = base ? base->text : std::string(base_url);
  while (text.ends_with('/')) text.pop_back();
  return text + "/*";
}

}  // namespace veloran
