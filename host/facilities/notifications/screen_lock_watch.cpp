/*
 * Asks two D-Bus services whether the screen is locked and merges what they say into one
 * ScreenLock. Each check() starts two independent asynchronous chains, one on the session bus and
 * one on the system bus, that share a reference-counted Check. Whichever chain finishes last
 * passes both answers through screen_lock_from to the caller. Separately, the constructor follows
 * who owns the screen saver's name, and on_active_changed uses that owner to decide which signals
 * may call `changed`. Bus callbacks reach the watch's State through weak references, so the ones
 * that arrive after its destruction do nothing.
 */
#include "host/facilities/notifications/screen_lock_watch.hpp"

#include <string>
#include <utility>

#include "host/base/c_callback.hpp"
#include "host/facilities/notifications/bus_callbacks.hpp"

namespace veloran {
namespace {

constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kLogind = "org.freedesktop.login1";
// logind resolves "auto" to the caller's session, so no session id has to be looked up first.
constexpr const char* kOwnSession = "/org/freedesktop/login1/session/auto";
constexpr const char* kSessionInterface = "org.freedesktop.login1.Session";
// Applies to each method call separately; connecting to the system bus is not covered by it.
constexpr int kTimeoutMs = 2000;

// Nobody there to ask (no such service, or no session of ours for it to
// know), as opposed to a service that is there and did not say.
bool nobody_there(const GError* error) {
  if (g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
      g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER)) {
    return true;
  }
  // GLib has no error code of its own for this logind error, so it is recognised by its D-Bus
  // name. The result is null for an error that did not come from a remote peer.
  GCharPtr remote(g_dbus_error_get_remote_error(error));
  return remote && g_strcmp0(remote.get(), "org.freedesktop.login1.NoSessionForPID") == 0;
}

LockAnswer answer_from(GVariant* reply, const GErrorPtr& error, const char* shape) {
  if (!reply) return nobody_there(error.get()) ? LockAnswer::Absent : LockAnswer::Failed;
  if (!g_variant_is_of_type(reply, G_VARIANT_TYPE(shape))) return LockAnswer::Failed;
  gboolean locked = FALSE;
  if (g_strcmp0(shape, "(v)") == 0) {
    // Properties.Get wraps its value in a variant, so there are two layers to open: a reply of
    // (<true>,) gives <true>, then true, hence Locked. The "(v)" check says nothing about the
    // inner type, so (<'yes'>,) gets this far and becomes Failed.
    GVariantPtr value(g_variant_get_child_value(reply, 0));
    GVariantPtr inner(g_variant_get_variant(value.get()));
    if (!g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN)) return LockAnswer::Failed;
    locked = g_variant_get_boolean(inner.get());
  } else {
    g_variant_get(reply, "(b)", &locked);
  }
  return locked ? LockAnswer::Locked : LockAnswer::Unlocked;
}

}  // namespace

struct ScreenLockWatch::State {
  std::function<void()> changed;
  std::string owner;
};

struct ScreenLockWatch::Check {
  std::weak_ptr<State> state;
  GObjectPtr<GCancellable> cancellable;
  Done done;
  // Must equal the number of chains that check() starts.
  int waiting = 2;
  LockAnswer screen_saver = LockAnswer::Failed;
  LockAnswer logind = LockAnswer::Failed;

  // One service's reply, in the shape it answers with, goes to `answer`.
  static void finish(GObject* source, GAsyncResult* result, gpointer data, LockAnswer Check::*answer,
                     const char* shape) {
    auto* check = static_cast<std::shared_ptr<Check>*>(data);
    GErrorPtr error;
    GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
    // Only this chain's reference is freed and `waiting` stays as it was, so a check with a
    // cancelled chain never reaches `done`.
    if (cancelled(error)) {
      delete check;
      return;
    }
    (**check).*answer = answer_from(reply.get(), error, shape);
    answered(check);
  }

  // One answer in; the last one tells `done`, and the check goes.
  static void answered(std::shared_ptr<Check>* self) {
    std::unique_ptr<std::shared_ptr<Check>> held(self);
    Check& check = **held;
    // The first answer takes `waiting` from 2 to 1 and returns; the second takes it to 0 and goes
    // on, unless the watch has gone meanwhile.
    if (--check.waiting > 0 || !check.state.lock()) return;
    run_in_c_callback("screen lock", [&] { check.done(screen_lock_from(check.screen_saver, check.logind)); });
  }
};

ScreenLockWatch::ScreenLockWatch(GObjectPtr<GDBusConnection> session, std::function<void()> changed)
    : session_(std::move(session)),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())),
      state_(std::make_shared<State>()) {
  state_->changed = std::move(changed);
  watch_ = g_bus_watch_name_on_connection(session_.get(), kScreenSaver, G_BUS_NAME_WATCHER_FLAGS_NONE, on_owner,
                                          on_no_owner, weak_user_data(state_), free_weak_user_data<State>);
  // Sender and object path are left open here, so on_active_changed has to filter by sender
  // itself.
  subscription_ = g_dbus_connection_signal_subscribe(session_.get(), nullptr, kScreenSaver, "ActiveChanged", nullptr,
                                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_active_changed,
                                                     weak_user_data(state_), free_weak_user_data<State>);
}

ScreenLockWatch::~ScreenLockWatch() {
  g_cancellable_cancel(cancellable_.get());
  g_dbus_connection_signal_unsubscribe(session_.get(), subscription_);
  g_bus_unwatch_name(watch_);
}

void ScreenLockWatch::check(Done done) {
  auto check = std::make_shared<Check>();
  check->state = state_;
  check->cancellable = cancellable_;
  check->done = std::move(done);
  // Without auto-start, asking never launches a screen saver; a missing one comes back as an error
  // that counts as Absent.
  g_dbus_connection_call(session_.get(), kScreenSaver, kScreenSaverPath, kScreenSaver, "GetActive", nullptr, nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, cancellable_.get(), on_screen_saver,
                         new std::shared_ptr<Check>(check));
  g_bus_get(G_BUS_TYPE_SYSTEM, cancellable_.get(), on_system_bus, new std::shared_ptr<Check>(check));
}

void ScreenLockWatch::on_screen_saver(GObject* source, GAsyncResult* result, gpointer data) {
  Check::finish(source, result, data, &Check::screen_saver, "(b)");
}

void ScreenLockWatch::on_system_bus(GObject*, GAsyncResult* result, gpointer data) {
  auto* check = static_cast<std::shared_ptr<Check>*>(data);
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, out_ptr(error)));
  if (cancelled(error)) {
    delete check;
    return;
  }
  if (!bus) {
    // No system bus: no logind to ask.
    (*check)->logind = LockAnswer::Absent;
    Check::answered(check);
    return;
  }
  // The same heap reference travels on to on_logind, so this chain still counts down only once.
  g_dbus_connection_call(bus.get(), kLogind, kOwnSession, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kSessionInterface, "LockedHint"), nullptr,
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, kTimeoutMs, (*check)->cancellable.get(), on_logind, check);
}

void ScreenLockWatch::on_logind(GObject* source, GAsyncResult* result, gpointer data) {
  Check::finish(source, result, data, &Check::logind, "(v)");
}

void ScreenLockWatch::on_active_changed(GDBusConnection*, const char* sender, const char*, const char*, const char*,
                                        GVariant*, gpointer data) {
  // Signals carry the sender's unique name: with owner ":1.42", one from ":1.57" is dropped. While
  // `owner` is empty no sender matches.
  const auto state = lock_user_data<State>(data);
  // Only the screen saver itself says when to ask again.
  if (!state || sender == nullptr || state->owner != sender) return;
  run_in_c_callback("screen lock", [&] { state->changed(); });
}

void ScreenLockWatch::on_owner(GDBusConnection*, const char*, const char* owner, gpointer data) {
  const auto state = lock_user_data<State>(data);
  if (state) run_in_c_callback("screen lock", [&] { state->owner = owner; });
}

void ScreenLockWatch::on_no_owner(GDBusConnection*, const char*, gpointer data) {
  if (const auto state = lock_user_data<State>(data)) state->owner.clear();
}

}  // namespace veloran
