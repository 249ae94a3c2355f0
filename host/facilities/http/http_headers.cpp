/*
 * Decides which methods and headers from the page may go on the wire and in what spelling. Names
 * are matched without regard to ASCII case against fixed tables, so the result does not depend on
 * the locale. Syntax is checked before policy: a malformed name or value fails the whole request
 * with an error, while a well-formed but forbidden header is quietly left out. The functions keep
 * no state and may be called in any order; the response-header test is used when a response head
 * is collected.
 */
#include "host/facilities/http/http_headers.hpp"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cstdio>

namespace veloran {
namespace {

constexpr std::array<std::string_view, 21> kForbiddenRequestHeaders = {"Accept-Charset",
                                                                       "Accept-Encoding",
                                                                       "Access-Control-Request-Headers",
                                                                       "Access-Control-Request-Method",
                                                                       "Connection",
                                                                       "Content-Length",
                                                                       "Cookie",
                                                                       "Cookie2",
                                                                       "Date",
                                                                       "DNT",
                                                                       "Expect",
                                                                       "Host",
                                                                       "Keep-Alive",
                                                                       "Origin",
                                                                       "Referer",
                                                                       "Set-Cookie",
                                                                       "TE",
                                                                       "Trailer",
                                                                       "Transfer-Encoding",
                                                                       "Upgrade",
                                                                       "Via"};

// These spellings are what is sent, since a match returns the table's entry and not the page's
// text.
constexpr std::array<std::string_view, 6> kStandardMethods = {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"};
constexpr std::array<std::string_view, 3> kForbiddenMethods = {"CONNECT", "TRACE", "TRACK"};

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  // The sizes are compared first because a view need not end in NUL; the comparison then reads at
  // most that many bytes from each side.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && equal_ignoring_case(text.substr(0, prefix.size()), prefix);
}

template <size_t N>
const std::string_view* find_ignoring_case(const std::array<std::string_view, N>& names, std::string_view name) {
  const auto it =
      std::find_if(names.begin(), names.end(), [&](std::string_view n) { return equal_ignoring_case(n, name); });
  // The pointer refers to an element of the caller's array, so it stays valid as long as that
  // array does, here for the whole program.
  return it == names.end() ? nullptr : &*it;
}

bool is_tchar(char c) {
  // The view's length leaves out the literal's terminator, so a NUL character is not found and
  // does not count as a token character.
  return g_ascii_isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

std::string_view trim_http_whitespace(std::string_view value) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!value.empty() && is_space(value.front())) value.remove_prefix(1);
  while (!value.empty() && is_space(value.back())) value.remove_suffix(1);
  return value;
}

// The text in double quotes with anything unprintable spelled \xNN, so a
// rejected name cannot break the message that reports it.
std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (g_ascii_isprint(c) && c != '"' && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      // The cast keeps a negative char from being sign-extended: the two UTF-8 bytes of é come out
      // as \xC3\xA9. Each escape takes four characters and a terminator, which fits the buffer.
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned char>(c));
      out += escaped;
    }
  }
  return out + "\"";
}

bool has_line_break_or_nul(std::string_view value) {
  // The length is given explicitly because a view built from the bare literal would end before the
  // NUL and miss it.
  return value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

}  // namespace

// The empty test is needed because all_of is true for an empty range.
bool is_http_token(std::string_view text) { return !text.empty() && std::all_of(text.begin(), text.end(), is_tchar); }

// For example "get" becomes "GET" and "trace" is refused as TRACE, but "patch" is sent as "patch",
// because PATCH is not among the standard methods listed here.
Result<std::string> normalize_http_method(std::string_view method) {
  if (!is_http_token(method)) return make_error("method " + quoted(method) + " is not a valid HTTP token");
  if (const auto* forbidden = find_ignoring_case(kForbiddenMethods, method)) {
    return make_error("method " + std::string(*forbidden) + " is not allowed");
  }
  if (const auto* standard = find_ignoring_case(kStandardMethods, method)) return std::string(*standard);
  return std::string(method);
}

bool is_forbidden_request_header(std::string_view name) {
  // The hyphen is part of the prefix: "sec-fetch-mode" is forbidden, "Second" is not.
  return find_ignoring_case(kForbiddenRequestHeaders, name) || starts_with_ignoring_case(name, "Proxy-") ||
         starts_with_ignoring_case(name, "Sec-");
}

bool is_forbidden_response_header(std::string_view name) {
  return equal_ignoring_case(name, "Set-Cookie") || equal_ignoring_case(name, "Set-Cookie2");
}

// With {"X-A", " 1 "} and {"Host", "h"} from the page, the result is X-A with value "1", then
// User-Agent, then Origin.
Result<HttpHeaderList> prepare_request_headers(const HttpHeaderList& page_headers, std::string_view origin,
                                               std::string_view user_agent) {
  HttpHeaderList sent;
  bool has_user_agent = false;
  for (const auto& [name, raw_value] : page_headers) {
    if (!is_http_token(name)) return make_error("header name " + quoted(name) + " is not a valid HTTP token");
    const std::string_view value = trim_http_whitespace(raw_value);
    // This runs before the forbidden test, so a bad value fails the request even in a header that
    // would have been dropped. Trimming removes spaces and tabs only, so a trailing CR LF is still
    // there to be refused.
    if (has_line_break_or_nul(value)) return make_error("header value of " + name + " contains CR, LF or NUL");
    if (is_forbidden_request_header(name)) continue;
    // Presence alone counts: a User-Agent the page sent with an empty value still suppresses the
    // default.
    has_user_agent = has_user_agent || equal_ignoring_case(name, "User-Agent");
    sent.emplace_back(name, value);
  }
  if (!has_user_agent) sent.emplace_back("User-Agent", user_agent);
  // The page's own Origin was dropped in the loop, so the list ends with exactly one.
  sent.emplace_back("Origin", origin);
  return sent;
}

}  // namespace veloran
