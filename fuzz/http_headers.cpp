// What the page may put in an HTTP request: the method and the headers as
// they are sent. libsoup is the oracle: every header that passes goes into
// a real request's headers unchanged, without a warning.
//
// Input: method 0x1F name 0x1F value 0x1F name 0x1F value ...

#include <glib.h>
#include <libsoup/soup.h>

#include <algorithm>
#include <string>

#include "fuzz/fuzz_check.hpp"
#include "host/facilities/http/http_headers.hpp"

using namespace veloran;

namespace {

constexpr std::string_view kOrigin = "cockpit://localhost";
constexpr std::string_view kUserAgent = "Veloran-Cockpit/0.1.9";

bool equal_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// libsoup reports a header it will not take with a warning; here that is a
// crash.
void fail_on_warning(const char* domain, GLogLevelFlags, const char* message, gpointer) {
  std::fprintf(stderr, "%s: %s\n", domain ? domain : "", message);
  std::abort();
}

void check_method(std::string_view method) {
  const auto sent = normalize_http_method(method);
  if (!sent) {
    const bool forbidden = equal_ignoring_case(method, "CONNECT") || equal_ignoring_case(method, "TRACE") ||
                           equal_ignoring_case(method, "TRACK");
    FUZZ_CHECK(forbidden || !is_http_token(method));
    return;
  }
  FUZZ_CHECK(is_http_token(*sent));
  FUZZ_CHECK(equal_ignoring_case(*sent, method));
  for (std::string_view standard : {"DELETE", "GET", "HEAD", "OPTIONS", "POST", "PUT"}) {
    if (equal_ignoring_case(method, standard)) FUZZ_CHECK(*sent == standard);
  }
}

void check_headers(const HttpHeaderList& page) {
  const auto sent = prepare_request_headers(page, kOrigin, kUserAgent);
  if (!sent) {
    const bool refused = std::any_of(page.begin(), page.end(), [](const auto& header) {
      const std::string& value = header.second;
      return !is_http_token(header.first) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos;
    });
    FUZZ_CHECK(refused);
    return;
  }
  FUZZ_CHECK(!sent->empty());
  FUZZ_CHECK(sent->back() == std::make_pair(std::string("Origin"), std::string(kOrigin)));
  bool user_agent_sent = false;
  for (const auto& [name, value] : *sent) {
    user_agent_sent = user_agent_sent || equal_ignoring_case(name, "User-Agent");
    if (&name == &sent->back().first) break;
    FUZZ_CHECK(!is_forbidden_request_header(name));
    FUZZ_CHECK(value.empty() || (value.front() != ' ' && value.front() != '\t'));
    FUZZ_CHECK(value.empty() || (value.back() != ' ' && value.back() != '\t'));
  }
  FUZZ_CHECK(user_agent_sent);

  // The page's own headers, in its order, then the host's.
  size_t next = 0;
  for (const auto& [name, value] : page) {
    if (is_forbidden_request_header(name)) continue;
    FUZZ_CHECK(next < sent->size() && (*sent)[next].first == name);
    ++next;
  }

  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
  for (const auto& [name, value] : *sent) soup_message_headers_append(headers, name.c_str(), value.c_str());
  for (const auto& [name, value] : *sent) {
    const char* list = soup_message_headers_get_list(headers, name.c_str());
    FUZZ_CHECK(list && std::string_view(list).find(value) != std::string_view::npos);
  }
  soup_message_headers_unref(headers);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_log_set_handler("libsoup", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                    fail_on_warning, nullptr);
  g_log_set_handler("GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_WARNING | G_LOG_LEVEL_CRITICAL),
                    fail_on_warning, nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(data, size, 17);
  check_method(f[0]);
  HttpHeaderList page;
  for (size_t i = 1; i + 1 < f.size(); i += 2) {
    if (f[i].empty() && f[i + 1].empty()) break;
    page.emplace_back(f[i], f[i + 1]);
  }
  check_headers(page);
  return 0;
}
