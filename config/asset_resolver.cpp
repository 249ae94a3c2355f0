/*
 * Answers a page request in three steps: the URL becomes a relative path, the path is tried under
 * several names in the asset table, and the bytes found get a content type. No state is kept
 * between calls. An unknown path still gets status 200 as long as the entry document can be read.
 */
#include "config/asset_resolver.hpp"

#include "config/content_type.hpp"
#include "host/base/utf8_lossy.hpp"

namespace veloran {
namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string bytes;
  bytes.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hex, otherwise the "%" is kept as written: "%41" gives 4 * 16
    // + 1 = 65, "A", while "%4" and "%zz" pass through.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    bytes.push_back(text[i]);
  }
  // Converted once at the end, because one character can span several escapes, as in "%C3%A9".
  return utf8_lossy(bytes);
}

}  // namespace

std::string request_path(std::string_view url, std::string_view origin) {
  // Cut before decoding, so an escaped "%3F" or "%23" stays part of the path.
  url = url.substr(0, url.find_first_of("?#"));
  std::string_view path;
  if (url.starts_with(origin)) path = url.substr(origin.size());
  if (path.ends_with('/')) path.remove_suffix(1);
  std::string decoded = percent_decode(path);
  if (decoded.starts_with('/')) decoded.erase(0, 1);
  if (decoded.empty()) decoded = "index.html";
  return decoded;
}

std::string asset_key(std::string_view path) {
  if (path.starts_with('/')) return std::string(path);
  // Appended rather than `"/" + std::string(path)`, which GCC 12 at -O3
  // wrongly reports as an overlapping copy (-Wrestrict).
  std::string key = "/";
  key += path;
  return key;
}

Result<std::string> resolve_asset(const PageAssetTable& table, std::string_view path) {
  const std::string p(path);
  // For "docs" the keys are /docs, /docs.html, /docs/index.html and /index.html; a stream that
  // fails to decompress counts as a miss.
  for (const std::string& candidate : {p, p + ".html", p + "/index.html", std::string("index.html")}) {
    if (auto bytes = table.get(asset_key(candidate))) return std::move(*bytes);
  }
  return make_error("asset not found: " + p);
}

AssetResponse respond_to_asset_request(const PageAssetTable& table, std::string_view url,
                                       std::string_view origin) {
  const std::string path = request_path(url, origin);
  auto bytes = resolve_asset(table, path);
  if (!bytes) return {500, "text/plain", bytes.error().message};
  std::string type = content_type_for(path, *bytes);
  return {200, std::move(type), std::move(bytes).value()};
}

}  // namespace veloran
