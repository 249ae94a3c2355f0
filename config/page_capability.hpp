#pragma once
// What the page may call: the grant of IPC operations and the URL scopes
// of the HTTP and open-URL operations. Anything not granted is refused.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_config.hpp"
#include "host/base/result.hpp"

namespace veloran {

struct UrlScope {
  std::vector<std::string> allow;
  std::vector<std::string> deny;

  // Allowed when its normal form matches an allowed pattern and no denied one.
  bool allows(std::string_view url) const;

  // The normal form of the URL when the scope allows it: what the host hands
  // on, so that what goes out is exactly what was judged.
  std::optional<std::string> admit(std::string_view url) const;
};

// Who is calling: the document's URL and the label of its window.
struct Caller {
  std::string document_url;
  std::string window_label;
};

struct PageCapability {
  std::vector<std::string> granted_operations;
  std::string window_pattern;
  UrlScope http_scope;    // the HTTP operations
  UrlScope opener_scope;  // open-URL

  bool grants(std::string_view operation) const;

  // Accepts a call only from the page origin in the granted window, and only
  // of a granted operation. The refusal names the operation.
  Result<void> check_call(std::string_view operation, const Caller& caller) const;
};

// Whether a document URL belongs to the page origin.
bool is_page_origin_url(std::string_view url);

PageCapability make_page_capability(const AppConfig& config);

}  // namespace veloran
