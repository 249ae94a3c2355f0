// The asynchronous half of the HTTP client: sending a prepared request and
// reading the response body.

#include <string>

#include "host/facilities/http/http_client.hpp"
#include "host/facilities/http/http_headers.hpp"
#include "host/facilities/http/http_resources.hpp"

namespace veloran {
namespace {

// The most one read asks for; a read may well deliver less.
constexpr gsize kChunkSize = 64 * 1024;
// Each successful read result ends in one of these two marker bytes. The bytes "ab" arrive as 'a',
// 'b', 0, and the end arrives as the single byte 1, so the receiver must strip the last byte
// before using the data.
constexpr char kMoreFollows = 0;
constexpr char kEndOfBody = 1;

// Called by libsoup for each response header. Pairs are appended rather than merged, so a name
// that occurs twice stays two entries.
void collect_header(const char* name, const char* value, gpointer data) {
  if (is_forbidden_response_header(name)) return;
  static_cast<HttpHeaderList*>(data)->emplace_back(name, value);
}

Error cancelled() { return make_error("request cancelled"); }

}  // namespace

// State of one send, on the heap because libsoup holds its raw address for both the restarted
// handler and the completion callback. The client pointer may be used only while alive has not
// expired.
struct HttpClient::SendOperation {
  std::weak_ptr<Liveness> alive;
  HttpClient* client;
  ResourceId request_id;
  // Shared with the table, so the message and cancellable outlive the table entry if it is closed
  // during the send.
  std::shared_ptr<HttpRequestResource> request;
  std::function<void(Result<HttpResponseHead>)> done;
  gulong restarted_handler = 0;
  // Set by on_restarted and read by finish_send, to tell a refused redirect from an ordinary
  // cancel.
  std::optional<std::string> refused_redirect;
};

struct HttpClient::ReadOperation {
  std::weak_ptr<Liveness> alive;
  HttpClient* client;
  ResourceId body_id;
  std::shared_ptr<HttpBodyResource> body;
  std::function<void(Result<std::string>)> done;
};

// Failures found before libsoup is called are reported through run_soon, so done does not run
// before send has returned.
void HttpClient::send(ResourceId request_id, std::function<void(Result<HttpResponseHead>)> done) {
  auto request = resources_.get<HttpRequestResource>(request_id);
  if (!request) return run_soon([done, error = request.error()] { done(error); });
  if ((*request)->sending) {
    return run_soon(
        [done, request_id] { done(make_error("request " + std::to_string(request_id) + " is already being sent")); });
  }
  (*request)->sending = true;
  auto operation = std::make_unique<SendOperation>(
      SendOperation{alive_, this, request_id, *request, std::move(done), 0, std::nullopt});
  SoupMessage* message = operation->request->message.get();
  // Connected before the send starts, so that no redirect slips past the scope check. The id can
  // only be stored afterwards, as the handler needs the operation's address first.
  operation->restarted_handler = g_signal_connect(message, "restarted", G_CALLBACK(on_restarted), operation.get());
  // The completion arrives later from the main loop, not inside this call, so the unique_ptr can
  // keep ownership until the call has returned.
  soup_session_send_async(session_.get(), message, G_PRIORITY_DEFAULT, operation->request->cancellable.get(), on_sent,
                          operation.get());
  operation.release();  // adopted again in on_sent
}

// libsoup restarts a message for each redirect it follows, after pointing it
// at the new URL and before connecting there: the last moment to refuse.
void HttpClient::on_restarted(SoupMessage* message, gpointer data) {
  // Only borrowed here: the operation still belongs to the pending send, and a message may restart
  // several times.
  auto& operation = *static_cast<SendOperation*>(data);
  run_in_c_callback("http restarted", [&] {
    const std::string url = uri_string(soup_message_get_uri(message));
    // The expiry test must come first, because the client pointer may dangle once alive has
    // expired.
    if (operation.alive.expired() || !operation.client->settings_.scope.allows(url)) {
      // Cancelling is how the redirect is stopped; the URL is stored first so that finish_send can
      // name it.
      operation.refused_redirect = url;
      g_cancellable_cancel(operation.request->cancellable.get());
    }
  });
}

void HttpClient::on_sent(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<SendOperation> operation(static_cast<SendOperation*>(data));
  // The message can live on in the body resource, while the operation is freed when this function
  // ends, so the handler must not keep its address.
  g_signal_handler_disconnect(operation->request->message.get(), operation->restarted_handler);
  // With the client gone, done is dropped without being called.
  if (operation->alive.expired()) return;
  run_in_c_callback("http send", [&] { operation->client->finish_send(*operation, result); });
}

void HttpClient::finish_send(SendOperation& operation, GAsyncResult* result) {
  GErrorPtr error;
  auto stream = GObjectPtr<GInputStream>::adopt(soup_session_send_finish(session_.get(), result, out_ptr(error)));
  (void)resources_.close(operation.request_id);  // consumed; already gone when cancelled
  // Tested before the cancellable, since a refused redirect has cancelled it too and would
  // otherwise be reported as a plain cancel.
  if (operation.refused_redirect) {
    const std::string& url = *operation.refused_redirect;
    return operation.done(make_error("redirect to " + url + " not allowed on the configured scope"));
  }
  // Comes before the stream test so that a cancel gives the same message whether or not a response
  // had already arrived.
  if (g_cancellable_is_cancelled(operation.request->cancellable.get())) return operation.done(cancelled());
  if (!stream) return operation.done(make_error(error->message));

  SoupMessage* message = operation.request->message.get();
  HttpResponseHead head;
  head.status = soup_message_get_status(message);
  // There may be no phrase, as in HTTP/2, which has none.
  const char* reason = soup_message_get_reason_phrase(message);
  head.status_text = reason ? reason : "";
  // Read after the send, so it is the address reached after redirects.
  head.url = uri_string(soup_message_get_uri(message));
  soup_message_headers_foreach(soup_message_get_response_headers(message), collect_header, &head.headers);
  // The request's entry has been closed by now; this new id takes over, with the same cancellable,
  // so that cancelling still works during the body.
  head.body = resources_.add(std::make_shared<HttpBodyResource>(
      HttpBodyResource{operation.request->message, std::move(stream), operation.request->cancellable}));
  operation.done(std::move(head));
}

// Delivers one chunk per call. The caller repeats it until the end marker or an error; the id is
// closed at the end of the body and after a failed transfer.
void HttpClient::read_body(ResourceId body_id, std::function<void(Result<std::string>)> done) {
  auto body = resources_.get<HttpBodyResource>(body_id);
  if (!body) return run_soon([done, error = body.error()] { done(error); });
  // A GInputStream allows one pending operation at a time.
  if ((*body)->reading) {
    return run_soon(
        [done, body_id] { done(make_error("a read is already pending on body " + std::to_string(body_id))); });
  }
  (*body)->reading = true;
  auto operation = std::make_unique<ReadOperation>(ReadOperation{alive_, this, body_id, *body, std::move(done)});
  g_input_stream_read_bytes_async(operation->body->stream.get(), kChunkSize, G_PRIORITY_DEFAULT,
                                  operation->body->cancellable.get(), on_read, operation.get());
  operation.release();  // adopted again in on_read
}

void HttpClient::on_read(GObject*, GAsyncResult* result, gpointer data) {
  std::unique_ptr<ReadOperation> operation(static_cast<ReadOperation*>(data));
  if (operation->alive.expired()) return;
  run_in_c_callback("http read", [&] { operation->client->finish_read(*operation, result); });
}

void HttpClient::finish_read(ReadOperation& operation, GAsyncResult* result) {
  HttpBodyResource& body = *operation.body;
  // Cleared before done runs, so that done may ask for the next chunk straight away.
  body.reading = false;
  GErrorPtr error;
  // Null means failure; an empty block means the end of the stream.
  GBytesPtr bytes(g_input_stream_read_bytes_finish(body.stream.get(), result, out_ptr(error)));
  if (g_cancellable_is_cancelled(body.cancellable.get())) return operation.done(cancelled());
  if (!bytes) {
    // The transfer is broken; the body is of no further use.
    (void)resources_.close(operation.body_id);
    return operation.done(make_error(error->message));
  }
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
  if (size == 0) {
    // At the end closing is immediate and lets libsoup reuse the connection.
    g_input_stream_close(body.stream.get(), nullptr, nullptr);
    (void)resources_.close(operation.body_id);
    return operation.done(std::string(1, kEndOfBody));
  }
  // Built from pointer and size, so NUL bytes in a binary body survive.
  std::string chunk(data, size);
  chunk.push_back(kMoreFollows);
  operation.done(std::move(chunk));
}

}  // namespace veloran
