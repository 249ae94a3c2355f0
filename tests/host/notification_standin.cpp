/*
 * Plays the notification server, and on request the screen saver, over a D-Bus connection of its
 * own. The constructor connects, registers the objects and claims their names. From then on GDBus
 * hands incoming calls to one static handler, which records them, answers, and runs the test's
 * callback last. Signals travel the other way, through one helper that flushes after each. Calls
 * are served only while the main context runs, so a test has to iterate it before it looks at the
 * records.
 */
#include "tests/host/notification_standin.hpp"

#include <stdexcept>

namespace veloran {
namespace {

// GDBus checks incoming calls against this description. A method it doesn't list, or one with
// other argument types, is refused before on_method runs, so the handler can unpack parameters
// without checking their types.
constexpr const char* kIntrospection = R"XML(
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/>
    </method>
    <signal name="ActionInvoked"><arg type="u"/><arg type="s"/></signal>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
  <interface name="org.freedesktop.ScreenSaver">
    <method name="GetActive"><arg type="b" direction="out"/></method>
    <signal name="ActiveChanged"><arg type="b"/></signal>
  </interface>
</node>)XML";

constexpr const char* kPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
constexpr const char* kScreenSaverPath = "/org/freedesktop/ScreenSaver";
constexpr const char* kScreenSaver = "org.freedesktop.ScreenSaver";

// Parsed on first use and kept for the life of the process, because the interface descriptions
// looked up in it belong to it.
GDBusNodeInfo* introspection() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
  return info;
}

// Claims a bus name or throws. Flag 4 asks the bus not to queue the request, so a name that is
// already taken gives an immediate refusal instead of a place in line.
void own(GDBusConnection* bus, const char* name) {
  GErrorPtr error;
  GVariantPtr owned(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName", g_variant_new("(su)", name, 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                                                out_ptr(error)));
  // Stays 0 when the call itself fails, so that case throws below just like a refused name.
  guint32 answer = 0;
  if (owned) g_variant_get(owned.get(), "(u)", &answer);
  // 1: now the primary owner.
  if (answer != 1) throw std::runtime_error(std::string("could not own ") + name);
}

}  // namespace

// Opens a new connection instead of the shared one from g_bus_get_sync. Each caller therefore has
// its own unique name, which is what lets a receiver tell server, host and forger apart.
GObjectPtr<GDBusConnection> connect_to_session_bus() {
  GErrorPtr error;
  GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
  if (!address) throw std::runtime_error("no session bus");
  // The message bus flag makes GDBus say Hello to the bus, without which the connection would have
  // no unique name.
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  auto bus = GObjectPtr<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, out_ptr(error)));
  if (!bus) throw std::runtime_error("cannot reach the session bus");
  return bus;
}

NotificationStandIn::NotificationStandIn(Options options) : options_(std::move(options)), bus_(connect_to_session_bus()) {
  unique_name_ = g_dbus_connection_get_unique_name(bus_.get());
  static const GDBusInterfaceVTable vtable{on_method, nullptr, nullptr, {}};
  // The object is registered before the name is claimed, so a client that sees the name appear
  // already finds the object behind it. The handler gets `this` as its data, which ties the
  // registration to this instance's address.
  registrations_.push_back(g_dbus_connection_register_object(
      bus_.get(), kPath, g_dbus_node_info_lookup_interface(introspection(), kInterface), &vtable, this, nullptr,
      nullptr));
  own(bus_.get(), kInterface);
  if (options_.screen_saver) {
    registrations_.push_back(g_dbus_connection_register_object(
        bus_.get(), kScreenSaverPath, g_dbus_node_info_lookup_interface(introspection(), kScreenSaver), &vtable, this,
        nullptr, nullptr));
    own(bus_.get(), kScreenSaver);
  }
}

NotificationStandIn::~NotificationStandIn() {
  for (const guint registration : registrations_) g_dbus_connection_unregister_object(bus_.get(), registration);
  // Closing the connection makes the bus release the names it owned, which clients see as the
  // server going away.
  g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
}

void NotificationStandIn::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& self = *static_cast<NotificationStandIn*>(data);
  const std::string name = method;
  if (name == "GetCapabilities") {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
    for (const auto& capability : self.options_.capabilities) g_variant_builder_add(&list, "s", capability.c_str());
    ++self.capability_calls_;
    // Building the tuple consumes the builder, so the list needs no clearing.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
  } else if (name == "GetServerInformation") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "stand-in", "veloran tests", "1", "1.2"));
  } else if (name == "Notify") {
    // A refused Notify leaves no record, uses up no id and doesn't run on_call.
    if (self.failing_) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed", "refused by the test");
      return;
    }
    NotifyCall call;
    const char *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariant* hints = nullptr;
    // The `&s` strings are borrowed from `parameters` and are copied below. The actions iterator
    // and the hints are the handler's own and have to be released.
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &call.replaces_id, &icon, &summary, &body, &actions,
                  &hints, &call.expire_timeout);
    call.app_name = app;
    call.icon = icon;
    call.summary = summary;
    call.body = body;
    const char* word = nullptr;
    while (g_variant_iter_next(actions, "&s", &word)) call.actions.emplace_back(word);
    g_variant_iter_free(actions);
    const char* entry = nullptr;
    // The entry text points into `hints`, so it is copied before the unref. A hint that is absent
    // or of another type leaves the field's default, empty here and -1 for urgency.
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry)) call.desktop_entry = entry;
    guchar urgency = 0;
    if (g_variant_lookup(hints, "urgency", "y", &urgency)) call.urgency = urgency;
    g_variant_unref(hints);
    // A replacement keeps its id and a new notification takes the next one: new gives 1, replacing
    // 1 gives 1 again, and the next new one gives 2. Counting starts at 1 because 0 in a request
    // means that nothing is replaced.
    call.id = call.replaces_id != 0 ? call.replaces_id : self.next_id_++;
    self.notified_.push_back(call);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", call.id));
  } else if (name == "CloseNotification") {
    uint32_t id = 0;
    g_variant_get(parameters, "(u)", &id);
    self.closed_.push_back(id);
    g_dbus_method_invocation_return_value(invocation, nullptr);
    // Reason 3 says the notification was closed by a CloseNotification call, as opposed to 2 for a
    // dismissal by the person.
    self.emit(kPath, kInterface, "NotificationClosed", g_variant_new("(uu)", id, 3u));
  } else if (name == "GetActive") {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", self.locked_));
  } else {
    g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
    return;
  }
  if (self.on_call) self.on_call();
}

// Broadcasts the signal, as no destination is given, and takes over the floating `body`. The flush
// writes it out before returning, so successive signals leave in the order of the calls.
void NotificationStandIn::emit(const char* path, const char* interface, const char* signal, GVariant* body) {
  g_dbus_connection_emit_signal(bus_.get(), nullptr, path, interface, signal, body, nullptr);
  g_dbus_connection_flush_sync(bus_.get(), nullptr, nullptr);
}

// The id isn't checked against the recorded notifications, so a test can also send an action for
// one that was never shown.
void NotificationStandIn::invoke(uint32_t id, const std::string& action) {
  emit(kPath, kInterface, "ActionInvoked", g_variant_new("(us)", id, action.c_str()));
}

void NotificationStandIn::dismiss(uint32_t id) { emit(kPath, kInterface, "NotificationClosed", g_variant_new("(uu)", id, 2u)); }

void NotificationStandIn::set_locked(bool locked) {
  // Stored before the signal goes out, so a client that answers the signal with GetActive reads
  // the new state.
  locked_ = locked;
  emit(kScreenSaverPath, kScreenSaver, "ActiveChanged", g_variant_new("(b)", locked));
}

}  // namespace veloran
