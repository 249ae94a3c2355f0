#pragma once
// The updater's HTTPS client: GET requests that follow redirects and have no
// time limit, with the host's own User-Agent, trusting the anchors named by
// SSL_CERT_FILE (GLib's TLS backend ignores that variable, so the client
// loads the file itself). A body is either read whole (a release manifest)
// or handed over chunk by chunk as it arrives (a package), so that a large
// download never has to fit in memory.
//
// Callbacks run on the thread-default main context of the caller, never
// inside the call; destroying the client cancels what is still running and
// its callbacks are then not called.

#include <libsoup/soup.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "host/base/glib_ptr.hpp"
#include "host/base/result.hpp"

namespace veloran {

using UpdateHeaders = std::vector<std::pair<std::string, std::string>>;

struct UpdateResponse {
  unsigned status = 0;
  std::string reason;
  std::string body;
};

// What a download does with the body as it arrives.
struct DownloadSink {
  // Before the first chunk: the Content-Length when it is a whole number.
  std::function<void(std::optional<uint64_t> content_length)> started;
  // Each chunk in order; an error ends the download with it.
  std::function<Result<void>(std::span<const uint8_t> chunk)> chunk;
};

// The most a fetched body may hold, and the failure when it holds more.
struct BodyLimit {
  size_t bytes = 0;
  std::string too_large;
};

// What a caller of the check may ask for beyond the defaults (no time
// limit, the system's proxy settings).
struct UpdateClientOptions {
  std::optional<uint64_t> timeout_ms;
  std::optional<std::string> proxy;  // e.g. "http://proxy.example:3128"
};

class UpdateClient {
 public:
  // Fails only when the trust anchors named by SSL_CERT_FILE cannot be loaded.
  static Result<std::unique_ptr<UpdateClient>> create(std::string user_agent, const UpdateClientOptions& options = {});
  ~UpdateClient();
  UpdateClient(const UpdateClient&) = delete;
  UpdateClient& operator=(const UpdateClient&) = delete;

  // GET `url`; any status is an answer, only transport failures and a body
  // beyond `limit` are errors.
  void fetch(const std::string& url, const UpdateHeaders& headers, BodyLimit limit,
             std::function<void(Result<UpdateResponse>)> done);

  // GET `url` into `sink`; a status outside 2xx fails with "Download request
  // failed with status: " and the status code with its reason phrase. The
  // body arrives as served: no content coding is undone, so the bytes the
  // sink sees are the ones the signature covers.
  void download(const std::string& url, const UpdateHeaders& headers, DownloadSink sink,
                std::function<void(Result<void>)> done);

 private:
  struct Liveness {};
  struct Transfer;

  UpdateClient(std::string user_agent, GObjectPtr<SoupSession> session);
  Result<GObjectPtr<SoupMessage>> prepare(const std::string& url, const UpdateHeaders& headers) const;
  void start(std::unique_ptr<Transfer> transfer);
  static void on_sent(GObject* source, GAsyncResult* result, gpointer data);
  static void on_read(GObject* source, GAsyncResult* result, gpointer data);
  static void read_next(std::unique_ptr<Transfer> transfer);
  static void finish(std::unique_ptr<Transfer> transfer, Result<void> outcome);

  std::string user_agent_;
  GObjectPtr<SoupSession> session_;
  GObjectPtr<GCancellable> cancellable_;
  std::shared_ptr<Liveness> alive_ = std::make_shared<Liveness>();
};

}  // namespace veloran
