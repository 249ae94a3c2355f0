#include "host/shell/main_window.hpp"

#include <cstdint>
#include <span>

#include "config/page_capability.hpp"
#include "host/base/glib_ptr.hpp"
#include "host/shell/app.hpp"
#include "host/shell/ipc_envelope.hpp"

namespace veloran {

extern const std::span<const uint8_t> kWindowIcon32;

namespace {

// The label of a window WebDriver opens beside the main one: not `main`, so
// its view can't call the host.
constexpr const char* kAutomationWindowLabel = "automation";

}  // namespace

MainWindow::MainWindow(App& app, GtkApplication* gtk_app, WebKitWebView* view, WindowRole role,
                       std::function<void()> on_closed)
    : view_(view), on_closed_(std::move(on_closed)) {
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
  gtk_widget_show_all(window_);
}

MainWindow::~MainWindow() {
  if (window_) gtk_widget_destroy(window_);
}

void MainWindow::on_destroy(GtkWidget*, gpointer self) {
  auto& window = *static_cast<MainWindow*>(self);
  window.router_.reset();
  window.window_ = nullptr;
  window.view_ = nullptr;
  if (window.on_closed_) window.on_closed_();
}

void MainWindow::load_page() {
  if (view_) webkit_web_view_load_uri(view_, (std::string(kPageOrigin) + "/").c_str());
}

void MainWindow::emit(const std::string& channel, const Json& payload) {
  if (!view_) return;
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_page_origin_url(uri)) return;
  const std::string script = "window.__veloranIpcDispatch && window.__veloranIpcDispatch(" + reply_json(channel) +
                             ", " + reply_json(payload) + ");";
  webkit_web_view_evaluate_javascript(view_, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

void set_default_window_icon() {
  auto loader = GObjectPtr<GdkPixbufLoader>::adopt(gdk_pixbuf_loader_new());
  const bool written = gdk_pixbuf_loader_write(loader.get(), kWindowIcon32.data(), kWindowIcon32.size(), nullptr);
  const bool closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  if (!written || !closed) return;
  if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(icon);
}

}  // namespace veloran
