/*
 * Gives each test a loopback TLS server and a client scoped to it, and turns the client's
 * callbacks into blocking calls. A request passes through open, start_send and wait: the callback
 * fills a shared Outcome while run_until iterates context_, the thread's default context for the
 * length of the test. SetUp creates the server before the client because settings() builds the
 * scope from the server's URL, and TearDown drops the client first.
 */
#include "http_client_fixture.hpp"

#include <sys/stat.h>

namespace veloran::test {
namespace {

// Limit on the payload alone; the framing byte comes on top, so a full chunk is 65537 bytes long.
constexpr size_t kMaxChunk = 64 * 1024;

struct StrvDeleter {
  void operator()(char** strv) const { g_strfreev(strv); }
};
using StrvPtr = std::unique_ptr<char*, StrvDeleter>;

struct SourceDeleter {
  // Unref alone would leave the source attached, since the context holds a reference of its own,
  // and it could still fire with a pointer to a dead local.
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

SourcePtr attach_timeout(GMainContext* context, std::chrono::milliseconds interval, GSourceFunc function,
                         gpointer data) {
  SourcePtr source(g_timeout_source_new(static_cast<guint>(interval.count())));
  g_source_set_callback(source.get(), function, data, nullptr);
  g_source_attach(source.get(), context);
  return source;
}

template <typename T>
std::function<void(Result<T>)> into(Outcome<T> outcome) {
  return [outcome](Result<T> result) { outcome->emplace(std::move(result)); };
}

}  // namespace

// Escapes the slash, question mark, ampersand and equals sign too, so a whole target fits in one
// query value: /a?to=/b becomes %2Fa%3Fto%3D%2Fb.
std::string escaped(const std::string& text) {
  return GCharPtr(g_uri_escape_string(text.c_str(), nullptr, FALSE)).get();
}

std::string unknown(ResourceId id) { return "unknown resource id " + std::to_string(id); }

bool has_header(const HttpResponseHead& head, std::string_view name, std::string_view value) {
  for (const auto& [n, v] : head.headers) {
    // GLib needs a terminating NUL, which a view may lack, hence the copy. Names match in any
    // ASCII case, values must be identical.
    if (g_ascii_strcasecmp(n.c_str(), std::string(name).c_str()) == 0 && v == value) return true;
  }
  return false;
}

std::set<std::string> cookies_sent(const ReceivedRequest& request) {
  std::set<std::string> cookies;
  for (const std::string& header : request.values("Cookie")) {
    // One header can carry several pairs: "a=1; b=2" yields two entries.
    StrvPtr parts(g_strsplit(header.c_str(), "; ", -1));
    for (char** part = parts.get(); *part; ++part) cookies.insert(*part);
  }
  return cookies;
}

unsigned permissions(const std::filesystem::path& path) {
  struct stat info {};
  // The mask keeps the setuid, setgid and sticky bits, so a stray one makes a comparison with 0600
  // fail.
  return ::stat(path.c_str(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

void HttpClientTest::SetUpTestSuite() { tls_ = std::make_unique<TestTls>(); }
void HttpClientTest::TearDownTestSuite() { tls_.reset(); }

void HttpClientTest::SetUp() {
  // Must precede the client's first send, because libsoup delivers on the context that is the
  // thread's default at that moment.
  g_main_context_push_thread_default(context_.get());
  GErrorPtr error;
  cache_ = GCharPtr(g_dir_make_tmp("veloran-http-cache-XXXXXX", out_ptr(error))).get();
  server_ = std::make_unique<TestServer>(tls_->server_certificate());
  client_ = make_client(*resources_, settings());
}

void HttpClientTest::TearDown() {
  // Bodies left unread are released while their context is still current:
  // libsoup finishes a message on the context that sent it.
  client_.reset();
  resources_.reset();
  // Runs what is already due without blocking, so that cancelled transfers finish while the server
  // still exists.
  while (g_main_context_iteration(context_.get(), FALSE)) {
  }
  server_.reset();
  g_main_context_pop_thread_default(context_.get());
  std::filesystem::remove_all(cache_);
}

HttpClientSettings HttpClientTest::settings() const {
  HttpClientSettings settings;
  settings.scope.allow = {server_->url("/*")};
  settings.scope.deny = {server_->url("/private/*")};
  settings.origin = kOrigin;
  settings.user_agent = kUserAgent;
  settings.cookie_file = cookie_file();
  settings.ca_file = tls_->ca_file();
  return settings;
}

// Lies inside cache_, so a second client made from settings() in the same test finds the cookies
// the first one saved.
std::filesystem::path HttpClientTest::cookie_file() const { return cache_ / "dev.veloran.cockpit" / ".cookies"; }

std::unique_ptr<HttpClient> HttpClientTest::make_client(ResourceTable& resources, HttpClientSettings settings) {
  auto client = HttpClient::create(resources, std::move(settings));
  // Records the failure without ending the test; the caller gets null and has to check for it.
  if (!client) ADD_FAILURE() << client.error().message;
  return client ? std::move(*client) : nullptr;
}

bool HttpClientTest::run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  bool expired = false;
  const auto expire = [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  };
  // The callback writes to a local, which is sound because both sources are destroyed before this
  // function returns.
  const SourcePtr timer = attach_timeout(context_.get(), limit, expire, &expired);
  // The server's thread does not wake this context: look again every few ms.
  const auto keep = [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; };
  const SourcePtr poll = attach_timeout(context_.get(), 5ms, keep, nullptr);
  while (!condition() && !expired) g_main_context_iteration(context_.get(), TRUE);
  // Asked once more, so a condition that came true in the very iteration that hit the limit still
  // counts as met.
  return condition();
}

Outcome<HttpResponseHead> HttpClientTest::start_send(ResourceId request, HttpClient* client) {
  auto outcome = std::make_shared<std::optional<Result<HttpResponseHead>>>();
  (client ? client : client_.get())->send(request, into(outcome));
  return outcome;
}

Outcome<std::string> HttpClientTest::start_read(ResourceId body) {
  auto outcome = std::make_shared<std::optional<Result<std::string>>>();
  client_->read_body(body, into(outcome));
  return outcome;
}

Result<HttpResponseHead> HttpClientTest::send(ResourceId request, HttpClient* client) {
  return wait(start_send(request, client));
}

Result<std::string> HttpClientTest::read(ResourceId body) { return wait(start_read(body)); }

Result<HttpResponseHead> HttpClientTest::fetch(HttpRequestSpec wanted, HttpClient* client) {
  auto request = (client ? client : client_.get())->open(std::move(wanted));
  // A refusal by open comes back in the same form as a failed send, so callers check one result
  // for both.
  if (!request) return request.error();
  return send(*request, client);
}

std::string HttpClientTest::read_all(ResourceId body) {
  std::string content;
  for (;;) {
    auto chunk = read(body);
    if (!chunk) {
      ADD_FAILURE() << chunk.error().message;
      return content;
    }
    // A lone byte 1 marks the end and has to be tested before the size checks, which want at least
    // two bytes. A body "echo" arrives as "echo" plus NUL, then as this marker.
    if (*chunk == std::string(1, '\1')) return content;
    EXPECT_GE(chunk->size(), 2u);
    EXPECT_LE(chunk->size(), kMaxChunk + 1);
    EXPECT_EQ(chunk->back(), '\0');
    // Drops the trailing NUL, which is framing and not content.
    content.append(*chunk, 0, chunk->size() - 1);
  }
}

ReceivedRequest HttpClientTest::last_request() const {
  auto requests = server_->requests();
  if (requests.empty()) return {};
  return requests.back();
}

}  // namespace veloran::test
