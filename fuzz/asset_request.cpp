// Requests of the web view for the page origin: the path taken from the
// URL, the asset served for it, and the content type given to any bytes.
//
// Input: request URL 0x1F bytes of a file.

#include <glib.h>

#include <map>
#include <string>

#include "config/asset_resolver.hpp"
#include "config/content_type.hpp"
#include "fuzz/fuzz_check.hpp"
#include "tests/host/asset_fixture.hpp"

using namespace veloran;

namespace {

constexpr std::string_view kOrigin = "cockpit://localhost";

const std::map<std::string, std::string>& files() {
  static const std::map<std::string, std::string> kFiles{
      {"/index.html", "<!doctype html><title>entry</title>"},
      {"/about.html", "<p>about</p>"},
      {"/deck/index.html", "<div>deck</div>"},
      {"/app/start.js", "export {}"},
      {"/a b.css", "body{}"},
      {"/logo.svg", "<svg/>"},
      {"/icon.png", std::string("\x89PNG\r\n\x1A\n", 8) + "data"},
      {"/caf\xC3\xA9.txt", "caf\xC3\xA9"},
  };
  return kFiles;
}

const PageAssetTable& table() {
  static testing::AssetFixture fixture(files());
  static const PageAssetTable kTable = fixture.table();
  return kTable;
}

// UTF-8 where NUL is a character like any other (GLib's check refuses it).
bool is_utf8(std::string_view text) {
  for (size_t start = 0; start <= text.size();) {
    const size_t nul = std::min(text.find('\0', start), text.size());
    if (!g_utf8_validate_len(text.data() + start, nul - start, nullptr)) return false;
    start = nul + 1;
  }
  return true;
}

void check_request(std::string_view url) {
  const std::string path = request_path(url, kOrigin);
  FUZZ_CHECK(!path.empty());
  FUZZ_CHECK(is_utf8(path));
  if (!url.starts_with(kOrigin)) FUZZ_CHECK(path == "index.html");
  FUZZ_CHECK(asset_key(path).starts_with('/'));

  // The entry document is the last resort, so every request is answered
  // with one of the page's files.
  const AssetResponse response = respond_to_asset_request(table(), url, kOrigin);
  FUZZ_CHECK(response.status == 200);
  FUZZ_CHECK(!response.content_type.empty());
  if (const auto exact = files().find(asset_key(path)); exact != files().end()) {
    FUZZ_CHECK(response.body == exact->second);
  } else {
    bool known = false;
    for (const auto& [key, body] : files()) known = known || response.body == body;
    FUZZ_CHECK(known);
  }
  if (path.ends_with(".svg")) FUZZ_CHECK(response.content_type == "image/svg+xml");
}

void check_content_type(std::string_view path, std::string_view bytes) {
  const std::string sniffed = sniff_content_type(bytes);
  FUZZ_CHECK(sniffed.empty() || sniffed.find('/') != std::string::npos);
  const std::string type = content_type_for(path, bytes);
  FUZZ_CHECK(type.find('/') != std::string::npos);
  if (!sniffed.empty() && !path.ends_with(".svg")) FUZZ_CHECK(type == sniffed);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(data, size, 2);
  check_request(f[0]);
  check_request(std::string(kOrigin) + std::string(f[0]));
  check_content_type(request_path(f[0], kOrigin), f[1]);
  check_content_type(f[0], f[1]);
  return 0;
}
