/*
 * Decides whether a URL fits a scope pattern: the scheme is compared first, then host and port,
 * and last the path by glob. Query and fragment take no part, so a "?" in a pattern's path finds
 * nothing to match.
 */
#include "config/url_pattern.hpp"

#include <glib.h>

#include <string>

namespace veloran {
namespace {

// Views into the pattern text, valid only while that text lives.
struct PatternParts {
  std::string_view scheme;
  bool has_authority = false;
  std::string_view authority;  // "*": any host
  std::string_view path;
};

// A pattern without a colon leaves the scheme empty, which url_matches_pattern refuses.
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
  parts.authority = rest.substr(0, slash);
  parts.path = slash == std::string_view::npos ? std::string_view("*") : rest.substr(slash);
  return parts;
}

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// The pattern's host and port go through the same normalisation as the URL,
// so ":443", an upper-case host or an IPv6 literal mean the same on both sides.
bool same_host_and_port(const PatternParts& parts, const NormalizedUrl& url) {
  if (parts.authority == "*") return true;
  const auto origin = normalize_url(std::string(parts.scheme) + "://" + std::string(parts.authority) + "/");
  return origin && origin->has_authority && origin->host == url.host && origin->port == url.port;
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

bool url_matches_pattern(std::string_view pattern, const NormalizedUrl& url) {
  const PatternParts parts = split_pattern(pattern);
  if (parts.scheme.empty() || !ascii_equal_ignoring_case(parts.scheme, url.scheme)) return false;
  // A URL without an authority (mailto:, tel:) matches on the rest of its text.
  if (!parts.has_authority) return !url.has_authority && glob_match(parts.path, url.path);
  if (!url.has_authority || url.host.empty()) return false;
  return same_host_and_port(parts, url) && glob_match(parts.path, url.path);
}

bool url_matches_pattern(std::string_view pattern, std::string_view url) {
  const auto normal = normalize_url(url);
  return normal && url_matches_pattern(pattern, *normal);
}

}  // namespace veloran
