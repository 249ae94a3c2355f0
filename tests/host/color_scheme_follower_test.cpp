// The colour-scheme follower against a stand-in portal on a private session
// bus: whatever the portal's name sends, the host reads only what has the
// documented shape and never crashes on the rest.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "host/base/glib_ptr.hpp"
#include "host/shell/color_scheme.hpp"

namespace veloran {
namespace {

constexpr const char* kPortal = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kSettings = "org.freedesktop.portal.Settings";

GVariant* parse(const char* text) { return g_variant_new_parsed(text); }

// Owns the portal's name on the session bus and answers every Read with a
// body chosen by the test, of any shape, straight from a message filter.
class StandInPortal {
 public:
  explicit StandInPortal(const char* read_reply) : read_reply_(g_variant_ref_sink(parse(read_reply))) {
    GErrorPtr error;
    GCharPtr address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
    EXPECT_TRUE(address) << error->message;
    const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                         G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    bus_ = GObjectPtr<GDBusConnection>::adopt(
        g_dbus_connection_new_for_address_sync(address.get(), flags, nullptr, nullptr, out_ptr(error)));
    EXPECT_TRUE(bus_) << error->message;
    filter_ = g_dbus_connection_add_filter(bus_.get(), on_message, this, nullptr);
    GVariantPtr owned(g_dbus_connection_call_sync(bus_.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", kPortal, 0u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, out_ptr(error)));
    EXPECT_TRUE(owned) << error->message;
  }
  ~StandInPortal() {
    g_dbus_connection_remove_filter(bus_.get(), filter_);
    g_dbus_connection_close_sync(bus_.get(), nullptr, nullptr);
  }

  int reads() const { return reads_; }

  void emit_setting_changed(const char* body) {
    GErrorPtr error;
    EXPECT_TRUE(g_dbus_connection_emit_signal(bus_.get(), nullptr, kPortalPath, kSettings, "SettingChanged",
                                              parse(body), out_ptr(error)))
        << body;
  }

 private:
  // Runs on GDBus's own thread; the reply goes out from there.
  static GDBusMessage* on_message(GDBusConnection* bus, GDBusMessage* message, gboolean incoming, gpointer data) {
    auto& self = *static_cast<StandInPortal*>(data);
    if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
        g_strcmp0(g_dbus_message_get_member(message), "Read") != 0) {
      return message;
    }
    auto reply = GObjectPtr<GDBusMessage>::adopt(g_dbus_message_new_method_reply(message));
    g_dbus_message_set_body(reply.get(), self.read_reply_.get());
    g_dbus_connection_send_message(bus, reply.get(), G_DBUS_SEND_MESSAGE_FLAGS_NONE, nullptr, nullptr);
    ++self.reads_;
    g_object_unref(message);
    return nullptr;
  }

  GVariantPtr read_reply_;
  GObjectPtr<GDBusConnection> bus_;
  guint filter_ = 0;
  std::atomic<int> reads_ = 0;
};

class ColorSchemeFollowerTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  std::vector<ColorScheme> heard;
  ColorSchemeFollower::Listener listener() {
    return [this](ColorScheme scheme) { heard.push_back(scheme); };
  }
  // Runs the main context until `count` preferences have been heard.
  void hear(size_t count) {
    while (heard.size() < count) g_main_context_iteration(nullptr, TRUE);
  }

 private:
  static GTestDBus* bus_;
};

GTestDBus* ColorSchemeFollowerTest::bus_ = nullptr;

TEST_F(ColorSchemeFollowerTest, ReadsThePreferenceThenFollowsOnlyWellFormedChanges) {
  StandInPortal portal("(<<uint32 1>>,)");
  ColorSchemeFollower follower(listener());
  hear(1);
  const char* ignored[] = {
      "('org.freedesktop.appearance', 'color-scheme')",
      "('org.freedesktop.appearance',)",
      "('org.freedesktop.appearance', 'color-scheme', 'dark')",
      "('org.freedesktop.appearance', 'color-scheme', <uint32 0>, 'extra')",
      "('org.freedesktop.appearance', 'contrast', <uint32 0>)",
      "('org.freedesktop.appearance', 'color-scheme', <'dark'>)",
      "('org.freedesktop.appearance', 'color-scheme', <uint32 9>)",
  };
  for (const char* body : ignored) portal.emit_setting_changed(body);
  // Signals arrive in the order sent: once this one is heard, every
  // malformed one before it has been handled.
  portal.emit_setting_changed("('org.freedesktop.appearance', 'color-scheme', <uint32 2>)");
  hear(2);
  EXPECT_EQ(heard, (std::vector<ColorScheme>{ColorScheme::PreferDark, ColorScheme::PreferLight}));
}

TEST_F(ColorSchemeFollowerTest, IgnoresAReadReplyOfAnotherShape) {
  for (const char* reply : {"('dark',)", "(uint32 1,)", "(<uint32 1>, 'extra')", "@() ()"}) {
    SCOPED_TRACE(reply);
    heard.clear();
    StandInPortal portal(reply);
    ColorSchemeFollower follower(listener());
    while (portal.reads() == 0) g_main_context_iteration(nullptr, TRUE);
    portal.emit_setting_changed("('org.freedesktop.appearance', 'color-scheme', <uint32 2>)");
    hear(1);
    EXPECT_EQ(heard, std::vector<ColorScheme>{ColorScheme::PreferLight});
  }
}

}  // namespace
}  // namespace veloran
