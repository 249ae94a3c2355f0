#pragma once
// Whether the session's screen is locked, from the screen saver on the
// session bus (org.freedesktop.ScreenSaver) and logind's LockedHint for this
// session on the system bus. Asked afresh whenever it matters; the screen
// saver's ActiveChanged, from the connection that owns its name, says when
// to ask again.

#include <gio/gio.h>

#include <functional>
#include <memory>

#include "host/base/glib_ptr.hpp"
#include "host/facilities/notifications/notice_rules.hpp"

namespace veloran {

class ScreenLockWatch {
 public:
  using Done = std::function<void(ScreenLock)>;

  // `changed` hears the screen saver come on or go off.
  ScreenLockWatch(GObjectPtr<GDBusConnection> session, std::function<void()> changed);
  ~ScreenLockWatch();
  ScreenLockWatch(const ScreenLockWatch&) = delete;
  ScreenLockWatch& operator=(const ScreenLockWatch&) = delete;

  // Asks both services; `done` gets what they say together.
  void check(Done done);

 private:
  struct State;
  struct Check;
  static void on_screen_saver(GObject* source, GAsyncResult* result, gpointer check);
  static void on_system_bus(GObject* source, GAsyncResult* result, gpointer check);
  static void on_logind(GObject* source, GAsyncResult* result, gpointer check);
  static void on_active_changed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                GVariant*, gpointer state);
  static void on_owner(GDBusConnection*, const char* name, const char* owner, gpointer state);
  static void on_no_owner(GDBusConnection*, const char* name, gpointer state);

  GObjectPtr<GDBusConnection> session_;
  GObjectPtr<GCancellable> cancellable_;
  std::shared_ptr<State> state_;
  guint watch_ = 0;
  guint subscription_ = 0;
};

}  // namespace veloran
