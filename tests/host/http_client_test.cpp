// The HTTP client against real servers on loopback: what it sends is checked
// where it arrives.

#include "http_client_fixture.hpp"

namespace veloran::test {
namespace {

using HeaderPairs = decltype(HttpRequestSpec::headers);

// 768 bytes, each value three times. The NUL at the very start would empty the body if any step
// treated it as a C string.
std::string all_byte_values() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) bytes.push_back(static_cast<char>(b));
  }
  return bytes;
}

// Names a page may not set, some in lower case to show that the check ignores case, followed by
// one header that must get through.
HeaderPairs forbidden_headers() {
  HeaderPairs headers;
  for (const char* name : {"Accept-Charset",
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
                           "Via",
                           "Proxy-Authorization",
                           "Sec-Fetch-Mode",
                           "origin",
                           "transfer-encoding",
                           "proxy-connection",
                           "sec-ch-ua"}) {
    // The shared value is a marker: finding it in an arrived request means that a forbidden header
    // slipped past.
    headers.emplace_back(name, "page-value");
  }
  // The surrounding blanks must be trimmed on the way; the server is expected to see just "kept".
  headers.emplace_back("X-Custom", "  kept\t");
  return headers;
}

// Sends one request per case to /echo, then compares the server's record of it with the expected
// method, headers and body.
TEST_F(HttpClientTest, RequestsArriveWithThePagesContentUnderTheHostsHeaderRules) {
  const std::string url = server_->url("/echo");
  const std::string binary = all_byte_values();
  const std::string host = server_->origin().substr(std::string_view("https://").size());
  struct Case {
    std::string name;
    HttpRequestSpec wanted;
    std::string method;
    HeaderPairs expected_headers;
    std::string body;
  };
  // An absent body and an empty one are separate cases. In the binary case the page claims a
  // Content-Length of 3, yet 768, the real size, must arrive.
  const std::vector<Case> cases = {
      {"forbidden headers are dropped, ours are added",
       {"GET", url, forbidden_headers(), {}},
       "GET",
       {{"X-Custom", "kept"}, {"Origin", kOrigin}, {"User-Agent", kUserAgent}, {"Host", host}},
       ""},
      {"the page's own user agent is kept",
       {"GET", url, {{"user-agent", "PageAgent/2"}, {"Accept", "application/json"}}, {}},
       "GET",
       {{"User-Agent", "PageAgent/2"}, {"Accept", "application/json"}, {"Origin", kOrigin}},
       ""},
      {"a POST without body says so", {"POST", url, {}, {}}, "POST", {{"Content-Length", "0"}}, ""},
      {"a put without body, method upper-cased", {"put", url, {}, {}}, "PUT", {{"Content-Length", "0"}}, ""},
      {"a body arrives intact",
       {"POST", url, {{"Content-Type", "application/octet-stream"}, {"Content-Length", "3"}}, binary},
       "POST",
       {{"Content-Length", std::to_string(binary.size())}, {"Content-Type", "application/octet-stream"}},
       binary},
      {"an empty body is a body", {"PATCH", url, {}, std::string()}, "PATCH", {{"Content-Length", "0"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto head = fetch(c.wanted);
    ASSERT_TRUE(head.ok()) << head.error().message;
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->status_text, "OK");
    EXPECT_EQ(head->url, url);
    EXPECT_TRUE(has_header(*head, "x-server", "test"));
    // Reading to the end marker also releases the body's id, which the check for an empty table
    // after the loop depends on.
    EXPECT_EQ(read_all(head->body), "echo");

    const ReceivedRequest arrived = last_request();
    EXPECT_EQ(arrived.method, c.method);
    EXPECT_EQ(arrived.path, "/echo");
    EXPECT_EQ(arrived.body, c.body);
    // The lookup yields nothing unless the header occurs exactly once, so a page's value sent
    // alongside the host's would fail here as well.
    for (const auto& [name, value] : c.expected_headers) EXPECT_EQ(arrived.header(name), value) << name;
    for (const auto& [name, value] : arrived.headers) EXPECT_NE(value, "page-value") << name;
  }
  // One arrival per case: nothing was retried or sent twice.
  EXPECT_EQ(server_->requests().size(), cases.size());
  EXPECT_EQ(resources_->size(), 0u);
}

TEST_F(HttpClientTest, RedirectsAreFollowedAndTheFinalUrlReported) {
  // The inner target is escaped so that its own code and to parameters stay with the second hop.
  // The first hop answers 302 by default, the second 307, and /echo makes the third request.
  const std::string chain = server_->url("/redirect?to=" + escaped("/redirect?code=307&to=/echo"));
  auto head = fetch({"GET", chain, {{"X-Custom", "1"}}, {}});
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->url, server_->url("/echo"));
  EXPECT_EQ(read_all(head->body), "echo");
  const auto requests = server_->requests();
  // Stops the test here if a hop is missing, since the lines below index the third entry.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[2].path, "/echo");
  // Both the host's own header and the page's must survive the two hops.
  EXPECT_EQ(requests[2].header("Origin"), kOrigin);
  EXPECT_EQ(requests[2].header("X-Custom"), "1");

  // A POST answered with 303 continues as a GET without the body.
  head = fetch({"POST", server_->url("/redirect?code=303&to=/echo"), {}, std::string("form")});
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->url, server_->url("/echo"));
  EXPECT_EQ(last_request().method, "GET");
  EXPECT_EQ(last_request().body, "");
  EXPECT_EQ(read_all(head->body), "echo");
}

// Tries a redirect to another port and one to a denied path on the same server. Both must fail
// before a connection or a request goes out.
TEST_F(HttpClientTest, RedirectsOutOfScopeAreRefusedBeforeAnyContact) {
  TcpWitness elsewhere;
  for (const std::string& target : {elsewhere.url("/steal"), server_->url("/private/secret")}) {
    SCOPED_TRACE(target);
    auto head = fetch({"GET", server_->url("/redirect?to=" + escaped(target)), {}, {}});
    ASSERT_FALSE(head.ok());
    // The message quotes the target in full, so it also shows that the escaping was undone exactly
    // once.
    EXPECT_EQ(head.error().message, "redirect to " + target + " not allowed on the configured scope");
  }
  // The witness counts bare TCP connections, so even an attempt that broke off before TLS would
  // show up.
  EXPECT_EQ(elsewhere.connections(), 0);
  // The denied path shares the server with the redirect, so here the request log gives the proof,
  // not the connection count.
  for (const auto& request : server_->requests()) EXPECT_EQ(request.path, "/redirect");
  EXPECT_EQ(resources_->size(), 0u);
}

// Each case must fail in open itself, with no id created and no traffic caused.
TEST_F(HttpClientTest, BadRequestsAreRefusedAtOpenAndNothingIsSent) {
  TcpWitness elsewhere;
  const std::string echo = server_->url("/echo");
  // Swaps the five letters of "https" for "http". Address and port stay the same, so the scheme
  // alone puts the URL out of scope.
  const std::string plain = "http" + echo.substr(5);
  struct Case {
    HttpRequestSpec wanted;
    std::string error;  // a prefix for the messages that GLib words
  };
  // Some details matter here: "trace" is reported as TRACE, so the method is upper-cased before it
  // is judged; CR and LF in a bad name come back as \x0D and \x0A; and the value with a NUL needs
  // its explicit length 3, or it would shrink to a valid "a".
  const std::vector<Case> cases = {
      {{"GET", elsewhere.url("/x"), {}, {}}, "url not allowed on the configured scope: " + elsewhere.url("/x")},
      {{"GET", plain, {}, {}}, "url not allowed on the configured scope: " + plain},
      {{"GET", server_->url("/private/x"), {}, {}},
       "url not allowed on the configured scope: " + server_->url("/private/x")},
      {{"GET", "not a url", {}, {}}, "invalid url not a url: "},
      {{"GET", "https://127.0.0.1:99999/echo", {}, {}}, "invalid url https://127.0.0.1:99999/echo: "},
      {{"GET", "https:///echo", {}, {}}, "invalid url https:///echo: "},
      {{"GET", "ftp://127.0.0.1/echo", {}, {}}, "invalid url ftp://127.0.0.1/echo: the scheme must be http or https"},
      {{"GE T", echo, {}, {}}, "method \"GE T\" is not a valid HTTP token"},
      {{"", echo, {}, {}}, "method \"\" is not a valid HTTP token"},
      {{"trace", echo, {}, {}}, "method TRACE is not allowed"},
      {{"GET", echo, {{"Bad Name", "v"}}, {}}, "header name \"Bad Name\" is not a valid HTTP token"},
      {{"GET", echo, {{"X-A\r\nInjected", "v"}}, {}},
       "header name \"X-A\\x0D\\x0AInjected\" is not a valid HTTP token"},
      {{"GET", echo, {{"", "v"}}, {}}, "header name \"\" is not a valid HTTP token"},
      {{"GET", echo, {{"X-A", "a\r\nInjected: 1"}}, {}}, "header value of X-A contains CR, LF or NUL"},
      {{"GET", echo, {{"X-A", "a\nb"}}, {}}, "header value of X-A contains CR, LF or NUL"},
      {{"GET", echo, {{"X-A", std::string("a\0b", 3)}}, {}}, "header value of X-A contains CR, LF or NUL"},
      {{"GET", echo, {}, std::string("body")}, "a GET request cannot have a body"},
      {{"HEAD", echo, {}, std::string("body")}, "a HEAD request cannot have a body"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wanted.method + " " + c.wanted.url);
    auto request = client_->open(c.wanted);
    ASSERT_FALSE(request.ok());
    EXPECT_TRUE(request.error().message.starts_with(c.error)) << request.error().message;
  }
  // The condition cannot hold, so this just iterates for 100 ms and gives a request sent by
  // mistake time to arrive before the checks for silence.
  run_until([] { return false; }, 100ms);
  EXPECT_EQ(resources_->size(), 0u);
  EXPECT_TRUE(server_->requests().empty());
  EXPECT_EQ(elsewhere.connections(), 0);
}

TEST_F(HttpClientTest, AChunkedBodyIsReadBackExactlyInChunksOfAtMost64KiB) {
  // 307323 bytes, a multiple of neither 64 KiB nor the server's 10000-byte pieces, so the body
  // takes at least five reads and ends in a partial chunk.
  const size_t size = 300 * 1024 + 123;
  auto head = fetch({"GET", server_->url("/big?size=" + std::to_string(size)), {}, {}});
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_TRUE(has_header(*head, "Transfer-Encoding", "chunked"));
  // read_all checks the size and framing of each chunk; the comparison then catches lost, repeated
  // or reordered bytes.
  EXPECT_EQ(read_all(head->body), big_body(size));
  // At the end the body is gone.
  auto after = read(head->body);
  ASSERT_FALSE(after.ok());
  EXPECT_EQ(after.error().message, unknown(head->body));
  EXPECT_EQ(resources_->size(), 0u);
}

TEST_F(HttpClientTest, CancelMidBodyStopsTheTransferAndLaterReadsFail) {
  auto head = fetch({"GET", server_->url("/stream"), {}, {}});
  ASSERT_TRUE(head.ok()) << head.error().message;
  const ResourceId body = head->body;
  auto first = read(body);
  ASSERT_TRUE(first.ok()) << first.error().message;
  // The read has to return the 1024 bytes at hand instead of waiting for a full chunk, because the
  // server sends no more until released.
  EXPECT_EQ(*first, std::string(1024, 's') + '\0');

  // The server holds the rest back: this read waits until cancelled.
  auto pending = start_read(body);
  // Shows that the read is really blocked; had it completed already, the cancel below would not be
  // testing a pending read.
  EXPECT_FALSE(run_until([&] { return pending->has_value(); }, 200ms));
  ASSERT_TRUE(client_->cancel(body).ok());
  auto cancelled = wait(pending);
  ASSERT_FALSE(cancelled.ok());
  EXPECT_EQ(cancelled.error().message, "request cancelled");
  // Cancelling removes the id as well, so later calls see an unknown body and not a cancelled one.
  EXPECT_EQ(read(body).error().message, unknown(body));
  EXPECT_EQ(client_->cancel(body).error().message, unknown(body));
  EXPECT_EQ(resources_->size(), 0u);

  // Once the server writes again it finds the connection gone and stops.
  server_->release();
  ASSERT_TRUE(run_until([&] { return server_->held_response_finished(); }));
  // Taken after the response finished, so the count should be final. With a chunk every 2 ms, a
  // timer still running would raise it well within the 100 ms that follow.
  const int written = server_->stream_chunks();
  run_until([] { return false; }, 100ms);
  EXPECT_EQ(server_->stream_chunks(), written);
}

// Closes the body through the resource table, bypassing the client, and expects the connection to
// go with it.
TEST_F(HttpClientTest, ABodyReleasedUnreadDropsItsConnection) {
  auto head = fetch({"GET", server_->url("/stream"), {}, {}});
  ASSERT_TRUE(head.ok()) << head.error().message;
  // The host may drop resources wholesale (a reloaded page) without cancel.
  ASSERT_TRUE(resources_->close(head->body).ok());
  server_->release();
  // The stream has no end of its own, so the response can finish only because the connection is
  // gone.
  EXPECT_TRUE(run_until([&] { return server_->held_response_finished(); }));
}

TEST_F(HttpClientTest, CancelStopsASendInFlightOrARequestNotYetSent) {
  auto request = client_->open({"GET", server_->url("/stall"), {}, {}});
  ASSERT_TRUE(request.ok());
  auto sent = start_send(*request);
  // Waits until the server has the request; otherwise the cancel might hit a send that had not
  // left yet.
  ASSERT_TRUE(run_until([&] { return !server_->requests().empty(); }));
  ASSERT_TRUE(client_->cancel(*request).ok());
  auto head = wait(sent);
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().message, "request cancelled");
  // The cancelled request is used up and cannot be sent a second time.
  EXPECT_EQ(send(*request).error().message, unknown(*request));
  server_->release();
  EXPECT_TRUE(run_until([&] { return server_->held_response_finished(); }));

  auto unsent = client_->open({"GET", server_->url("/echo"), {}, {}});
  ASSERT_TRUE(unsent.ok());
  ASSERT_TRUE(client_->cancel(*unsent).ok());
  EXPECT_EQ(send(*unsent).error().message, unknown(*unsent));
  // The one request is /stall; the one cancelled before its send did not reach the server.
  EXPECT_EQ(server_->requests().size(), 1u);
  EXPECT_EQ(resources_->size(), 0u);
}

// Walks one request and its body through their states and checks which calls each state refuses.
TEST_F(HttpClientTest, StaleUnknownAndBusyIdsAreRefused) {
  EXPECT_EQ(send(4242).error().message, unknown(4242));
  EXPECT_EQ(read(4242).error().message, unknown(4242));
  EXPECT_EQ(client_->cancel(4242).error().message, unknown(4242));

  auto request = client_->open({"GET", server_->url("/echo"), {}, {}});
  ASSERT_TRUE(request.ok());
  auto first = start_send(*request);
  // The context has not been iterated since start_send, so the first send cannot have completed.
  // The refusal must leave it undisturbed, as the wait below confirms.
  EXPECT_EQ(send(*request).error().message, "request " + std::to_string(*request) + " is already being sent");
  auto head = wait(first);
  ASSERT_TRUE(head.ok()) << head.error().message;
  const ResourceId body = head->body;
  // The request was consumed; ids of one kind are not ids of the other.
  EXPECT_EQ(send(*request).error().message, unknown(*request));
  EXPECT_EQ(read(*request).error().message, unknown(*request));
  EXPECT_EQ(send(body).error().message, unknown(body));

  auto reading = start_read(body);
  // The same rule for bodies: a second read is turned away while the first still gets its data.
  EXPECT_EQ(read(body).error().message, "a read is already pending on body " + std::to_string(body));
  EXPECT_EQ(*wait(reading), std::string("echo") + '\0');
  // The data came with the previous read; the end is reported by a read of its own, which also
  // releases the id.
  EXPECT_EQ(*read(body), std::string(1, '\1'));

  // An error status is a response like any other.
  head = fetch({"GET", server_->url("/missing"), {}, {}});
  ASSERT_TRUE(head.ok()) << head.error().message;
  EXPECT_EQ(head->status, 404);
  EXPECT_EQ(head->status_text, "Not Found");
  // An empty body gives the end marker at once, but it still has to be read for its id to go away.
  EXPECT_EQ(read_all(head->body), "");
  EXPECT_EQ(resources_->size(), 0u);
}

TEST_F(HttpClientTest, CookiesFromResponsesAreSentAndPersistentOnesSurviveARestart) {
  // Checked before any request, so creating the client must already have made the directory,
  // closed to other users.
  EXPECT_EQ(permissions(cookie_file().parent_path()), 0700u);
  auto head = fetch({"GET", server_->url("/set-cookie"), {}, {}});
  ASSERT_TRUE(head.ok()) << head.error().message;
  // The comparison returns 0 for equal names, so this demands that no Set-Cookie header is passed
  // on to the page.
  for (const auto& [name, value] : head->headers) EXPECT_NE(g_ascii_strcasecmp(name.c_str(), "Set-Cookie"), 0);
  EXPECT_EQ(read_all(head->body), "");

  ASSERT_TRUE(fetch({"GET", server_->url("/echo"), {}, {}}).ok());
  EXPECT_EQ(cookies_sent(last_request()),
            (std::set<std::string>{"gone=session-value", "keep=kept-value", "strict=strict-value"}));

  // The first client stays alive during the restart below, so the file has to be written
  // explicitly for the second one to find it.
  ASSERT_TRUE(client_->save_cookies().ok());
  EXPECT_EQ(permissions(cookie_file()), 0600u);

  // After a restart only the cookie with an expiry is left.
  ResourceTable resources;
  // The same settings name the same cookie file, while the new table and client share no memory
  // with the old ones.
  auto restarted = make_client(resources, settings());
  ASSERT_TRUE(restarted);
  ASSERT_TRUE(fetch({"GET", server_->url("/echo"), {}, {}}, restarted.get()).ok());
  // The cookie named gone was set without Max-Age, which makes it a session cookie; the other two
  // last 3600 seconds.
  EXPECT_EQ(cookies_sent(last_request()), (std::set<std::string>{"keep=kept-value", "strict=strict-value"}));
}

TEST_F(HttpClientTest, TrustComesFromTheConfiguredAuthorities) {
  HttpClientSettings strangers = settings();
  // A valid file with the wrong authority: creating the client succeeds, and the refusal comes
  // with the first connection.
  strangers.ca_file = tls_->other_ca_file();
  ResourceTable resources;
  auto client = make_client(resources, strangers);
  ASSERT_TRUE(client);
  auto head = fetch({"GET", server_->url("/echo"), {}, {}}, client.get());
  ASSERT_FALSE(head.ok());
  EXPECT_EQ(head.error().message, "Unacceptable TLS certificate");
  // The handshake failed, so no HTTP request reached the handler.
  EXPECT_TRUE(server_->requests().empty());

  HttpClientSettings missing = settings();
  missing.ca_file = cache_ / "missing.pem";
  // Calls create directly, because make_client would record the expected error as a test failure.
  auto refused = HttpClient::create(resources, missing);
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(
      refused.error().message.starts_with("cannot load the trust anchors in " + missing.ca_file->string() + ": "))
      << refused.error().message;
}

TEST_F(HttpClientTest, ACallbackPendingWhenTheClientGoesIsDropped) {
  auto request = client_->open({"GET", server_->url("/stall"), {}, {}});
  ASSERT_TRUE(request.ok());
  auto sent = start_send(*request);
  // Makes sure the send is in flight, so that its callback is truly pending when the client is
  // destroyed.
  ASSERT_TRUE(run_until([&] { return !server_->requests().empty(); }));
  client_.reset();
  run_until([] { return false; }, 200ms);
  // The context was iterated for 200 ms, so a late callback would have had its chance to fill the
  // outcome.
  EXPECT_FALSE(sent->has_value());
  server_->release();
  // Destroying the client must also drop the connection, so the held response can come to its end
  // on the server.
  EXPECT_TRUE(run_until([&] { return server_->held_response_finished(); }));
}

}  // namespace
}  // namespace veloran::test
