#pragma once
// A window of the page's web view, titled "Veloran" (the page's document
// title never replaces it). The one the host opens is window `main`, the only
// label the page's grant names; WebDriver may open more beside it, whose
// views hold no grant.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "config/app_config.hpp"
#include "host/shell/ipc_router.hpp"
#include "host/shell/operations.hpp"

namespace veloran {

class App;

enum class WindowRole { Main, Automation };

// What the main window does when its web process ends: the page comes back
// by a reload, unless the process keeps dying, when reloading would only
// loop, or a new one cannot start at all (its sandbox lost what it needs),
// when asking WebKit for one would end the program.
class WebProcessRecovery {
 public:
  using Clock = std::chrono::steady_clock;
  enum class Step { Reload, GiveUp, CannotStart, Stay };
  enum class NewProcess { CanStart, CannotStart };
  static constexpr size_t kEndsAllowed = 3;
  static constexpr std::chrono::seconds kWindow{30};

  // The step for an end at `now`: the third end within the window gives up,
  // and after that, or once a new process cannot start, the window stays as
  // it is.
  Step on_end(Clock::time_point now, NewProcess new_process) {
    if (given_up_) return Step::Stay;
    if (new_process == NewProcess::CannotStart) {
      given_up_ = true;
      return Step::CannotStart;
    }
    ends_.push_back(now);
    while (now - ends_.front() >= kWindow) ends_.pop_front();
    given_up_ = ends_.size() >= kEndsAllowed;
    return given_up_ ? Step::GiveUp : Step::Reload;
  }

 private:
  std::deque<Clock::time_point> ends_;
  bool given_up_ = false;
};

// The page hears {"focused": bool} here whenever the main window gains or
// loses the focus.
inline constexpr const char* kWindowFocusChannel = "window://focus";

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
  static void on_active_changed(GObject*, GParamSpec*, gpointer self);
  static void on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self);
  // Puts the host's own notice where the view was, for when no web process
  // can show anything, and then writes `line`; from the main loop, as the
  // view is still busy telling of its process's end.
  void replace_view_with_notice_soon(const std::string& reason, const std::string& line);
  static gboolean on_replace_view(gpointer self);

  App& app_;
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  gulong terminated_handler_ = 0;
  guint replace_source_ = 0;
  std::string stopped_reason_;
  std::string stopped_line_;
  WebProcessRecovery recovery_;
  std::unique_ptr<IpcRouter> router_;
  std::function<void()> on_closed_;
};

// Sets the brand mark as every window's icon.
void set_default_window_icon();

}  // namespace veloran
