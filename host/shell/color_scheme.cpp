/*
 * Reports the desktop's colour scheme by asynchronous D-Bus calls. The constructor asks for the
 * session bus; once it arrives, on_bus subscribes to changes and then requests the current value,
 * and both answers reach the one listener through color_scheme_from_variant. Values it does not
 * recognise are dropped without a report.
 */
#include "host/shell/color_scheme.hpp"

#include <cstring>

namespace veloran {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";
constexpr const char* kNamespace = "org.freedesktop.appearance";
constexpr const char* kKey = "color-scheme";

}  // namespace

ColorSchemeFollower::ColorSchemeFollower(Listener listener)
    : listener_(std::make_shared<Listener>(std::move(listener))),
      cancellable_(GObjectPtr<GCancellable>::adopt(g_cancellable_new())) {
  g_bus_get(G_BUS_TYPE_SESSION, cancellable_.get(), on_bus, this);
}

// Cancelling makes a pending bus or read call finish with an error, so its callback returns before
// using the pointer to this object. A subscription of 0 means the bus never arrived.
ColorSchemeFollower::~ColorSchemeFollower() {
  g_cancellable_cancel(cancellable_.get());
  if (subscription_) g_dbus_connection_signal_unsubscribe(bus_.get(), subscription_);
}

void ColorSchemeFollower::on_bus(GObject*, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_finish(result, out_ptr(error)));
  if (!bus) return;  // no session bus (or cancelled): keep GTK's theme
  // Used only after success, because a cancelled call can finish when the object is already gone.
  auto& self = *static_cast<ColorSchemeFollower*>(data);
  self.bus_ = std::move(bus);
  // Subscribing before the read means a change made in between is still heard.
  self.subscription_ = g_dbus_connection_signal_subscribe(
      self.bus_.get(), kPortal, kSettings, "SettingChanged", kPortalPath, kNamespace, G_DBUS_SIGNAL_FLAGS_NONE,
      on_setting_changed, new std::shared_ptr<Listener>(self.listener_),
      [](gpointer listener) { delete static_cast<std::shared_ptr<Listener>*>(listener); });
  // Does not start a portal that is not running, and gives up after 2000 ms.
  g_dbus_connection_call(self.bus_.get(), kPortal, kPortalPath, kSettings, "Read",
                         g_variant_new("(ss)", kNamespace, kKey), G_VARIANT_TYPE("(v)"),
                         G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, self.cancellable_.get(), on_read, &self);
}

void ColorSchemeFollower::on_read(GObject* source, GAsyncResult* result, gpointer data) {
  GErrorPtr error;
  GVariantPtr reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, out_ptr(error)));
  if (!reply) return;  // no portal, or cancelled at exit
  // Whatever answers on the bus chooses the reply's shape; read only the
  // one the portal documents.
  if (!g_variant_is_of_type(reply.get(), G_VARIANT_TYPE("(v)"))) return;
  GVariantPtr value(g_variant_get_child_value(reply.get(), 0));
  const auto& self = *static_cast<ColorSchemeFollower*>(data);
  if (auto scheme = color_scheme_from_variant(value.get())) (*self.listener_)(*scheme);
}

void ColorSchemeFollower::on_setting_changed(GDBusConnection*, const char*, const char*, const char*, const char*,
                                             GVariant* parameters, gpointer listener) {
  // Whatever owns the portal's name may send a body of any shape: anything
  // but (namespace, key, value) is ignored.
  if (!g_variant_is_of_type(parameters, G_VARIANT_TYPE("(ssv)"))) return;
  const char* name_space = nullptr;
  const char* key = nullptr;
  GVariant* raw_value = nullptr;
  // The two strings are borrowed from the parameters; the value is a new reference, which the next
  // line takes over.
  g_variant_get(parameters, "(&s&sv)", &name_space, &key, &raw_value);
  const GVariantPtr value(raw_value);
  if (std::strcmp(name_space, kNamespace) != 0 || std::strcmp(key, kKey) != 0) return;
  const Listener& heard = **static_cast<std::shared_ptr<Listener>*>(listener);
  if (auto scheme = color_scheme_from_variant(value.get())) heard(*scheme);
}

}  // namespace veloran
