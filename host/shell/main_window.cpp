#include "host/shell/main_window.hpp"

#include <cstdint>
#include <span>

#include "config/page_capability.hpp"
#include "host/base/glib_ptr.hpp"
#include "host/base/stderr_writer.hpp"
#include "host/shell/app.hpp"
#include "host/shell/ipc_envelope.hpp"
#include "host/shell/stopped_notice.hpp"

namespace veloran {

extern const std::span<const uint8_t> kWindowIcon32;

namespace {

// The label of a window WebDriver opens beside the main one: not `main`, so
// its view can't call the host.
constexpr const char* kAutomationWindowLabel = "automation";

// Shown instead of the page once its web process has ended too often: a
// plain document that needs nothing from the host.
constexpr const char* kGaveUpPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Veloran</title></head>
<body style="background:#0a0d0b;color:#d8e0da;font:15px/1.5 sans-serif;margin:0;display:grid;place-items:center;height:100vh">
<main style="max-width:32rem;padding:2rem">
<h1 style="font-size:20px;font-weight:600">The deck stopped working</h1>
<p>Its web process ended three times within 30 seconds, so Veloran stopped reloading it. Close the window and start Veloran again.</p>
</main></body></html>)HTML";

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was ended by the host";
  }
  // Reached for a reason the switch does not list, such as one added by a newer WebKit.
  return "ended";
}

}  // namespace

MainWindow::MainWindow(App& app, GtkApplication* gtk_app, WebKitWebView* view, WindowRole role,
                       std::function<void()> on_closed)
    : app_(app), view_(view), on_closed_(std::move(on_closed)) {
  const WindowConfig& config = app.config().window;
  window_ = gtk_application_window_new(gtk_app);
  gtk_window_set_title(GTK_WINDOW(window_), config.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), config.width, config.height);
  GdkGeometry geometry{};
  geometry.min_width = config.min_width;
  geometry.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &geometry, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  router_ = std::make_unique<IpcRouter>(app, view_, role == WindowRole::Main ? config.label : kAutomationWindowLabel);

  // window.close() from the page or WebDriver closes the window.
  g_signal_connect_swapped(view_, "close", G_CALLBACK(gtk_widget_destroy), window_);
  g_signal_connect(window_, "destroy", G_CALLBACK(on_destroy), this);
  if (role == WindowRole::Main) {
    terminated_handler_ =
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);
    g_signal_connect(window_, "notify::is-active", G_CALLBACK(on_active_changed), this);
  }
  gtk_widget_show_all(window_);
}

MainWindow::~MainWindow() {
  if (replace_source_) g_source_remove(replace_source_);
  if (window_) gtk_widget_destroy(window_);
}

// The page learns when the window gains or loses the focus (another window
// took it, or it was minimised): clearance notifications depend on it.
void MainWindow::on_active_changed(GObject*, GParamSpec*, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  if (!window.window_) return;
  window.emit(kWindowFocusChannel, Json{{"focused", gtk_window_is_active(GTK_WINDOW(window.window_)) == TRUE}});
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  if (window.view_ && window.terminated_handler_) {
    g_signal_handler_disconnect(window.view_, window.terminated_handler_);
  }
  window.terminated_handler_ = 0;
  window.router_.reset();
  window.window_ = nullptr;
  window.view_ = nullptr;
  if (window.on_closed_) window.on_closed_();
}

// Without its web process the window stays blank while the daemon runs on:
// the page is loaded again, unless the process keeps ending, or a new one
// cannot start, which WebKit would answer by ending the program.
void MainWindow::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                           gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  const std::string what = std::string("[cockpit] the page's web process ") + termination_text(reason);
  const std::optional<std::string> obstacle = window.app_.web_process_obstacle();
  using Recovery = WebProcessRecovery;
  switch (window.recovery_.on_end(Recovery::Clock::now(),
                                  obstacle ? Recovery::NewProcess::CannotStart : Recovery::NewProcess::CanStart)) {
    case Recovery::Step::Reload:
      write_stderr_line(what + "; reloading the page");
      webkit_web_view_reload(view);
      break;
    case Recovery::Step::GiveUp:
      write_stderr_line(what + " again; it ended 3 times within 30 s, so the page is not reloaded");
      webkit_web_view_load_html(view, kGaveUpPage, "about:blank");
      break;
    case Recovery::Step::CannotStart:
      window.replace_view_with_notice_soon(
          *obstacle, what + "; a new one cannot start (" + *obstacle + "), so the page is not reloaded");
      break;
    case Recovery::Step::Stay:
      break;
  }
}

void MainWindow::replace_view_with_notice_soon(const std::string& reason, const std::string& line) {
  stopped_reason_ = reason;
  stopped_line_ = line;
  if (!replace_source_) replace_source_ = g_idle_add(on_replace_view, this);
}

// The view goes (with it the page's IPC and events), so nothing asks WebKit
// for a web process again; the line follows once the notice is in place.
gboolean MainWindow::on_replace_view(gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  window.replace_source_ = 0;
  if (!window.window_ || !window.view_) return G_SOURCE_REMOVE;
  if (window.terminated_handler_) g_signal_handler_disconnect(window.view_, window.terminated_handler_);
  window.terminated_handler_ = 0;
  window.router_.reset();
  gtk_container_remove(GTK_CONTAINER(window.window_), GTK_WIDGET(window.view_));
  window.view_ = nullptr;
  gtk_container_add(GTK_CONTAINER(window.window_), stopped_notice_new(window.stopped_reason_));
  gtk_widget_show_all(window.window_);
  write_stderr_line(window.stopped_line_);
  return G_SOURCE_REMOVE;
}

void MainWindow::load_page() {
  if (view_) webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/").c_str());
}

void MainWindow::emit(const std::string& channel, const Json& payload) {
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  // Events are not queued: one emitted before a page-origin document is loaded is lost.
  if (!uri || !is_page_origin_url(uri)) return;
  // Channel and payload are written as JSON literals, which takes care of quoting: channel tick
  // with payload {"n":1} becomes the call ("tick", {"n":1}). The guard before the call skips a
  // document whose page script has not run yet.
  const std::string script = "window.__veloranIpcDispatch && window.__veloranIpcDispatch(" + reply_json(channel) +
                             ", " + reply_json(payload) + ");";
  // A length of -1 means the text is null-terminated, and a null world selects the page's own,
  // where the dispatcher is defined.
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void set_default_window_icon() {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), kWindowIcon32.data(), kWindowIcon32.size(), nullptr);
  // Closing finishes the decoding, so the pixbuf is fetched only afterwards. If either step fails,
  // the default icon stays as it was.
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return;
  if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
}

}  // namespace veloran
