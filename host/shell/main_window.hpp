#pragma once
// A window of the page's web view, titled "Veloran" (the page's document
// title never replaces it). The one the host opens is window `main`, the only
// label the page's grant names; WebDriver may open more beside it, whose
// views hold no grant.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <functional>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "host/shell/ipc_router.hpp"
#include "host/shell/operations.hpp"

namespace veloran {

class App;

enum class WindowRole { Main, Automation };

class MainWindow {
 public:
  // Takes the (floating) view; `on_closed` runs once the window is destroyed.
  MainWindow(App& app, GtkApplication* gtk_app, WebKitWebView* view, WindowRole role,
             std::function<void()> on_closed);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  void load_page();
  GtkWindow* gtk_window() const { return window_ ? GTK_WINDOW(window_) : nullptr; }
  // Delivers an event to the page's listeners of `channel`.
  void emit(const std::string& channel, const Json& payload);

 private:
  static void on_destroy(GtkWidget*, gpointer self);

  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  std::unique_ptr<IpcRouter> router_;
  std::function<void()> on_closed_;
};

// Sets the brand mark as every window's icon.
void set_default_window_icon();

}  // namespace veloran
