#pragma once
// The one web context of the host: the page scheme, the user scripts of the
// IPC, the rendering policy of its views, and, with --automation, the
// WebDriver session's view factory.

#include <webkit2/webkit2.h>

#include <optional>
#include <string>

#include "host/base/glib_ptr.hpp"
#include "host/shell/rendering_policy.hpp"

namespace veloran {

class App;

class PageWebContext {
 public:
  explicit PageWebContext(App& app);
  PageWebContext(const PageWebContext&) = delete;
  PageWebContext& operator=(const PageWebContext&) = delete;

  // A new view of the page (floating), with the IPC scripts installed and
  // the rendering policy chosen at start.
  WebKitWebView* create_view(bool controlled_by_automation);

  // Why a new web process could not start now, or nullopt when it can: the
  // sandbox's checks again, for a sandbox that was made at start.
  std::optional<std::string> web_process_obstacle() const;

 private:
  static void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer self);
  static WebKitWebView* on_create_automation_view(WebKitAutomationSession*, gpointer self);

  App& app_;
  GObjectPtr<WebKitWebContext> context_;
  Rendering rendering_;
  bool sandbox_web_processes();

  bool sandboxed_ = false;
};

}  // namespace veloran
