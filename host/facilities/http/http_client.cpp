#include "host/facilities/http/http_client.hpp"

#include "host/facilities/http/http_cookie_file.hpp"
#include "host/facilities/http/http_headers.hpp"
#include "host/facilities/http/http_resources.hpp"

namespace veloran {
namespace {

// Browsers keep about six connections per host; libsoup's default of two
// would stall a page that holds a few response bodies open at once.
constexpr int kMaxConnectionsPerHost = 6;
constexpr int kMaxConnections = 32;

Result<GUriPtr> parse_http_url(const std::string& url) {
  GErrorPtr error;
  GUriPtr uri(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), out_ptr(error)));
  if (!uri) return make_error("invalid url " + url + ": " + error->message);
  const char* scheme = g_uri_get_scheme(uri.get());
  if (g_strcmp0(scheme, "http") != 0 && g_strcmp0(scheme, "https") != 0) {
    return make_error("invalid url " + url + ": the scheme must be http or https");
  }
  const char* host = g_uri_get_host(uri.get());
  if (!host || !*host) return make_error("invalid url " + url + ": there is no host");
  return uri;
}

void set_request_headers(SoupMessage* message, const HttpHeaderList& headers) {
  SoupMessageHeaders* sent = soup_message_get_request_headers(message);
  for (const auto& [name, value] : headers) soup_message_headers_append(sent, name.c_str(), value.c_str());
}

void set_request_body(SoupMessage* message, const std::string& method, const std::optional<std::string>& body) {
  if (body) {
    // No content type here: the page's own Content-Type header stays as given.
    GBytesPtr bytes(g_bytes_new(body->data(), body->size()));
    soup_message_set_request_body_from_bytes(message, nullptr, bytes.get());
  } else if (method == "POST" || method == "PUT") {
    // Some servers answer 411 Length Required to a body-less POST or PUT.
    soup_message_headers_set_content_length(soup_message_get_request_headers(message), 0);
  }
}

}  // namespace

std::optional<std::filesystem::path> ca_file_from_environment() {
  const char* file = g_getenv("SSL_CERT_FILE");
  if (!file || !*file) return std::nullopt;
  return std::filesystem::path(file);
}

Result<std::unique_ptr<HttpClient>> HttpClient::create(ResourceTable& resources, HttpClientSettings settings) {
  auto session = GObjectPtr<SoupSession>::adopt(soup_session_new_with_options(
      "max-conns", kMaxConnections, "max-conns-per-host", kMaxConnectionsPerHost, nullptr));
  if (settings.ca_file) {
    GErrorPtr error;
    auto database = GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(settings.ca_file->c_str(), out_ptr(error)));
    if (!database) {
      return make_error("cannot load the trust anchors in " + settings.ca_file->string() + ": " + error->message);
    }
    soup_session_set_tls_database(session.get(), database.get());
  }
  // Messages carry no site for cookies, so libsoup applies no SameSite rule:
  // the host makes every request on its own account, like a navigation.
  GObjectPtr<SoupCookieJar> cookies = load_cookie_jar(settings.cookie_file);
  soup_session_add_feature(session.get(), SOUP_SESSION_FEATURE(cookies.get()));
  return std::unique_ptr<HttpClient>(
      new HttpClient(resources, std::move(settings), std::move(session), std::move(cookies)));
}

HttpClient::HttpClient(ResourceTable& resources, HttpClientSettings settings, GObjectPtr<SoupSession> session,
                       GObjectPtr<SoupCookieJar> cookies)
    : resources_(resources),
      settings_(std::move(settings)),
      session_(std::move(session)),
      cookies_(std::move(cookies)) {}

HttpClient::~HttpClient() {
  // Callbacks that run during the abort (or later) see the client gone.
  alive_.reset();
  soup_session_abort(session_.get());
}

Result<GObjectPtr<SoupMessage>> HttpClient::prepare_message(const HttpRequestSpec& wanted) const {
  auto uri = parse_http_url(wanted.url);
  if (!uri) return uri.error();
  // The scope judges the URL as it will be sent, after parsing.
  if (!settings_.scope.allows(uri_string(uri->get()))) {
    return make_error("url not allowed on the configured scope: " + wanted.url);
  }
  auto method = normalize_http_method(wanted.method);
  if (!method) return method.error();
  auto headers = prepare_request_headers(wanted.headers, settings_.origin, settings_.user_agent);
  if (!headers) return headers.error();
  if (wanted.body && (*method == "GET" || *method == "HEAD")) {
    return make_error("a " + *method + " request cannot have a body");
  }
  auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri(method->c_str(), uri->get()));
  set_request_headers(message.get(), *headers);
  set_request_body(message.get(), *method, wanted.body);
  return message;
}

Result<ResourceId> HttpClient::open(HttpRequestSpec wanted) {
  auto message = prepare_message(wanted);
  if (!message) return message.error();
  auto request = std::make_shared<HttpRequestResource>();
  request->message = std::move(*message);
  return resources_.add(std::move(request));
}

Result<void> HttpClient::cancel(ResourceId id) {
  // Out of the table first: a callback that the cancellation runs at once
  // must already find the id gone.
  if (auto request = resources_.take<HttpRequestResource>(id)) {
    g_cancellable_cancel((*request)->cancellable.get());
    return {};
  }
  if (auto body = resources_.take<HttpBodyResource>(id)) {
    g_cancellable_cancel((*body)->cancellable.get());
    return {};
  }
  return make_error("unknown resource id " + std::to_string(id));
}

Result<void> HttpClient::save_cookies() const { return save_cookie_jar(cookies_.get(), settings_.cookie_file); }

}  // namespace veloran
