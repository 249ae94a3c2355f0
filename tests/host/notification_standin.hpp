#pragma once
// A notification server of the tests' own on the session bus
// (org.freedesktop.Notifications), with a stand-in screen saver
// (org.freedesktop.ScreenSaver) beside it when asked for. It records what it
// is asked and sends the signals the tests tell it to, from its own
// connection, as a real server would.

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "host/base/glib_ptr.hpp"

namespace veloran {

struct NotifyCall {
  uint32_t id = 0;
  uint32_t replaces_id = 0;
  std::string app_name;
  std::string icon;
  std::string summary;
  std::string body;
  std::vector<std::string> actions;
  std::string desktop_entry;
  int urgency = -1;
  int32_t expire_timeout = 0;
};

class NotificationStandIn {
 public:
  struct Options {
    std::vector<std::string> capabilities{"actions", "body", "body-markup"};
    bool screen_saver = false;
  };

  explicit NotificationStandIn(Options options);
  ~NotificationStandIn();
  NotificationStandIn(const NotificationStandIn&) = delete;
  NotificationStandIn& operator=(const NotificationStandIn&) = delete;

  const std::string& unique_name() const { return unique_name_; }
  const std::vector<NotifyCall>& notified() const { return notified_; }
  const std::vector<uint32_t>& closed() const { return closed_; }
  int capability_calls() const { return capability_calls_; }

  // The person chose `action` on notification `id`.
  void invoke(uint32_t id, const std::string& action);
  // The person dismissed notification `id` (reason 2).
  void dismiss(uint32_t id);
  // The screen saver comes on or goes off, and says so.
  void set_locked(bool locked);
  // From now on Notify answers with an error.
  void fail_notify() { failing_ = true; }

  // Runs after every call the server answers.
  std::function<void()> on_call;

 private:
  static void on_method(GDBusConnection*, const char* sender, const char* path, const char* interface,
                        const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer self);
  void emit(const char* path, const char* interface, const char* signal, GVariant* body);

  Options options_;
  GObjectPtr<GDBusConnection> bus_;
  std::string unique_name_;
  std::vector<guint> registrations_;
  std::vector<NotifyCall> notified_;
  std::vector<uint32_t> closed_;
  int capability_calls_ = 0;
  uint32_t next_id_ = 1;
  bool locked_ = false;
  bool failing_ = false;
};

// A connection of its own to the session bus, for signals that pretend to
// come from the server.
GObjectPtr<GDBusConnection> connect_to_session_bus();

}  // namespace veloran
