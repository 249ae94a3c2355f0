#pragma once
// Real servers on loopback for the HTTP client's tests.
//
// TestServer is a libsoup server (over TLS when given a certificate) on its
// own thread and main context, so that it keeps serving whatever the client
// side does, and it records every request that arrives. Paths:
//   /echo                 200 "echo", with an X-Server header
//   /redirect?to=U&code=N  a redirect (302 unless N) to U
//   /set-cookie           three cookies: keep (an hour), strict (an hour,
//                         SameSite=Strict) and gone (for the session)
//   /big?size=N           a chunked body of N bytes, see big_body()
//   /stream               a chunked body: 1 KiB, then nothing until
//                         release(), then 16 KiB every few ms without end
//   /stall                no answer until release()
// and the paths given to route() and pace().
// TcpWitness is a listening socket that never answers and counts who came.

#include <libsoup/soup.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/base/glib_ptr.hpp"

namespace veloran::test {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Every value sent under `name` (case-insensitive).
  std::vector<std::string> values(std::string_view name) const;
  // The single value under `name`; nothing when absent or repeated.
  std::optional<std::string> header(std::string_view name) const;
};

// A fixed answer for a path of the test's choosing.
struct CannedResponse {
  unsigned status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool chunked = false;  // else sent with a Content-Length
};

// The deterministic content of /big?size=N.
std::string big_body(size_t size);

class TestServer {
 public:
  // Plain HTTP without a certificate, HTTPS with one.
  explicit TestServer(GTlsCertificate* certificate = nullptr);
  ~TestServer();
  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // "https://127.0.0.1:PORT" + path.
  std::string url(std::string_view path) const;
  std::string origin() const;

  std::vector<ReceivedRequest> requests() const;
  // Answers `path` with `response` from now on (over the built-in paths).
  void route(std::string path, CannedResponse response);
  // Answers `path` with `body` and its Content-Length in `pieces` equal
  // pieces: the first at once, each further one on send_next_piece().
  void pace(std::string path, std::string body, size_t pieces);
  void send_next_piece();
  // Lets /stream and /stall go on.
  void release();
  // Whether the server has finished with a /stream or /stall response
  // (written, or given up because the client went away).
  bool held_response_finished() const;
  // Chunks written for /stream so far.
  int stream_chunks() const;

  struct State;

 private:
  void run(GTlsCertificate* certificate);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

class TcpWitness {
 public:
  TcpWitness();
  std::string url(std::string_view path) const;
  // Connections made to it so far (accepted and closed here).
  int connections();

 private:
  GObjectPtr<GSocket> socket_;
  int port_ = 0;
  int seen_ = 0;
};

}  // namespace veloran::test
