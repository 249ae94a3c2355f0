#pragma once
// Turns a request of the web view for the page origin into a response.

#include <string>
#include <string_view>

#include "config/page_asset_table.hpp"
#include "host/base/result.hpp"

namespace veloran {

struct AssetResponse {
  int status;
  std::string content_type;
  std::string body;
};

// The request path: query and fragment cut, the origin removed, one trailing
// "/" removed, percent-decoded, one leading "/" removed; empty means
// "index.html". A URL outside the origin yields the empty path.
std::string request_path(std::string_view url, std::string_view origin);

// The asset key of a path: "/" in front unless it is already there.
std::string asset_key(std::string_view path);

// The bytes served for a path: the path itself, then path + ".html",
// path + "/index.html" and finally the entry document.
Result<std::string> resolve_asset(const PageAssetTable& table, std::string_view path);

// Status 200 with the content type of the path and bytes, or status 500
// with the error text as plain text.
AssetResponse respond_to_asset_request(const PageAssetTable& table, std::string_view url,
                                       std::string_view origin);

}  // namespace veloran
