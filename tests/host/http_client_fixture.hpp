#pragma once
// The fixture of the HTTP client's tests: a TLS server on loopback with its
// own authority, a client whose scope is that server minus /private/, and a
// private main context that the test iterates to wait for callbacks.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "host/facilities/http/http_client.hpp"
#include "http_test_server.hpp"
#include "http_test_tls.hpp"

namespace veloran::test {

using namespace std::chrono_literals;

inline const std::string kOrigin = "cockpit://localhost";
inline const std::string kUserAgent = "Veloran/0.1.9";
inline constexpr std::chrono::milliseconds kDeadline = 10s;

std::string escaped(const std::string& text);
std::string unknown(ResourceId id);
bool has_header(const HttpResponseHead& head, std::string_view name, std::string_view value);
// The cookies of every Cookie header, as "name=value".
std::set<std::string> cookies_sent(const ReceivedRequest& request);
// Permission bits, 0 when the path is missing.
unsigned permissions(const std::filesystem::path& path);

// A callback's outcome; shared, so that a callback arriving after a test gave
// up waiting writes into something alive.
template <typename T>
using Outcome = std::shared_ptr<std::optional<Result<T>>>;

class HttpClientTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite();
  static void TearDownTestSuite();
  void SetUp() override;
  void TearDown() override;

  HttpClientSettings settings() const;
  std::filesystem::path cookie_file() const;
  static std::unique_ptr<HttpClient> make_client(ResourceTable& resources, HttpClientSettings settings);

  // Iterates the test's context until `condition` holds or `limit` passes.
  bool run_until(const std::function<bool()>& condition, std::chrono::milliseconds limit = kDeadline);

  template <typename T>
  Result<T> wait(Outcome<T> outcome) {
    if (!run_until([&] { return outcome->has_value(); })) return make_error("timed out waiting for the callback");
    return std::move(**outcome);
  }

  // `client` defaults to the fixture's client.
  Outcome<HttpResponseHead> start_send(ResourceId request, HttpClient* client = nullptr);
  Outcome<std::string> start_read(ResourceId body);
  Result<HttpResponseHead> send(ResourceId request, HttpClient* client = nullptr);
  Result<std::string> read(ResourceId body);
  Result<HttpResponseHead> fetch(HttpRequestSpec wanted, HttpClient* client = nullptr);
  // The whole body, checking the framing of every chunk on the way.
  std::string read_all(ResourceId body);
  ReceivedRequest last_request() const;

  static inline std::unique_ptr<TestTls> tls_;
  struct MainContextDeleter {
    void operator()(GMainContext* context) const { g_main_context_unref(context); }
  };
  std::unique_ptr<GMainContext, MainContextDeleter> context_{g_main_context_new()};
  std::filesystem::path cache_;
  std::unique_ptr<ResourceTable> resources_ = std::make_unique<ResourceTable>();
  std::unique_ptr<TestServer> server_;
  std::unique_ptr<HttpClient> client_;
};

}  // namespace veloran::test
