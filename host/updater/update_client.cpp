/*
 * Runs GET requests over one shared libsoup session, each as a chain of asynchronous steps. A
 * request's whole state sits in one Transfer, which is handed from step to step by ownership:
 * start sends it, on_sent takes in the status, read_next and on_read alternate over the body, and
 * finish reports the outcome. A fetch gathers the body in memory, while a download passes each
 * chunk to its sink. The steps after start are static and work from the Transfer alone, so they
 * can still complete once the client is gone.
 */
#include "host/updater/update_client.hpp"

#include <algorithm>

#include "host/base/c_callback.hpp"

namespace veloran {
namespace {

// The most one read takes. Each read hands on whatever the network has
// delivered (over TLS at most 16 KiB), so a slow link shows its progress as
// it arrives.
constexpr gsize kChunkSize = 64 * 1024;

Error from_gerror(const GErrorPtr& error) { return make_error(error ? error->message : "unknown error"); }

}  // namespace

// Owned by exactly one step at a time, or by the pending GLib operation as a raw pointer between
// steps.
struct UpdateClient::Transfer {
  // Weak, so that a running transfer does not keep the token alive: expired means that the client
  // was destroyed.
  std::weak_ptr<Liveness> alive;
  GObjectPtr<SoupMessage> message;
  // A reference of its own, still valid for a pending operation when the client has dropped its
  // own.
  GObjectPtr<GCancellable> cancellable;
  GObjectPtr<GInputStream> body;
  // Reused for each read, so a chunk given to the sink is valid only until the sink returns.
  std::vector<uint8_t> buffer = std::vector<uint8_t>(kChunkSize);
  UpdateResponse response;
  // Set for a download, else the body is collected for `fetched`, up to
  // `limit`.
  std::optional<DownloadSink> sink;
  BodyLimit limit;
  // Makes sure the sink's started runs once, ahead of the first chunk.
  bool started = false;
  // Only one of the two callbacks is set, and finish tells a fetch from a download by which.
  std::function<void(Result<UpdateResponse>)> fetched;
  std::function<void(Result<void>)> downloaded;
};

Result<std::unique_ptr<UpdateClient>> UpdateClient::create(std::string user_agent, const UpdateClientOptions& options) {
  auto session = GObjectPtr<SoupSession>::adopt(soup_session_new_with_options("user-agent", user_agent.c_str(), nullptr));
  if (options.timeout_ms) {
    // The session counts whole seconds; a shorter limit still gets one.
    const uint64_t seconds = (*options.timeout_ms + 999) / 1000;
    // Rounded up, so 1500 ms becomes (1500 + 999) / 1000 = 2 seconds, and capped at what a guint
    // can hold.
    soup_session_set_timeout(session.get(), static_cast<guint>(std::min<uint64_t>(seconds, G_MAXUINT)));
  }
  if (options.proxy) {
    // The null list of ignored hosts means that no host bypasses the proxy.
    auto resolver = GObjectPtr<GProxyResolver>::adopt(g_simple_proxy_resolver_new(options.proxy->c_str(), nullptr));
    soup_session_set_proxy_resolver(session.get(), resolver.get());
  }
  const char* ca_file = g_getenv("SSL_CERT_FILE");
  // An empty variable counts as unset and leaves the session's default trust in place. A file that
  // cannot be loaded fails the creation instead of falling back to that default.
  if (ca_file && *ca_file) {
    GErrorPtr error;
    auto database = GObjectPtr<GTlsDatabase>::adopt(g_tls_file_database_new(ca_file, out_ptr(error)));
    if (!database) return make_error(std::string("cannot load the trust anchors in ") + ca_file + ": " + error->message);
    soup_session_set_tls_database(session.get(), database.get());
  }
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<UpdateClient>(new UpdateClient(std::move(user_agent), std::move(session)));
}

UpdateClient::UpdateClient(std::string user_agent, GObjectPtr<SoupSession> session)
    : user_agent_(std::move(user_agent)),
      session_(std::move(session)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {}

UpdateClient::~UpdateClient() {
  // Dropped before anything is cancelled, so that a transfer ending because of the lines below
  // already finds the token expired and calls nobody. Pending transfers are not freed here; each
  // is freed when its own callback runs.
  alive_.reset();
  g_cancellable_cancel(cancellable_.get());
  soup_session_abort(session_.get());
}

Result<GObjectPtr<SoupMessage>> UpdateClient::prepare(const std::string& url, const UpdateHeaders& headers) const {
  GErrorPtr error;
  GUriPtr uri(g_uri_parse(url.c_str(), static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), out_ptr(error)));
  if (!uri) return from_gerror(error);
  auto message = GObjectPtr<SoupMessage>::adopt(soup_message_new_from_uri("GET", uri.get()));
  if (!message) return make_error("not an http or https URL: " + url);
  SoupMessageHeaders* sent = soup_message_get_request_headers(message.get());
  // Appended, not replaced: a name listed twice is sent twice.
  for (const auto& [name, value] : headers) soup_message_headers_append(sent, name.c_str(), value.c_str());
  return message;
}

void UpdateClient::fetch(const std::string& url, const UpdateHeaders& headers, BodyLimit limit,
                         std::function<void(Result<UpdateResponse>)> done) {
  auto message = prepare(url, headers);
  // A URL that cannot be used is reported through run_soon, so that done does not run before fetch
  // has returned.
  if (!message) return run_soon([done = std::move(done), error = message.error()] { done(error); });
  auto transfer = std::make_unique<Transfer>();
  transfer->fetched = std::move(done);
  transfer->limit = std::move(limit);
  transfer->message = std::move(*message);
  start(std::move(transfer));
}

void UpdateClient::download(const std::string& url, const UpdateHeaders& headers, DownloadSink sink,
                            std::function<void(Result<void>)> done) {
  auto message = prepare(url, headers);
  if (!message) return run_soon([done = std::move(done), error = message.error()] { done(error); });
  // A package served with Content-Encoding: gzip stays gzip: the signature
  // is over the file as published, and a decoded body could be any size.
  soup_message_disable_feature(message->get(), SOUP_TYPE_CONTENT_DECODER);
  auto transfer = std::make_unique<Transfer>();
  transfer->sink = std::move(sink);
  transfer->downloaded = std::move(done);
  transfer->message = std::move(*message);
  start(std::move(transfer));
}

void UpdateClient::start(std::unique_ptr<Transfer> transfer) {
  // Both must be set before sending, since the later steps have no pointer to the client to get
  // them from.
  transfer->alive = alive_;
  transfer->cancellable = cancellable_;
  Transfer* raw = transfer.release();  // adopted again in on_sent
  soup_session_send_async(session_.get(), raw->message.get(), G_PRIORITY_DEFAULT, raw->cancellable.get(), on_sent,
                          raw);
}

void UpdateClient::on_sent(GObject* source, GAsyncResult* result, gpointer data) {
  // Adopted first, so that each way out of this function either passes the transfer on or frees
  // it.
  std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(data));
  GErrorPtr error;
  // The send completes once the response headers are in; the body is still to be read from this
  // stream.
  auto body = GObjectPtr<GInputStream>::adopt(soup_session_send_finish(SOUP_SESSION(source), result, out_ptr(error)));
  if (!body) return finish(std::move(transfer), from_gerror(error));
  transfer->body = std::move(body);
  SoupMessage* message = transfer->message.get();
  transfer->response.status = soup_message_get_status(message);
  const char* reason = soup_message_get_reason_phrase(message);
  transfer->response.reason = reason ? reason : "";
  if (transfer->sink && !SOUP_STATUS_IS_SUCCESSFUL(transfer->response.status)) {
    return finish(std::move(transfer), make_error("Download request failed with status: " +
                                                  std::to_string(transfer->response.status) + " " +
                                                  transfer->response.reason));
  }
  // A fetch gets here whatever the status, as its caller judges that for itself.
  read_next(std::move(transfer));
}

void UpdateClient::read_next(std::unique_ptr<Transfer> transfer) {
  Transfer* raw = transfer.release();  // adopted again in on_read
  // May deliver fewer bytes than the buffer holds, so on_read goes by the count and not by the
  // buffer's size.
  g_input_stream_read_async(raw->body.get(), raw->buffer.data(), raw->buffer.size(), G_PRIORITY_DEFAULT,
                            raw->cancellable.get(), on_read, raw);
}

void UpdateClient::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Transfer> transfer(static_cast<Transfer*>(data));
  GErrorPtr error;
  const gssize read = g_input_stream_read_finish(G_INPUT_STREAM(source), result, out_ptr(error));
  if (read < 0) return finish(std::move(transfer), from_gerror(error));
  const auto count = static_cast<size_t>(read);
  // Zero bytes mark the end of the body. If the first read gives zero, a download succeeds without
  // its sink having been called at all.
  if (count == 0) return finish(std::move(transfer), Result<void>());
  // A read can complete just before the client is destroyed and still be delivered afterwards;
  // stopping here keeps its bytes from the sink.
  if (transfer->alive.expired()) return finish(std::move(transfer), make_error("cancelled"));
  const std::span<const uint8_t> chunk(transfer->buffer.data(), count);
  if (!transfer->sink) {
    if (transfer->response.body.size() + chunk.size() > transfer->limit.bytes) {
      return finish(std::move(transfer), make_error(transfer->limit.too_large));
    }
    // Reached only when the chunk fits, so the body never exceeds the limit. With a limit of 10
    // and 6 bytes held, a chunk of 4 is still accepted.
    transfer->response.body.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
  } else {
    if (!transfer->started) {
      transfer->started = true;
      SoupMessageHeaders* headers = soup_message_get_response_headers(transfer->message.get());
      std::optional<uint64_t> length;
      // Any other encoding, such as chunked, has no length known beforehand, and the sink is then
      // told nothing.
      if (soup_message_headers_get_encoding(headers) == SOUP_ENCODING_CONTENT_LENGTH) {
        length = static_cast<uint64_t>(soup_message_headers_get_content_length(headers));
      }
      transfer->sink->started(length);
    }
    // An error from the sink ends the download with no further read, and becomes its outcome.
    if (auto written = transfer->sink->chunk(chunk); !written) return finish(std::move(transfer), written.error());
  }
  read_next(std::move(transfer));
}

// Each transfer ends here, and is freed on return. It belongs to this call and not to the client,
// so it outlasts a callback that destroys the client.
void UpdateClient::finish(std::unique_ptr<Transfer> transfer, Result<void> outcome) {
  // A client that is gone calls nobody back.
  if (transfer->alive.expired()) return;
  run_in_c_callback("update transfer", [&] {
    if (transfer->downloaded) return transfer->downloaded(std::move(outcome));
    // For a fetch, a failure hands over the error alone; whatever part of the body had been
    // collected is discarded.
    if (!outcome) return transfer->fetched(outcome.error());
    transfer->fetched(std::move(transfer->response));
  });
}

}  // namespace veloran
