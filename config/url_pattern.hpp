#pragma once
// URL patterns of the page's scopes: "*" matches any run of characters,
// the scheme and the host must match as written.
//
//   "https://api.example.com/*"  any path over https on that host, default port
//   "http://127.0.0.1:8787/*"    any path on that host and port
//   "http://*"                   any http URL
//   "mailto:*"                   any mailto URL
//
// Host and port are compared in normal form (url_normalize.hpp), the path
// as the normal form spells it.

#include <string_view>

#include "config/url_normalize.hpp"

namespace veloran {

// Glob match where "*" stands for any sequence of characters.
bool glob_match(std::string_view pattern, std::string_view text);

// Whether `url` (parsed and normalised first) matches `pattern`. A URL that
// does not parse matches nothing.
bool url_matches_pattern(std::string_view pattern, std::string_view url);
bool url_matches_pattern(std::string_view pattern, const NormalizedUrl& url);

}  // namespace veloran
