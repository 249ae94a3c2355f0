#pragma once
// The desktop's notification server: org.freedesktop.Notifications on the
// session bus, reached with GDBus (GNotification would need an application
// id, which this program does not have).
//
// Any program on the session bus can emit a signal named ActionInvoked, so a
// signal counts only when it comes from the connection that owns the
// server's name at that moment and that answered the Notify call of the id
// it names; ids this process did not create count for nothing.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/glib_ptr.hpp"
#include "host/base/result.hpp"

namespace veloran {

struct Notice {
  std::string summary;
  std::string body;
  // Key and label pairs, as the server takes them.
  std::vector<std::string> actions;
};

class DesktopNotifications {
 public:
  struct Listener {
    // The person chose `action` on notification `id`.
    std::function<void(uint32_t id, const std::string& action)> on_action;
    // Notification `id` went: closed by the person or the server, or the server itself went.
    std::function<void(uint32_t id)> on_closed;
  };
  using CapabilitiesDone = std::function<void(std::optional<std::vector<std::string>>)>;
  using NotifyDone = std::function<void(Result<uint32_t>)>;

  DesktopNotifications(GObjectPtr<GDBusConnection> bus, Listener listener);
  ~DesktopNotifications();
  DesktopNotifications(const DesktopNotifications&) = delete;
  DesktopNotifications& operator=(const DesktopNotifications&) = delete;

  // The server's capabilities, asked once per server; nullopt when no server answered.
  void capabilities(CapabilitiesDone done);
  // Shows `notice` (in place of `replaces_id` when not 0); it does not expire.
  void notify(const Notice& notice, uint32_t replaces_id, NotifyDone done);
  void close(uint32_t id);
  // Closes every notification still shown and hands the messages to the bus
  // before returning: the window is closing.
  void close_all_now();

 private:
  // What the bus callbacks reach. They hold it weakly: a callback that GLib
  // still delivers after this object went finds nothing to touch.
  struct State;
  struct Call;
  static void on_capabilities(GObject* source, GAsyncResult* result, gpointer call);
  static void on_notified(GObject* source, GAsyncResult* result, gpointer call);
  static void on_signal(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* signal, GVariant* parameters, gpointer state);
  static void on_owner(GDBusConnection*, const char* name, const char* owner, gpointer state);
  static void on_no_owner(GDBusConnection*, const char* name, gpointer state);

  GObjectPtr<GDBusConnection> bus_;
  GObjectPtr<GCancellable> cancellable_;
  std::shared_ptr<State> state_;
  guint watch_ = 0;
  guint action_subscription_ = 0;
  guint closed_subscription_ = 0;
};

}  // namespace veloran
