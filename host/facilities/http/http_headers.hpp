#pragma once
// What the page may put in a request. Methods and header names must be HTTP
// tokens and header values must not smuggle line breaks; the headers that the
// Fetch standard reserves for the user agent are dropped, because the host is
// the user agent here and sets them itself (or libsoup does).

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/base/result.hpp"

namespace veloran {

using HttpHeaderList = std::vector<std::pair<std::string, std::string>>;

// RFC 9110 token: one or more of ALPHA, DIGIT and !#$%&'*+-.^_`|~
bool is_http_token(std::string_view text);

// The method as it is sent. The standard methods are upper-cased whatever
// case the page wrote them in, as fetch does; CONNECT, TRACE and TRACK are
// refused because fetch never lets a page send them.
Result<std::string> normalize_http_method(std::string_view method);

// Fetch's forbidden request-header names, case-insensitive, including any
// name starting with "Proxy-" or "Sec-".
bool is_forbidden_request_header(std::string_view name);

// Set-Cookie and Set-Cookie2: the cookie jar consumes them, the page never
// sees them (so it cannot read HttpOnly cookies).
bool is_forbidden_response_header(std::string_view name);

// The headers as sent: each name checked, each value trimmed of surrounding
// spaces and tabs and checked, forbidden ones dropped, the page's order kept;
// then `user_agent` when the page gave no User-Agent, and `origin` as Origin.
Result<HttpHeaderList> prepare_request_headers(const HttpHeaderList& page_headers, std::string_view origin,
                                               std::string_view user_agent);

}  // namespace veloran
