/*
 * Runs a libsoup server on a thread of its own and offers the test thread a small remote control
 * for it. The constructor starts the thread, waits until the port is known or listening has
 * failed, and the destructor queues a quit and joins. Requests enter through handle(), which
 * records them and then picks a paced, canned or built-in answer. The two threads meet in State:
 * recorded facts and route tables go through its mutex, while messages and the timer belong to the
 * server thread, so release() and send_next_piece() post tasks to its context. TcpWitness stands
 * apart, with a bare socket and no thread.
 */
#include "http_test_server.hpp"

#include <algorithm>
#include <deque>
#include <map>
#include <stdexcept>

namespace veloran::test {
namespace {

constexpr size_t kStreamFirstChunk = 1024;
constexpr size_t kStreamChunk = 16 * 1024;
constexpr guint kStreamIntervalMs = 2;
// Size of the pieces serve_big() appends: a body of 25000 bytes goes in as 10000, 10000 and 5000.
constexpr size_t kBigPiece = 10000;

struct MainContextDeleter {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};
struct MainLoopDeleter {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
using MainContextPtr = std::unique_ptr<GMainContext, MainContextDeleter>;
using MainLoopPtr = std::unique_ptr<GMainLoop, MainLoopDeleter>;

// Destroys the source (wherever it is attached) and drops our reference.
struct SourceDeleter {
  void operator()(GSource* source) const {
    // An attached source is also referenced by its context, so dropping our reference alone would
    // leave the timer firing. Destroying it first detaches it.
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

bool same_name(std::string_view a, std::string_view b) {
  // Views need not end in a NUL, so the lengths are compared first and then bound the comparison.
  // Case folding covers ASCII letters only, whatever the locale.
  return a.size() == b.size() && g_ascii_strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Runs `task` on `context`'s thread.
void invoke(GMainContext* context, std::function<void()> task) {
  // From the test thread this queues the task and returns without waiting for it; the loop runs it
  // later. The task lives on the heap because the caller's copy is gone by then, and the last
  // callback frees it once the source is done.
  g_main_context_invoke_full(
      context, G_PRIORITY_DEFAULT,
      [](gpointer data) {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(task)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

std::vector<std::string> ReceivedRequest::values(std::string_view name) const {
  std::vector<std::string> found;
  for (const auto& [n, v] : headers) {
    if (same_name(n, name)) found.push_back(v);
  }
  return found;
}

std::optional<std::string> ReceivedRequest::header(std::string_view name) const {
  auto found = values(name);
  // Two lines with the same name give nothing rather than the first value, so a test expecting one
  // header also notices a duplicate.
  if (found.size() != 1) return std::nullopt;
  return found.front();
}

std::string big_body(size_t size) {
  std::string body(size, '\0');
  // The second term keeps the pattern from repeating every 256 bytes: byte 0 is 0, while byte 256
  // is (1792 + 1) & 0xff = 1. A lost or swapped block therefore shows up in a comparison.
  for (size_t i = 0; i < size; ++i) body[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
  return body;
}

// Everything the server thread shares with the test; `mutex` guards the
// recorded facts, the rest is touched on the server thread only.
struct TestServer::State {
  mutable std::mutex mutex;
  std::condition_variable started;
  // Set under the mutex once the address or the error is in place; the constructor waits for this
  // flag, not for the bare notification.
  bool ready = false;
  std::string start_error;
  std::string base_url;
  std::vector<ReceivedRequest> requests;
  std::map<std::string, CannedResponse> routes;
  bool released = false;
  bool held_finished = false;
  int stream_chunks = 0;

  // Both point to objects owned by run()'s stack frame, so they may be used only until the server
  // thread is joined.
  GMainContext* context = nullptr;
  GMainLoop* loop = nullptr;
  // One slot: a later /stream or /stall request takes the place of the one held before.
  GObjectPtr<SoupServerMessage> held;
  bool held_is_stream = false;
  SourcePtr stream_timer;

  std::map<std::string, std::vector<std::string>> paced_routes;  // path -> pieces
  GObjectPtr<SoupServerMessage> paced;
  std::deque<std::string> pieces_left;
};

namespace {

using State = TestServer::State;

void record(State& state, SoupServerMessage* message, const char* path) {
  ReceivedRequest request{soup_server_message_get_method(message), path, {}, {}};
  soup_message_headers_foreach(
      soup_server_message_get_request_headers(message),
      [](const char* name, const char* value, gpointer data) {
        static_cast<ReceivedRequest*>(data)->headers.emplace_back(name, value);
      },
      &request);
  GBytesPtr body(soup_message_body_flatten(soup_server_message_get_request_body(message)));
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(body.get(), &size));
  // GLib may return a null pointer for an empty body, hence the empty string in its place.
  request.body.assign(data ? data : "", size);
  std::lock_guard lock(state.mutex);
  state.requests.push_back(std::move(request));
}

std::string query_value(GHashTable* query, const char* key, const char* fallback) {
  // The table is null when the URL has no query, so that case falls back just as a missing key
  // does.
  const char* value = query ? static_cast<const char*>(g_hash_table_lookup(query, key)) : nullptr;
  return value ? value : fallback;
}

void start_chunked(SoupServerMessage* message) {
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  soup_message_headers_set_encoding(soup_server_message_get_response_headers(message), SOUP_ENCODING_CHUNKED);
}

void serve_big(SoupServerMessage* message, size_t size) {
  start_chunked(message);
  const std::string body = big_body(size);
  SoupMessageBody* out = soup_server_message_get_response_body(message);
  for (size_t at = 0; at < size; at += kBigPiece) {
    soup_message_body_append(out, SOUP_MEMORY_COPY, body.data() + at, std::min(kBigPiece, size - at));
  }
  // Marks the end of the body. With size 0 the loop appends nothing and this alone produces an
  // empty chunked answer.
  soup_message_body_complete(out);
}

void on_held_finished(SoupServerMessage*, gpointer data) {
  auto& state = *static_cast<State*>(data);
  // The timer's callback writes to the held message, so it is stopped as soon as that message is
  // finished.
  state.stream_timer.reset();
  std::lock_guard lock(state.mutex);
  state.held_finished = true;
}

void hold(State& state, SoupServerMessage* message, bool is_stream) {
  state.held = GObjectPtr<SoupServerMessage>(message);
  state.held_is_stream = is_stream;
  g_signal_connect(message, "finished", G_CALLBACK(on_held_finished), &state);
  if (is_stream) {
    start_chunked(message);
    const std::string first(kStreamFirstChunk, 's');
    // The body is deliberately not completed: the server sends this first chunk and then waits for
    // more until the timer supplies it.
    soup_message_body_append(soup_server_message_get_response_body(message), SOUP_MEMORY_COPY, first.data(),
                             first.size());
  } else {
    // Without the pause the server would send a response as soon as the handler returned.
    soup_server_message_pause(message);
  }
}

gboolean write_stream_chunk(gpointer data) {
  auto& state = *static_cast<State*>(data);
  const std::string chunk(kStreamChunk, 'x');
  soup_message_body_append(soup_server_message_get_response_body(state.held.get()), SOUP_MEMORY_COPY, chunk.data(),
                           chunk.size());
  // Having run out of chunks, the server stopped writing; appending alone does not wake it.
  soup_server_message_unpause(state.held.get());
  std::lock_guard lock(state.mutex);
  ++state.stream_chunks;
  return G_SOURCE_CONTINUE;
}

void release_held(State& state) {
  {
    // The lock covers only the check. It has to be gone before the message is worked on, since
    // on_held_finished() takes the same mutex, which is not recursive.
    std::lock_guard lock(state.mutex);
    state.released = true;
    if (!state.held || state.held_finished) return;
  }
  if (state.held_is_stream) {
    // A second release() replaces the running timer, and SourceDeleter stops the old one, so the
    // rate does not double.
    state.stream_timer.reset(g_timeout_source_new(kStreamIntervalMs));
    g_source_set_callback(state.stream_timer.get(), write_stream_chunk, &state, nullptr);
    g_source_attach(state.stream_timer.get(), state.context);
  } else {
    soup_server_message_set_status(state.held.get(), SOUP_STATUS_OK, nullptr);
    soup_server_message_set_response(state.held.get(), "text/plain", SOUP_MEMORY_COPY, "late", 4);
    soup_server_message_unpause(state.held.get());
  }
}

void send_piece(State& state);

std::vector<std::string> cut(const std::string& body, size_t pieces) {
  std::vector<std::string> cut_up;
  // Rounds up, so the last piece takes the remainder: 10 bytes in 3 pieces give 4, 4 and 2. Few
  // bytes can give fewer pieces, as 5 in 4 give 2, 2 and 1. `pieces` must be at least 1.
  const size_t size = (body.size() + pieces - 1) / pieces;
  for (size_t at = 0; at < body.size(); at += size) cut_up.push_back(body.substr(at, size));
  return cut_up;
}

void start_paced(State& state, SoupServerMessage* message, const std::vector<std::string>& pieces) {
  size_t total = 0;
  for (const auto& piece : pieces) total += piece.size();
  soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
  // The full length is announced before the first piece, so the client knows how much is still to
  // come while the server holds it back.
  soup_message_headers_set_content_length(soup_server_message_get_response_headers(message), total);
  state.paced = GObjectPtr<SoupServerMessage>(message);
  state.pieces_left.assign(pieces.begin(), pieces.end());
  send_piece(state);
}

// Appends the next piece; the server writes it and then waits for more.
void send_piece(State& state) {
  // Does nothing before a paced request has arrived or after its last piece has gone.
  if (!state.paced || state.pieces_left.empty()) return;
  SoupMessageBody* out = soup_server_message_get_response_body(state.paced.get());
  const std::string& piece = state.pieces_left.front();
  // `piece` refers to the front of the queue, so the bytes must be copied into the body before
  // pop_front() ends its life.
  soup_message_body_append(out, SOUP_MEMORY_COPY, piece.data(), piece.size());
  state.pieces_left.pop_front();
  if (state.pieces_left.empty()) soup_message_body_complete(out);
  soup_server_message_unpause(state.paced.get());
}

void serve_canned(SoupServerMessage* message, const CannedResponse& canned) {
  soup_server_message_set_status(message, canned.status, nullptr);
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  for (const auto& [name, value] : canned.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (canned.chunked) soup_message_headers_set_encoding(headers, SOUP_ENCODING_CHUNKED);
  SoupMessageBody* out = soup_server_message_get_response_body(message);
  if (!canned.body.empty()) soup_message_body_append(out, SOUP_MEMORY_COPY, canned.body.data(), canned.body.size());
  soup_message_body_complete(out);
}

void handle(SoupServer*, SoupServerMessage* message, const char* path, GHashTable* query, gpointer data) {
  auto& state = *static_cast<State*>(data);
  // Comes before any choice of answer, so requests that end in a 404 are recorded too. record()
  // locks the mutex itself and must stay outside the lock below.
  record(state, message, path);
  const std::string_view route = path;
  SoupMessageHeaders* headers = soup_server_message_get_response_headers(message);
  std::optional<CannedResponse> canned;
  std::optional<std::vector<std::string>> pieces;
  {
    std::lock_guard lock(state.mutex);
    // The answer is copied out, so the test may call route() or pace() while this one is being
    // served. A paced path wins over a canned one, and both win over the built-in paths.
    if (const auto found = state.routes.find(path); found != state.routes.end()) canned = found->second;
    if (const auto found = state.paced_routes.find(path); found != state.paced_routes.end()) pieces = found->second;
  }
  if (pieces) {
    start_paced(state, message, *pieces);
  } else if (canned) {
    serve_canned(message, *canned);
  } else if (route == "/echo") {
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_headers_append(headers, "X-Server", "test");
    soup_server_message_set_response(message, "text/plain", SOUP_MEMORY_COPY, "echo", 4);
  } else if (route == "/redirect") {
    const int code = std::stoi(query_value(query, "code", "302"));
    soup_server_message_set_redirect(message, code, query_value(query, "to", "/echo").c_str());
  } else if (route == "/set-cookie") {
    soup_server_message_set_status(message, SOUP_STATUS_OK, nullptr);
    soup_message_headers_append(headers, "Set-Cookie", "keep=kept-value; Max-Age=3600; Path=/; HttpOnly");
    soup_message_headers_append(headers, "Set-Cookie", "strict=strict-value; Max-Age=3600; Path=/; SameSite=Strict");
    soup_message_headers_append(headers, "Set-Cookie", "gone=session-value; Path=/");
  } else if (route == "/big") {
    serve_big(message, std::stoul(query_value(query, "size", "0")));
  } else if (route == "/stream" || route == "/stall") {
    hold(state, message, route == "/stream");
  } else {
    soup_server_message_set_status(message, SOUP_STATUS_NOT_FOUND, nullptr);
  }
}

}  // namespace

void TestServer::route(std::string path, CannedResponse response) {
  std::lock_guard lock(state_->mutex);
  state_->routes[std::move(path)] = std::move(response);
}

void TestServer::pace(std::string path, std::string body, size_t pieces) {
  std::lock_guard lock(state_->mutex);
  state_->paced_routes[std::move(path)] = cut(body, pieces);
}

void TestServer::send_next_piece() {
  State* state = state_.get();
  // Capturing the bare pointer is enough: the destructor joins the thread before State can go, and
  // run() works off queued tasks before it returns.
  invoke(state_->context, [state] { send_piece(*state); });
}

TestServer::TestServer(GTlsCertificate* certificate) : state_(std::make_shared<State>()) {
  thread_ = std::thread([this, certificate = GObjectPtr<GTlsCertificate>(certificate)] { run(certificate.get()); });
  std::unique_lock lock(state_->mutex);
  state_->started.wait(lock, [&] { return state_->ready; });
  if (!state_->start_error.empty()) {
    lock.unlock();
    // A throwing constructor gets no destructor call, and destroying a thread that is still
    // joinable would terminate the program.
    thread_.join();
    throw std::runtime_error("test server: " + state_->start_error);
  }
}

TestServer::~TestServer() {
  GMainLoop* loop = state_->loop;
  // The quit is queued, not called from here. The constructor can return before the loop runs, and
  // a direct quit at that point would be lost when the loop starts.
  invoke(state_->context, [loop] { g_main_loop_quit(loop); });
  thread_.join();
}

void TestServer::run(GTlsCertificate* certificate) {
  MainContextPtr context(g_main_context_new());
  // Must precede the server's creation and listening, so that its sources attach to this context
  // and its callbacks arrive on this thread.
  g_main_context_push_thread_default(context.get());
  MainLoopPtr loop(g_main_loop_new(context.get(), FALSE));
  auto server = GObjectPtr<SoupServer>::adopt(certificate ? soup_server_new("tls-certificate", certificate, nullptr)
                                                          : soup_server_new(nullptr, nullptr));
  // A null path makes this the handler for every path.
  soup_server_add_handler(server.get(), nullptr, handle, state_.get(), nullptr);
  GErrorPtr error;
  const auto options =
      static_cast<SoupServerListenOptions>(SOUP_SERVER_LISTEN_IPV4_ONLY | (certificate ? SOUP_SERVER_LISTEN_HTTPS : 0));
  // Port 0 lets the system choose a free one, which is why the URL can be built only after
  // listening.
  const bool listening = soup_server_listen_local(server.get(), 0, options, out_ptr(error));
  {
    std::lock_guard lock(state_->mutex);
    state_->context = context.get();
    state_->loop = loop.get();
    if (listening) {
      GSList* uris = soup_server_get_uris(server.get());
      auto* uri = static_cast<GUri*>(uris->data);
      state_->base_url =
          std::string(certificate ? "https" : "http") + "://127.0.0.1:" + std::to_string(g_uri_get_port(uri));
      g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
    } else {
      state_->start_error = error->message;
    }
    state_->ready = true;
  }
  state_->started.notify_all();
  if (listening) g_main_loop_run(loop.get());
  // The timer goes before the message it writes to, and both messages go before the server they
  // came from.
  state_->stream_timer.reset();
  state_->held.reset();
  state_->paced.reset();
  soup_server_disconnect(server.get());
  server.reset();
  // Runs what is still queued, without blocking, while State exists. A late release() or
  // send_next_piece() finds its message gone and does nothing.
  while (g_main_context_iteration(context.get(), FALSE)) {
  }
  g_main_context_pop_thread_default(context.get());
}

// Needs no lock: the address is written before the constructor returns and does not change
// afterwards.
std::string TestServer::url(std::string_view path) const { return state_->base_url + std::string(path); }
std::string TestServer::origin() const { return state_->base_url; }

std::vector<ReceivedRequest> TestServer::requests() const {
  std::lock_guard lock(state_->mutex);
  return state_->requests;
}

void TestServer::release() {
  State* state = state_.get();
  invoke(state_->context, [state] { release_held(*state); });
}

bool TestServer::held_response_finished() const {
  std::lock_guard lock(state_->mutex);
  return state_->held_finished;
}

int TestServer::stream_chunks() const {
  std::lock_guard lock(state_->mutex);
  return state_->stream_chunks;
}

TcpWitness::TcpWitness() {
  GErrorPtr error;
  socket_ = GObjectPtr<GSocket>::adopt(
      g_socket_new(G_SOCKET_FAMILY_IPV4, G_SOCKET_TYPE_STREAM, G_SOCKET_PROTOCOL_TCP, out_ptr(error)));
  auto loopback = GObjectPtr<GInetAddress>::adopt(g_inet_address_new_loopback(G_SOCKET_FAMILY_IPV4));
  auto address = GObjectPtr<GSocketAddress>::adopt(g_inet_socket_address_new(loopback.get(), 0));
  if (!socket_ || !g_socket_bind(socket_.get(), address.get(), TRUE, out_ptr(error)) ||
      !g_socket_listen(socket_.get(), out_ptr(error))) {
    throw std::runtime_error(std::string("tcp witness: ") + (error ? error->message : "no socket"));
  }
  // Lets connections() stop when the queue is empty instead of waiting for the next client.
  g_socket_set_blocking(socket_.get(), FALSE);
  auto local = GObjectPtr<GSocketAddress>::adopt(g_socket_get_local_address(socket_.get(), nullptr));
  port_ = g_inet_socket_address_get_port(G_INET_SOCKET_ADDRESS(local.get()));
}

std::string TcpWitness::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

int TcpWitness::connections() {
  for (;;) {
    // The system completes connections on a listening socket by itself, so clients can be counted
    // after the fact. Each accepted socket closes at the end of its turn, and seen_ carries the
    // total from call to call.
    auto accepted = GObjectPtr<GSocket>::adopt(g_socket_accept(socket_.get(), nullptr, nullptr));
    if (!accepted) return seen_;
    ++seen_;
  }
}

}  // namespace veloran::test
