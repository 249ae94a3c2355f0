#pragma once
// Page → host calls: each script message is checked (the calling document
// must be the page origin in window `main`, and the page must hold a grant
// for the operation), then handed to the operation, whose answer goes back
// as the message's reply.

#include <webkit2/webkit2.h>

#include <string>

#include "host/base/glib_ptr.hpp"

namespace veloran {

class App;

class IpcRouter {
 public:
  IpcRouter(App& app, WebKitWebView* view, std::string window_label);
  ~IpcRouter();
  IpcRouter(const IpcRouter&) = delete;
  IpcRouter& operator=(const IpcRouter&) = delete;

 private:
  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer self);
  void handle(JSCValue* value, WebKitScriptMessageReply* reply);

  App& app_;
  WebKitWebView* view_;
  std::string window_label_;
  GObjectPtr<WebKitUserContentManager> content_manager_;
  gulong handler_id_ = 0;
};

}  // namespace veloran
