// The update check and the package download against a real HTTPS server on
// loopback whose authority is trusted through SSL_CERT_FILE, with packages
// signed by the real minisign tool.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "host/updater/package_download.hpp"
#include "host/updater/update_check.hpp"
#include "http_test_server.hpp"
#include "http_test_tls.hpp"
#include "minisign_fixture.hpp"

namespace veloran {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::TestServer;
using test::TestTls;
using testing::MinisignTool;
using testing::SignAlgorithm;

// Lets a unique_ptr own one reference to a GMainContext: it is given back with unref, since the
// context is reference-counted and must not be deleted.
struct MainContextDeleter {
  void operator()(GMainContext* context) const { g_main_context_unref(context); }
};

// Builds the manifest by joining text, without escaping. `extra` lands just before the closing
// brace, so it must be empty or start with a comma: top_level_package() and the `platforms`
// strings below do the latter.
std::string manifest(const std::string& version, const std::string& extra) {
  return R"({"version": ")" + version + R"(", "notes": "Faster deck")" + extra + "}";
}

// An `extra` for manifest() that puts the package at the top level instead of under `platforms`.
// The check accepts this signature although request() carries no public key: verification belongs
// to the download side.
std::string top_level_package(const std::string& url) {
  return R"(, "url": ")" + url + R"(", "signature": "c2ln")";
}

// Sets status and content type only; the body is not looked at, which lets one test below serve
// HTML under a JSON content type.
CannedResponse json(std::string body) { return {200, {{"Content-Type", "application/json"}}, std::move(body)}; }

// Compresses through a converter stream into a growing memory stream. The result is copied into a
// string before the streams go, because the memory stream owns its buffer.
std::string gzip(const std::string& data) {
  auto compressor = GObjectPtr<GZlibCompressor>::adopt(g_zlib_compressor_new(G_ZLIB_COMPRESSOR_FORMAT_GZIP, -1));
  auto memory = GObjectPtr<GOutputStream>::adopt(g_memory_output_stream_new_resizable());
  auto out = GObjectPtr<GOutputStream>::adopt(g_converter_output_stream_new(memory.get(), G_CONVERTER(compressor.get())));
  EXPECT_TRUE(g_output_stream_write_all(out.get(), data.data(), data.size(), nullptr, nullptr, nullptr));
  // Closing makes the compressor write out what it still holds and the gzip trailer; read before
  // this, the data would be cut short.
  EXPECT_TRUE(g_output_stream_close(out.get(), nullptr, nullptr));
  auto* written = G_MEMORY_OUTPUT_STREAM(memory.get());
  // get_data_size counts the bytes written, whereas get_size would give the allocated buffer,
  // which can be larger.
  return std::string(static_cast<const char*>(g_memory_output_stream_get_data(written)),
                     g_memory_output_stream_get_data_size(written));
}

// Gives each test its own main context, two HTTPS servers under one certificate, and a client.
// Checks and downloads are asynchronous, so a test starts one and then iterates the context with
// run_until() until the callback has stored its result.
class UpdateFetchTest : public ::testing::Test {
 protected:
  // Runs once per suite, not per test. PackageDownloadTest inherits it and shares the same static
  // tls_, so that suite makes a fresh TestTls after the other one has reset its own.
  static void SetUpTestSuite() { tls_ = std::make_unique<TestTls>(); }
  static void TearDownTestSuite() { tls_.reset(); }

  void SetUp() override {
    // Pushed before the client exists: GIO delivers the results of an asynchronous operation to
    // the context that was the thread's default when it started, and run_until() iterates this one
    // alone.
    g_main_context_push_thread_default(context_.get());
    // Set again for each test, with overwriting on, because
    // AnAuthorityThatIsNotTrustedFailsTheCheck leaves the variable pointing at the other
    // authority.
    g_setenv("SSL_CERT_FILE", tls_->ca_file().c_str(), TRUE);
    server_ = std::make_unique<TestServer>(tls_->server_certificate());
    other_ = std::make_unique<TestServer>(tls_->server_certificate());
    auto client = UpdateClient::create("Veloran/0.1.9");
    ASSERT_TRUE(client.ok()) << client.error().message;
    client_ = std::move(*client);
  }

  // The client goes before the servers it may be connected to. The context is popped last and is
  // still alive then, as context_ is a member that outlasts TearDown; the pop has to match the
  // push in SetUp.
  void TearDown() override {
    client_.reset();
    server_.reset();
    other_.reset();
    g_main_context_pop_thread_default(context_.get());
  }

  // Tests the condition before each iteration, so one that already holds returns at once. TRUE
  // lets an iteration sleep until a source is ready instead of spinning.
  bool run_until(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      g_main_context_iteration(context_.get(), TRUE);
    }
    return true;
  }

  // Describes a running 0.1.9 AppImage on linux x86_64. The expectations below depend on these
  // values: 0.2.0 counts as newer, 0.1.9 as equal, and 0.1.8 is no update because downgrades are
  // refused. Without a platform_key the `platforms` keys are derived from the target.
  UpdateCheckRequest request(std::vector<std::string> endpoints) const {
    return {.endpoints = std::move(endpoints),
            .target = {"0.1.9", "linux", "x86_64", BundleType::AppImage},
            .headers = {},
            .downgrades = Downgrades::Refused,
            .platform_key = std::nullopt};
  }

  // Turns the callback into a return value. There are three layers: the outer optional says
  // whether the callback has come, the Result whether the check failed, and the inner optional
  // whether there is an update. An empty inner optional is thus a success.
  Result<std::optional<FoundUpdate>> check(UpdateCheckRequest wanted) {
    std::optional<Result<std::optional<FoundUpdate>>> outcome;
    check_for_update(*client_, std::move(wanted), [&](auto result) { outcome = std::move(result); });
    if (!run_until([&] { return outcome.has_value(); })) return make_error("timed out");
    return std::move(*outcome);
  }

  static inline std::unique_ptr<TestTls> tls_;
  // Declared ahead of the servers and the client, so it is destroyed after them.
  std::unique_ptr<GMainContext, MainContextDeleter> context_{g_main_context_new()};
  std::unique_ptr<TestServer> server_;
  // The second endpoint. Being a separate server with its own request log, it shows whether the
  // check went on past the first one.
  std::unique_ptr<TestServer> other_;
  std::unique_ptr<UpdateClient> client_;
};

// ---------------------------------------------------------------- check

TEST_F(UpdateFetchTest, TheEndpointLoopStopsAtTheFirstAnswerThatDecides) {
  const std::string newer = manifest("0.2.0", top_level_package("https://example.test/p"));
  // With both `version` and `error` empty, a row expects a check that succeeds and finds no
  // update.
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, CannedResponse>> first, second;
    std::optional<std::string> version;  // of the update found
    std::optional<std::string> error;
  };
  // A 204 or a usable manifest decides; a bad status or a manifest that fails to convert passes
  // the turn on. The failure to convert is kept: followed by a 404 it is the error reported,
  // followed by a good manifest it is dropped. Rows with an empty `second` route nothing on
  // other_, and the loop does not clear what an earlier row put there, so mind the order when
  // adding rows.
  const std::vector<Case> cases = {
      {"204 first: no update", {{"/m", {204, {}, ""}}}, {{"/m", json(newer)}},
       std::nullopt, std::nullopt},
      {"404 then 200", {{"/m", {404, {}, "gone"}}}, {{"/m", json(newer)}}, "0.2.0", std::nullopt},
      {"500 then 204", {{"/m", {500, {}, ""}}}, {{"/m", {204, {}, ""}}}, std::nullopt, std::nullopt},
      {"only bad statuses", {{"/m", {404, {}, ""}}}, {{"/m", {503, {}, ""}}}, std::nullopt,
       "Could not fetch a valid release JSON from the remote"},
      {"a manifest that fails to convert, then a bad status: its failure is reported",
       {{"/m", json(R"({"version": "0.2.0", "url": "https://example.test/p"})")}}, {{"/m", {404, {}, ""}}},
       std::nullopt, "the `signature` field was not set on the updater response"},
      {"a manifest that fails to convert, then a good one", {{"/m", json(R"({"version": "0.2.0"})")}},
       {{"/m", json(newer)}}, "0.2.0", std::nullopt},
      {"equal version: no update", {{"/m", json(manifest("0.1.9", top_level_package("https://example.test/p")))}},
       {}, std::nullopt, std::nullopt},
      {"a leading v is ignored", {{"/m", json(manifest("v0.2.0", top_level_package("https://example.test/p")))}},
       {}, "0.2.0", std::nullopt},
      {"an older version is no update",
       {{"/m", json(manifest("0.1.8", top_level_package("https://example.test/p")))}}, {}, std::nullopt,
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The servers live through the whole table, so each row relies on its route for /m replacing
    // the one before.
    for (const auto& [path, response] : c.first) server_->route(path, response);
    for (const auto& [path, response] : c.second) other_->route(path, response);
    auto found = check(request({server_->url("/m"), other_->url("/m")}));
    if (c.error) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().message, *c.error);
      // A failed Result holds no value, so the checks below must not run for it.
      continue;
    }
    ASSERT_TRUE(found.ok()) << found.error().message;
    // Fatal on a mismatch, because the version check below dereferences the inner optional.
    ASSERT_EQ(found->has_value(), c.version.has_value());
    if (c.version) {
      EXPECT_EQ((*found)->manifest.version.to_string(), *c.version);
    }
  }
}

// The result alone would look the same if the second endpoint were asked and its answer ignored,
// so this test reads that server's request log as well.
TEST_F(UpdateFetchTest, NoContentFromTheFirstEndpointLeavesTheOthersUnasked) {
  server_->route("/m", {204, {}, ""});
  other_->route("/m", json(manifest("0.2.0", top_level_package("https://example.test/p"))));
  auto found = check(request({server_->url("/m"), other_->url("/m")}));
  ASSERT_TRUE(found.ok());
  EXPECT_FALSE(found->has_value());
  EXPECT_TRUE(other_->requests().empty());
}

// Differs from the table's manifests that fail to convert: those are valid JSON with a field
// missing and let the loop go on, while text that does not parse ends it. The status is 200 and
// the content type JSON, so the parser is what fails.
TEST_F(UpdateFetchTest, ABodyThatIsNotJsonEndsTheCheckEvenWithAGoodEndpointLeft) {
  server_->route("/m", json("<html>not json</html>"));
  other_->route("/m", json(manifest("0.2.0", top_level_package("https://example.test/p"))));
  auto found = check(request({server_->url("/m"), other_->url("/m")}));
  ASSERT_FALSE(found.ok());
  EXPECT_NE(found.error().message.find("parse error"), std::string::npos) << found.error().message;
  EXPECT_TRUE(other_->requests().empty());
}

TEST_F(UpdateFetchTest, ATransportFailureIsRememberedWhileLaterEndpointsAnswerBadStatuses) {
  // Nothing listens on the first URL's port once that server is gone.
  const std::string dead = other_->url("/m");
  // The URL had to be taken before this, as it comes from the server being destroyed.
  other_.reset();
  server_->route("/m", {404, {}, ""});
  auto found = check(request({dead, server_->url("/m")}));
  ASSERT_FALSE(found.ok());
  // The wording of a connection error is not fixed here, so the test only rules out the general
  // message, which would mean that the later 404 had displaced the first failure.
  EXPECT_NE(found.error().message, "Could not fetch a valid release JSON from the remote");
  other_ = std::make_unique<TestServer>(tls_->server_certificate());
}

TEST_F(UpdateFetchTest, AnAuthorityThatIsNotTrustedFailsTheCheck) {
  // Changed before a new client is created. The fixture's client_ was made under the trusted
  // authority, and check() uses that one, hence the direct call to check_for_update below. The
  // server offers a good manifest, which leaves trust as the reason for failing.
  g_setenv("SSL_CERT_FILE", tls_->other_ca_file().c_str(), TRUE);
  auto untrusting = UpdateClient::create("Veloran/0.1.9");
  ASSERT_TRUE(untrusting.ok());
  server_->route("/m", json(manifest("0.2.0", top_level_package("https://example.test/p"))));
  std::optional<Result<std::optional<FoundUpdate>>> outcome;
  check_for_update(**untrusting, request({server_->url("/m")}), [&](auto result) { outcome = std::move(result); });
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
}

TEST_F(UpdateFetchTest, TheRequestCarriesTheFilledTemplateAcceptAndUserAgent) {
  // Routed only under the filled path. The values come from request(): x86_64, appimage in lower
  // case, 0.1.9, and linux, so {{target}} is the system alone without the architecture.
  server_->route("/x86_64/appimage/0.1.9/linux/latest.json", {204, {}, ""});
  auto found = check(request({server_->url("/{{arch}}/{{bundle_type}}/{{current_version}}/{{target}}/latest.json")}));
  ASSERT_TRUE(found.ok()) << found.error().message;
  const auto sent = server_->requests().back();
  EXPECT_EQ(sent.path, "/x86_64/appimage/0.1.9/linux/latest.json");
  EXPECT_EQ(sent.header("Accept"), "application/json");
  EXPECT_EQ(sent.header("User-Agent"), "Veloran/0.1.9");

  // An Accept header of the caller's own is kept, not doubled.
  auto own = request({server_->url("/{{arch}}/{{bundle_type}}/{{current_version}}/{{target}}/latest.json")});
  // Spelled in lower case on purpose: header names ignore case, so the default Accept must give
  // way to this one too. values() returns every Accept header sent, and a doubled one would make
  // the list longer.
  own.headers = {{"accept", "application/vnd.release+json"}};
  ASSERT_TRUE(check(std::move(own)).ok());
  EXPECT_EQ(server_->requests().back().values("Accept"), std::vector<std::string>{"application/vnd.release+json"});
}

// The key with the bundle format is preferred and the plain one is the fallback. A manifest that
// has neither is an error, not "no update", and the message lists the keys in the order they were
// tried.
TEST_F(UpdateFetchTest, PlatformsServeThisCopyFromItsFormatKeyOrThePlainOne) {
  const std::string both = R"(, "platforms": {
      "linux-x86_64-appimage": {"url": "https://example.test/a.AppImage", "signature": "YQ=="},
      "linux-x86_64": {"url": "https://example.test/plain", "signature": "cA=="}})";
  const std::string plain = R"(, "platforms": {"linux-x86_64": {"url": "https://example.test/plain", "signature": "cA=="}})";
  const std::string other = R"(, "platforms": {"darwin-aarch64": {"url": "https://example.test/mac", "signature": "bQ=="}})";
  server_->route("/both", json(manifest("0.2.0", both)));
  server_->route("/plain", json(manifest("0.2.0", plain)));
  server_->route("/other", json(manifest("0.2.0", other)));
  auto found = check(request({server_->url("/both")}));
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->package.url, "https://example.test/a.AppImage");
  found = check(request({server_->url("/plain")}));
  ASSERT_TRUE(found.ok() && found->has_value());
  EXPECT_EQ((*found)->package.url, "https://example.test/plain");
  found = check(request({server_->url("/other")}));
  ASSERT_FALSE(found.ok());
  EXPECT_EQ(found.error().message,
            "None of the fallback platforms `[\"linux-x86_64-appimage\", \"linux-x86_64\"]` were found in the response "
            "`platforms` object");
}

TEST_F(UpdateFetchTest, AManifestLargerThanOneMebibyteIsRefused) {
  const std::string newer = manifest("0.2.0", top_level_package("https://example.test/p"));
  // Padding with spaces after the closing brace keeps the JSON valid, so size alone decides. A
  // manifest of n bytes gets 1048576 - n spaces and is exactly 1048576 bytes long, which is still
  // accepted. The chunked row has no Content-Length to judge by, so the bytes must be counted as
  // they are read.
  const size_t limit = 1024 * 1024;
  struct Case {
    const char* name;
    CannedResponse response;
    bool refused;
  };
  const std::vector<Case> cases = {
      {"exactly 1 MiB", json(newer + std::string(limit - newer.size(), ' ')), false},
      {"one byte more", json(newer + std::string(limit + 1 - newer.size(), ' ')), true},
      {"one byte more, chunked", {200, {}, newer + std::string(limit + 1 - newer.size(), ' '), true}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_->route("/m", c.response);
    auto found = check(request({server_->url("/m")}));
    if (c.refused) {
      ASSERT_FALSE(found.ok());
      EXPECT_EQ(found.error().message, "the release manifest is larger than 1 MiB");
    } else {
      ASSERT_TRUE(found.ok()) << found.error().message;
      EXPECT_TRUE(found->has_value());
    }
  }

  // A body without end ends the check all the same.
  std::optional<Result<std::optional<FoundUpdate>>> endless;
  check_for_update(*client_, request({server_->url("/stream")}), [&](auto result) { endless = std::move(result); });
  // Waits until the server has logged the request, so that release() does not come before it.
  ASSERT_TRUE(run_until([&] {
    const auto seen = server_->requests();
    return !seen.empty() && seen.back().path == "/stream";
  }));
  server_->release();
  ASSERT_TRUE(run_until([&] { return endless.has_value(); }));
  ASSERT_FALSE(endless->ok());
  EXPECT_EQ(endless->error().message, "the release manifest is larger than 1 MiB");
}

// ---------------------------------------------------------------- download

class PackageDownloadTest : public UpdateFetchTest {
 protected:
  // The base part runs first, since the downloads need its context, server and client. A skip here
  // also skips the test body, while the inherited TearDown still runs and undoes the push.
  void SetUp() override {
    UpdateFetchTest::SetUp();
    if (!MinisignTool::available()) GTEST_SKIP() << "the minisign tool is not on PATH";
    tool_ = std::make_unique<MinisignTool>();
    public_key_ = testing::base64(tool_->generate_key("release"));
    // 307217 bytes, deliberately no round number. The i / 7 term keeps the pattern from repeating
    // every 256 bytes: byte 0 is 0 but byte 256 is 36, so misplaced blocks show up in the
    // comparison.
    package_ = std::string(300 * 1024 + 17, '\0');
    for (size_t i = 0; i < package_.size(); ++i) package_[i] = static_cast<char>((i * 31 + i / 7) & 0xff);
    const auto file = tool_->write_file("package.AppImage", package_);
    signature_ = testing::base64(tool_->sign("release", file, SignAlgorithm::Prehashed, "package"));
    destination_ = tool_->dir() / "download";
  }

  // Events in the order reported; `outcome` stays empty until the completion callback has run.
  struct Run {
    std::vector<DownloadEvent> events;
    std::optional<Result<DownloadedPackage>> outcome;
  };

  // Runs one download to its end; an empty `signature` means the one made for package_. The
  // verifier is moved into the download and comes back inside DownloadedPackage, where the test
  // can call finish() on it.
  Run download(const std::string& url, std::string_view signature = {}) {
    auto verifier = MinisignVerifier::create(public_key_, signature.empty() ? signature_ : signature);
    EXPECT_TRUE(verifier.ok());
    Run run;
    // A download fails when something is already at the destination, so the file of an earlier run
    // in the same test has to go. Removing a missing file is not an error.
    std::filesystem::remove(destination_);
    download_package(
        *client_, url, {}, destination_, std::move(*verifier), [&](const DownloadEvent& e) { run.events.push_back(e); },
        [&](Result<DownloadedPackage> result) { run.outcome = std::move(result); });
    EXPECT_TRUE(run_until([&] { return run.outcome.has_value(); }));
    return run;
  }

  std::unique_ptr<MinisignTool> tool_;
  std::string public_key_, signature_, package_;
  std::filesystem::path destination_;
};

TEST_F(PackageDownloadTest, TheBodyReachesTheFileWithStartedProgressAndFinished) {
  struct Case {
    const char* name;
    bool chunked;
    std::optional<uint64_t> content_length;
  };
  for (const auto& c : {Case{"with a Content-Length", false, 300 * 1024 + 17}, Case{"chunked", true, std::nullopt}}) {
    SCOPED_TRACE(c.name);
    server_->route("/p", {200, {}, package_, c.chunked});
    auto run = download(server_->url("/p"));
    ASSERT_TRUE(run.outcome->ok()) << run.outcome->error().message;
    ASSERT_GE(run.events.size(), 3u);
    EXPECT_EQ(run.events.front().kind, DownloadEvent::Kind::Started);
    EXPECT_EQ(run.events.front().content_length, c.content_length);
    EXPECT_EQ(run.events.back().kind, DownloadEvent::Kind::Finished);
    uint64_t received = 0;
    // Skips the first and last events. How the body is split is not fixed, so the lengths are
    // added up rather than compared one by one; with five events this visits 1 to 3.
    for (size_t i = 1; i + 1 < run.events.size(); ++i) {
      EXPECT_EQ(run.events[i].kind, DownloadEvent::Kind::Progress);
      received += run.events[i].chunk_length;
    }
    EXPECT_EQ(received, package_.size());
    EXPECT_EQ(testing::read_file(destination_), package_);
    EXPECT_EQ(server_->requests().back().header("Accept"), "application/octet-stream");
    auto& package = **run.outcome;
    // A successful download says nothing yet about the signature; finish() gives that verdict.
    EXPECT_TRUE(package.verifier.finish(package.file.get()).ok());
  }
}

// The server sends each piece only once the previous one was reported, so
// a client that waits to fill a larger buffer never sees the second.
TEST_F(PackageDownloadTest, EachPieceIsReportedAsItArrives) {
  server_->pace("/paced", package_.substr(0, 4000), 4);
  // signature_ covers the whole package and not these 4000 bytes, which does not matter as
  // finish() is not called here.
  auto verifier = MinisignVerifier::create(public_key_, signature_);
  ASSERT_TRUE(verifier.ok());
  std::vector<DownloadEvent> events;
  std::optional<Result<DownloadedPackage>> outcome;
  download_package(
      *client_, server_->url("/paced"), {}, destination_, std::move(*verifier),
      [&](const DownloadEvent& event) {
        events.push_back(event);
        if (event.kind == DownloadEvent::Kind::Progress) server_->send_next_piece();
      },
      [&](Result<DownloadedPackage> result) { outcome = std::move(result); });
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); })) << events.size() << " events";
  ASSERT_TRUE(outcome->ok()) << outcome->error().message;
  // Started, four Progress events of 4000 / 4 = 1000 bytes, and Finished.
  ASSERT_EQ(events.size(), 6u);
  EXPECT_EQ(events.front().kind, DownloadEvent::Kind::Started);
  EXPECT_EQ(events.front().content_length, 4000u);
  for (size_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(events[i].kind, DownloadEvent::Kind::Progress);
    EXPECT_EQ(events[i].chunk_length, 1000u);
  }
  EXPECT_EQ(events.back().kind, DownloadEvent::Kind::Finished);
  EXPECT_EQ(testing::read_file(destination_), package_.substr(0, 4000));
}

// The signature covers the file as published; a server that labels a .tar.gz
// with Content-Encoding: gzip must not have it unpacked before the check.
TEST_F(PackageDownloadTest, ABodyWithAContentEncodingIsKeptAsServed) {
  // The compressed bytes are what gets signed, and their size is the expected content length. Were
  // the body unpacked on the way, the file would equal package_ and finish() would fail.
  const std::string published = gzip(package_);
  const auto file = tool_->write_file("package.tar.gz", published);
  const std::string signature = testing::base64(tool_->sign("release", file, SignAlgorithm::Prehashed, "tar.gz"));
  server_->route("/p.tar.gz", {200, {{"Content-Encoding", "gzip"}}, published});
  auto run = download(server_->url("/p.tar.gz"), signature);
  ASSERT_TRUE(run.outcome->ok()) << run.outcome->error().message;
  EXPECT_EQ(run.events.front().content_length, published.size());
  EXPECT_EQ(testing::read_file(destination_), published);
  auto& package = **run.outcome;
  EXPECT_TRUE(package.verifier.finish(package.file.get()).ok());
}

TEST_F(PackageDownloadTest, RedirectsAreFollowed) {
  server_->route("/p", {200, {}, package_});
  auto run = download(server_->url("/redirect?to=" + server_->url("/p")));
  ASSERT_TRUE(run.outcome->ok()) << run.outcome->error().message;
  EXPECT_EQ(testing::read_file(destination_), package_);
}

// Started is left out when no data comes, so a listener must cope with Finished as its first
// event.
TEST_F(PackageDownloadTest, AnEmptyBodySendsOnlyFinished) {
  server_->route("/empty", {200, {}, ""});
  auto run = download(server_->url("/empty"));
  ASSERT_TRUE(run.outcome->ok());
  ASSERT_EQ(run.events.size(), 1u);
  EXPECT_EQ(run.events.front().kind, DownloadEvent::Kind::Finished);
}

TEST_F(PackageDownloadTest, AStatusOutside2xxFailsWithItsCodeAndReason) {
  server_->route("/missing", {404, {}, "no such package"});
  auto run = download(server_->url("/missing"));
  ASSERT_FALSE(run.outcome->ok());
  EXPECT_EQ(run.outcome->error().message, "Download request failed with status: 404 Not Found");
  // The error page's body is not reported as download progress.
  EXPECT_TRUE(run.events.empty());
}

TEST_F(PackageDownloadTest, ATamperedPackageDownloadsButFailsItsCheck) {
  std::string tampered = package_;
  // Flips one bit and keeps the length, so nothing but the signature can tell. The download itself
  // still succeeds, which is why a caller has to call finish() before using the package.
  tampered[1000] ^= 1;
  server_->route("/p", {200, {}, tampered});
  auto run = download(server_->url("/p"));
  ASSERT_TRUE(run.outcome->ok());
  auto& package = **run.outcome;
  auto verified = package.verifier.finish(package.file.get());
  ASSERT_FALSE(verified.ok());
  EXPECT_EQ(verified.error().message, "The signature verification failed");
}

TEST_F(PackageDownloadTest, SomethingAlreadyAtTheDestinationIsNeverWrittenThrough) {
  server_->route("/p", {200, {}, package_});
  // The link's target does not exist. Opening the destination for creation through the link would
  // create it, and the last check looks for exactly that. download() cannot be used here because
  // it removes the destination first.
  std::filesystem::create_symlink(tool_->dir() / "elsewhere", destination_);
  auto verifier = MinisignVerifier::create(public_key_, signature_);
  std::optional<Result<DownloadedPackage>> outcome;
  download_package(*client_, server_->url("/p"), {}, destination_, std::move(*verifier), [](const DownloadEvent&) {},
                   [&](Result<DownloadedPackage> result) { outcome = std::move(result); });
  ASSERT_TRUE(run_until([&] { return outcome.has_value(); }));
  ASSERT_FALSE(outcome->ok());
  EXPECT_FALSE(std::filesystem::exists(tool_->dir() / "elsewhere"));
}

}  // namespace
}  // namespace veloran
