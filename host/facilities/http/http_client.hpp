#pragma once
// The page's HTTP client. The page cannot make cross-origin requests itself,
// so the host makes them on its behalf: every request and every redirect
// target must lie in the page's HTTP scope, headers reserved for the user
// agent are the host's to set, and cookies live in a jar kept across runs.
//
// Requests and response bodies are resources in the ResourceTable, so the
// page holds them by number. All callbacks run on the thread-default main
// context of the caller, never synchronously inside the call. Use the client,
// and release its resources, on that one thread: libsoup finishes a message
// on the context that sent it.

#include <libsoup/soup.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/page_capability.hpp"
#include "host/base/glib_ptr.hpp"
#include "host/base/result.hpp"
#include "host/shell/resource_table.hpp"

namespace veloran {

struct HttpRequestSpec {
  std::string method;
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  std::optional<std::string> body;
};

struct HttpResponseHead {
  int status = 0;
  std::string status_text;
  std::string url;  // after redirects
  std::vector<std::pair<std::string, std::string>> headers;
  ResourceId body = 0;
};

// The trust anchors named by SSL_CERT_FILE, if it is set. GLib's TLS backend
// ignores that variable, so the client loads the file itself.
std::optional<std::filesystem::path> ca_file_from_environment();

struct HttpClientSettings {
  UrlScope scope;
  std::string origin;      // sent as Origin on every request, e.g. "cockpit://localhost"
  std::string user_agent;  // sent when the page gives none, e.g. "Veloran/0.1.9"
  std::filesystem::path cookie_file;
  // None: the system's trust store.
  std::optional<std::filesystem::path> ca_file = ca_file_from_environment();
};

class HttpClient {
 public:
  // Fails only when the trust anchors cannot be loaded.
  static Result<std::unique_ptr<HttpClient>> create(ResourceTable& resources, HttpClientSettings settings);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Checks and prepares a request; nothing is sent yet.
  Result<ResourceId> open(HttpRequestSpec wanted);

  // Sends a prepared request and consumes it. The response body becomes a
  // new resource, read with read_body.
  void send(ResourceId request, std::function<void(Result<HttpResponseHead>)> done);

  // The next chunk of the body (at most 64 KiB) followed by the byte 0, or
  // at the end the single byte 1, after which the body resource is gone.
  void read_body(ResourceId body, std::function<void(Result<std::string>)> done);

  // Stops the transfer of a request or body and releases the resource; a
  // pending send or read fails with "request cancelled".
  Result<void> cancel(ResourceId id);

  // Writes the cookie jar to the cookie file (the host calls it at exit).
  Result<void> save_cookies() const;

 private:
  struct Liveness {};
  struct SendOperation;
  struct ReadOperation;

  HttpClient(ResourceTable& resources, HttpClientSettings settings, GObjectPtr<SoupSession> session,
             GObjectPtr<SoupCookieJar> cookies);
  Result<GObjectPtr<SoupMessage>> prepare_message(const HttpRequestSpec& wanted) const;
  static void on_restarted(SoupMessage* message, gpointer data);
  static void on_sent(GObject* source, GAsyncResult* result, gpointer data);
  static void on_read(GObject* source, GAsyncResult* result, gpointer data);
  void finish_send(SendOperation& operation, GAsyncResult* result);
  void finish_read(ReadOperation& operation, GAsyncResult* result);

  ResourceTable& resources_;
  HttpClientSettings settings_;
  GObjectPtr<SoupSession> session_;
  GObjectPtr<SoupCookieJar> cookies_;
  // Operations hold a weak reference: a callback that outlives the client
  // must not touch it.
  std::shared_ptr<Liveness> alive_ = std::make_shared<Liveness>();
};

}  // namespace veloran
