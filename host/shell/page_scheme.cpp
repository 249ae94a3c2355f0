/*
 * Answers requests for the page's private scheme. on_page_request takes a reference to the request
 * on the main thread, a worker builds the response from the asset table, and finish hands it to
 * WebKit back on the main thread. The request moves along with each step, so it stays alive until
 * it is answered.
 */
#include "host/shell/page_scheme.hpp"

#include <memory>
#include <string>

#include "config/asset_resolver.hpp"
#include "host/base/glib_ptr.hpp"
#include "host/shell/app.hpp"
#include "host/shell/webkit_ptr.hpp"

namespace veloran {
namespace {

void finish(WebKitURISchemeRequest* request, AssetResponse response) {
  // The body moves to the heap so that the GBytes can use its memory without a copy. The free
  // function deletes the string once the last reference to the bytes is gone, which may be after
  // this function returns.
  auto* body = new std::string(std::move(response.body));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, body));
  auto stream = GObjectPtr<GInputStream>::adopt(g_memory_input_stream_new_from_bytes(bytes.get()));
  auto reply = GObjectPtr<WebKitURISchemeResponse>::adopt(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  webkit_uri_scheme_response_set_status(reply.get(), response.status,
                                        response.status == 200 ? "OK" : "Internal Server Error");
  webkit_uri_scheme_response_set_content_type(reply.get(), response.content_type.c_str());
  SoupHeadersPtr headers(soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE));
  soup_message_headers_append(headers.get(), "Access-Control-Allow-Origin", kPageOrigin);
  soup_message_headers_append(headers.get(), "Content-Type", response.content_type.c_str());
  // WebKit takes ownership of the headers, hence the release.
  webkit_uri_scheme_response_set_http_headers(reply.get(), headers.release());
  webkit_uri_scheme_request_finish_with_response(request, reply.get());
}

void on_page_request(WebKitURISchemeRequest* raw_request, gpointer data) {
  App& app = *static_cast<App*>(data);
  GObjectPtr<WebKitURISchemeRequest> request(raw_request);
  std::string uri = webkit_uri_scheme_request_get_uri(raw_request);
  const PageAssetTable* table = app.context().assets;
  // The worker gets the table pointer and its own copy of the URI, so it does not touch the App.
  // The lambdas are mutable because they move their captures onward.
  app.workers().submit([request = std::move(request), uri = std::move(uri), table]() mutable {
    AssetResponse response = respond_to_asset_request(*table, uri, kPageOrigin);
    run_on_main([request = std::move(request), response = std::move(response)]() mutable {
      finish(request.get(), std::move(response));
    });
  });
}

}  // namespace

void register_page_scheme(WebKitWebContext* context, App& app) {
  // The App is passed as a raw pointer without a destroy callback, so it must outlive the
  // context's use of the scheme.
  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request, &app, nullptr);
}

}  // namespace veloran
