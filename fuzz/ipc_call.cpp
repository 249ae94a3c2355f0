// A call from the page as the router takes it: the envelope is decoded,
// then the grant is checked for the calling document and window.
//
// Input: document URL 0x1F window label 0x1F envelope text.

#include <glib.h>

#include "config/app_config.hpp"
#include "config/page_capability.hpp"
#include "fuzz/fuzz_check.hpp"
#include "host/base/glib_ptr.hpp"
#include "host/shell/ipc_envelope.hpp"

using namespace veloran;

namespace {

// The grant as a build with services on loopback makes it.
const PageCapability& capability() {
  static const PageCapability kCapability = [] {
    AppConfig config;
    config.window.label = "main";
    config.services.auth_api_base_url = "http://127.0.0.1:8787";
    config.services.account_api_base_url = "https://accounts.example.com";
    return make_page_capability(config);
  }();
  return kCapability;
}

void check_envelope(std::string_view text) {
  auto call = parse_ipc_envelope(text);
  if (!call) return;
  FUZZ_CHECK(!call->op.empty());
  FUZZ_CHECK(call->args.is_object());
  // The decoder has checked the text, so the arguments go back out unchanged.
  const Json echoed = Json::parse(reply_json(call->args), nullptr, false);
  FUZZ_CHECK(echoed == call->args);
}

void check_grant(std::string_view operation, const Caller& caller) {
  const auto allowed = capability().check_call(operation, caller);
  if (!allowed) {
    FUZZ_CHECK(allowed.error().message.starts_with(std::string(operation) + " not allowed"));
    return;
  }
  FUZZ_CHECK(is_page_origin_url(caller.document_url));
  FUZZ_CHECK(caller.window_label == capability().window_pattern);
  FUZZ_CHECK(capability().grants(operation));
}

// A document that passes as the page is, to GLib's parser too, the page.
void check_origin(const std::string& url) {
  if (!is_page_origin_url(url)) return;
  GUriPtr uri(g_uri_parse(url.c_str(), G_URI_FLAGS_NONE, nullptr));
  if (!uri) return;
  FUZZ_CHECK(g_str_equal(g_uri_get_scheme(uri.get()), kPageScheme));
  FUZZ_CHECK(g_strcmp0(g_uri_get_host(uri.get()), "localhost") == 0);
  FUZZ_CHECK(g_uri_get_port(uri.get()) == -1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto f = fuzz::fields(data, size, 3);
  const Caller caller{std::string(f[0]), std::string(f[1])};
  check_envelope(f[2]);
  // Whatever decodes or not, the operation name may be any text.
  check_grant(f[2], caller);
  if (auto call = parse_ipc_envelope(f[2])) check_grant(call->op, caller);
  check_origin(caller.document_url);
  // Replies may carry text from anywhere: they are always JSON.
  const Json reply{{"text", std::string(f[2])}};
  FUZZ_CHECK(Json::accept(reply_json(reply)));
  return 0;
}
