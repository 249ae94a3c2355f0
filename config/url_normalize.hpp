#pragma once
// The one form in which the host compares and hands on URLs: the HTTP
// scope is built from it, judges requests in it, and the opener launches it.
//
// GUri does most of the work: the scheme in lower case, the host in ASCII,
// dot segments removed, spaces and control characters percent-encoded. On
// top of that the host goes to lower case, an IPv6 literal is kept without
// brackets, the scheme's default port (":443", ":80") counts as no port, and
// a host holding anything but letters, digits, "-", ".", "_" and "~" (or an
// IP address) is refused, so no space or line break survives anywhere.
//
//   "HTTPS://Api.Test:443"          -> "https://api.test/"
//   "http://[::1]:8787/a/../token"  -> "http://[::1]:8787/token"
//   "https://a.test/ file:///x"     -> "https://a.test/%20file:///x"

#include <optional>
#include <string>
#include <string_view>

namespace veloran {

struct NormalizedUrl {
  std::string scheme;          // lower case
  bool has_authority = false;  // "scheme://..." rather than "mailto:..."
  std::string host;            // lower case; an IPv6 literal without brackets
  int port = -1;               // -1: none, or the scheme's default
  std::string path;            // "/" at least for http(s) and ws(s)
  std::string text;            // the whole URL in this form
};

// Nothing when the URL does not parse, has a host that is not plain, or is
// an http(s) or ws(s) URL without a host.
std::optional<NormalizedUrl> normalize_url(std::string_view url);

// The scope pattern that allows every path under a service's base URL: the
// base in normal form without trailing slashes, then "/*". A base that does
// not normalise keeps its text and so matches nothing.
std::string scope_pattern_under(std::string_view base_url);

}  // namespace veloran
