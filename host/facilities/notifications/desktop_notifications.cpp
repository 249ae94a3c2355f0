/*
 * Talks to the notification server through asynchronous D-Bus calls and keeps a table of the ids
 * it made, each with the unique bus name that answered. A call carries a heap-made Call that its
 * finish callback frees, while signals and owner changes carry a weak pointer to the same State.
 * An id enters the table when Notify is answered and leaves it through close, a NotificationClosed
 * signal or a change of server. Listeners hear of a signal only while its id stands in the table
 * under the current owner.
 */
#include "host/facilities/notifications/desktop_notifications.hpp"

#include <utility>

#include "host/base/c_callback.hpp"
#include "host/facilities/notifications/bus_callbacks.hpp"

namespace veloran {
namespace {

constexpr const char* kName = "org.freedesktop.Notifications";
constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kAppName = "Veloran";
constexpr const char* kIcon = "dev.veloran.cockpit";
constexpr const char* kDesktopEntry = "dev.veloran.cockpit";
constexpr int kCallTimeoutMs = 5000;

// The result is a floating reference, which the message body it is set on takes over;
// g_variant_new also consumes both builders, so neither is cleared here.
GVariant* notify_parameters(const Notice& notice, uint32_t replaces_id) {
  GVariantBuilder actions;
  g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
  for (const auto& word : notice.actions) g_variant_builder_add(&actions, "s", word.c_str());
  GVariantBuilder hints;
  g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(kDesktopEntry));
  // Critical: servers keep it until the person acts, as an action that holds
  // up the agent deserves.
  g_variant_builder_add(&hints, "{sv}", "urgency", g_variant_new_byte(2));
  // 0: it never expires by itself; it goes when its approval does.
  return g_variant_new("(susssasa{sv}i)", kAppName, replaces_id, kIcon, notice.summary.c_str(), notice.body.c_str(),
                       &actions, &hints, 0);
}

}  // namespace

struct DesktopNotifications::State {
  Listener listener;
  // The unique name that owns the server's name now; empty while none does.
  std::string owner;
  // This process's notifications, by id, with the unique name that made each.
  std::map<uint32_t, std::string> ours;
  // Empty until a server has answered, and again after each change of owner, since another server
  // may support other things.
  std::optional<std::vector<std::string>> capabilities;

  // Notifications made by anyone but `keep` went with their server.
  void forget_servers_but(const std::string& keep) {
    capabilities.reset();
    // Ids are collected first and reported after the loop, because a listener that calls close
    // changes `ours` and could invalidate the iterator. With 4 made by :1.20 and 7 by :1.31,
    // keeping :1.31 reports 4 and leaves 7.
    std::vector<uint32_t> gone;
    for (auto it = ours.begin(); it != ours.end();) {
      if (it->second == keep) {
        ++it;
        continue;
      }
      gone.push_back(it->first);
      it = ours.erase(it);
    }
    if (listener.on_closed) {
      for (const uint32_t id : gone) listener.on_closed(id);
    }
  }
};

// Travels as the user data of one pending call; only the callback that fits the call is set.
struct DesktopNotifications::Call {
  std::weak_ptr<State> state;
  CapabilitiesDone capabilities_done;
  NotifyDone notify_done;
};

DesktopNotifications::DesktopNotifications(GObjectPtr<GDBusConnection> bus, Listener listener)
    : bus_(std::move(bus)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      state_(std::make_shared<State>()) {
  state_->listener = std::move(listener);
  // Each registration gets a weak pointer of its own, which GLib frees with the given function
  // once the registration is gone.
  watch_ = g_bus_watch_name_on_connection(bus_.get(), kName, G_BUS_NAME_WATCHER_FLAGS_NONE, on_owner, on_no_owner,
                                          weak_user_data(state_), free_weak_user_data<State>);
  // No sender in the match: a signal is judged by who sent it, below.
  const auto subscribe = [&](const char* signal) {
    return g_dbus_connection_signal_subscribe(bus_.get(), nullptr, kInterface, signal, kPath, nullptr,
                                              G_DBUS_SIGNAL_FLAGS_NONE, on_signal, weak_user_data(state_),
                                              free_weak_user_data<State>);
  };
  action_subscription_ = subscribe("ActionInvoked");
  closed_subscription_ = subscribe("NotificationClosed");
}

DesktopNotifications::~DesktopNotifications() {
  // Pending calls end as cancelled, and their callbacks then return without running `done`.
  g_cancellable_cancel(cancellable_.get());
  g_dbus_connection_signal_unsubscribe(bus_.get(), action_subscription_);
  g_dbus_connection_signal_unsubscribe(bus_.get(), closed_subscription_);
  g_bus_unwatch_name(watch_);
}

void DesktopNotifications::capabilities(CapabilitiesDone done) {
  // With a cached answer `done` runs before this function returns; otherwise it runs later, from
  // the main loop.
  if (state_->capabilities) {
    done(state_->capabilities);
    return;
  }
  g_dbus_connection_call(bus_.get(), kName, kPath, kInterface, "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
                         G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, cancellable_.get(), on_capabilities,
                         new Call{state_, std::move(done), {}});
}

void DesktopNotifications::on_capabilities(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
  // The strong reference keeps State alive to the end of the callback, even if `done` destroys the
  // DesktopNotifications.
  const auto state = call->state.lock();
  if (cancelled(error) || !state) return;
  run_in_c_callback("notification capabilities", [&] {
    // A timeout, an error or a reply of another type than (as) all end here. Nothing is cached, so
    // the next call asks again.
    if (!reply) {
      call->capabilities_done(std::nullopt);
      return;
    }
    std::vector<std::string> capabilities;
    GVariantIter* iter = nullptr;
    const char* capability = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    while (g_variant_iter_next(iter, "&s", &capability)) capabilities.emplace_back(capability);
    g_variant_iter_free(iter);
    // Stored before `done` runs, so a request made from inside it finds the cache filled.
    state->capabilities = capabilities;
    call->capabilities_done(std::move(capabilities));
  });
}

void DesktopNotifications::notify(const Notice& notice, uint32_t replaces_id, NotifyDone done) {
  // A message of our own, so that the reply tells which connection made the
  // notification.
  auto message = GObjectPtr<GDBusMessage>::adopt(g_dbus_message_new_method_call(kName, kPath, kInterface, "Notify"));
  g_dbus_message_set_body(message.get(), notify_parameters(notice, replaces_id));
  g_dbus_connection_send_message_with_reply(bus_.get(), message.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, kCallTimeoutMs,
                                            nullptr, cancellable_.get(), on_notified,
                                            new Call{state_, {}, std::move(done)});
}

void DesktopNotifications::on_notified(GObject* source, GAsyncResult* result, gpointer data) {
  std::unique_ptr<Call> call(static_cast<Call*>(data));
  GErrorPtr error;
  auto reply = GObjectPtr<GDBusMessage>::adopt(
      g_dbus_connection_send_message_with_reply_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
  const auto state = call->state.lock();
  if (cancelled(error) || !state) return;
  run_in_c_callback("notification shown", [&] {
    // An error reply still arrives as a message, so it is turned into a GError and dropped to
    // share the failure path below.
    if (reply && g_dbus_message_to_gerror(reply.get(), out_ptr(error))) reply.reset();
    if (!reply) {
      call->notify_done(make_error(error ? error->message : "no answer"));
      return;
    }
    GVariant* body = g_dbus_message_get_body(reply.get());
    const char* sender = g_dbus_message_get_sender(reply.get());
    // The type is checked first because g_variant_get demands a matching format, and the sender
    // because it becomes the owner recorded for the id.
    if (body == nullptr || !g_variant_is_of_type(body, G_VARIANT_TYPE("(u)")) || sender == nullptr) {
      call->notify_done(make_error("the notification server answered in another shape"));
      return;
    }
    uint32_t id = 0;
    g_variant_get(body, "(u)", &id);
    // Recorded before `done` runs, so that it can already close the id. A replacement that keeps
    // its id overwrites its own entry.
    state->ours[id] = sender;
    call->notify_done(id);
  });
}

void DesktopNotifications::close(uint32_t id) {
  // Erasing first makes a second close a no-op, and the server's NotificationClosed for this id
  // then finds no entry, so on_closed stays silent about closes made here.
  if (state_->ours.erase(id) == 0) return;
  // No server is started just to close something, and without the cancellable the destructor does
  // not cancel the message.
  g_dbus_connection_call(bus_.get(), kName, kPath, kInterface, "CloseNotification", g_variant_new("(u)", id), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, nullptr, nullptr);
}

void DesktopNotifications::close_all_now() {
  while (!state_->ours.empty()) close(state_->ours.begin()->first);
  // Blocks until the queued messages are written out, as the process may end before the main loop
  // runs again.
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

void DesktopNotifications::on_signal(GDBusConnection*, const char* sender, const char*, const char*,
                                     const char* signal, GVariant* parameters, gpointer data) {
  const auto state = lock_user_data<State>(data);
  if (!state) return;
  const bool action = g_strcmp0(signal, "ActionInvoked") == 0;
  // Signal arguments come from any sender, so their types are checked before they are unpacked:
  // (us) for an action, (uu) for a close.
  if (!g_variant_is_of_type(parameters, action ? G_VARIANT_TYPE("(us)") : G_VARIANT_TYPE("(uu)"))) return;
  uint32_t id = 0;
  g_variant_get_child(parameters, 0, "u", &id);
  const auto ours = state->ours.find(id);
  // From the server as it is now, about a notification it made for us.
  if (sender == nullptr || state->owner.empty() || state->owner != sender || ours == state->ours.end() ||
      ours->second != sender) {
    return;
  }
  run_in_c_callback("notification signal", [&] {
    if (action) {
      const char* key = nullptr;
      g_variant_get_child(parameters, 1, "&s", &key);
      // The id stays in the table after an action; it leaves when the close is signalled.
      if (state->listener.on_action) state->listener.on_action(id, key);
      return;
    }
    // Erased before the listener runs, so a close(id) from inside on_closed sends nothing.
    state->ours.erase(ours);
    if (state->listener.on_closed) state->listener.on_closed(id);
  });
}

void DesktopNotifications::on_owner(GDBusConnection*, const char*, const char* owner, gpointer data) {
  const auto state = lock_user_data<State>(data);
  // A repeat of the same owner must not drop the cached capabilities.
  if (!state || state->owner == owner) return;
  run_in_c_callback("notification server", [&] {
    state->owner = owner;
    state->forget_servers_but(owner);
  });
}

void DesktopNotifications::on_no_owner(GDBusConnection*, const char*, gpointer data) {
  const auto state = lock_user_data<State>(data);
  if (!state) return;
  run_in_c_callback("notification server", [&] {
    state->owner.clear();
    // No recorded sender is empty, so this forgets every notification and reports each as closed.
    state->forget_servers_but("");
  });
}

}  // namespace veloran
