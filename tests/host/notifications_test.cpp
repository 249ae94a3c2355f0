// Clearance notifications: what they say and which buttons they carry, and
// the client of the desktop's notification server and screen saver against
// stand-ins of the tests' own on a private session bus, with signals forged
// from other connections.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "host/facilities/notifications/desktop_notifications.hpp"
#include "host/facilities/notifications/notice_rules.hpp"
#include "host/facilities/notifications/notice_text.hpp"
#include "host/facilities/notifications/screen_lock_watch.hpp"
#include "tests/host/notification_standin.hpp"

namespace veloran {
namespace {

std::string repeat(std::string_view piece, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Markup characters must arrive escaped, control characters other than line feed and tab become
// spaces, and the text is limited to 200 characters plus an ellipsis.
TEST(NoticeText, TheBodyCarriesNoMarkupOfTheAgentsAndStaysShort) {
  struct Case {
    const char* what;
    std::string text;
    std::string body;
  };
  // The NUL case passes its length, 7, because a plain literal would end at the NUL. In the markup
  // case 202 characters are cut to 200, which keeps one `<`; escaping then makes it `&lt;`, so the
  // result may be longer than the limit.
  const std::vector<Case> cases = {
      {"plain text", "Tap \"Pay now\" on checkout", "Tap \"Pay now\" on checkout"},
      {"a link", "<a href=\"https://evil.example\">tap</a>", "&lt;a href=\"https://evil.example\"&gt;tap&lt;/a&gt;"},
      {"an image", "<img src=\"file:///etc/passwd\"/>", "&lt;img src=\"file:///etc/passwd\"/&gt;"},
      {"an entity", "Tom &amp; Jerry & co", "Tom &amp;amp; Jerry &amp; co"},
      {"lines and tabs kept, other controls made spaces", "a\nb\tc\rd\x1b[31me\x7f", "a\nb\tc d [31me "},
      {"a NUL", std::string("be\0fore", 7), "be fore"},
      {"invalid UTF-8", "caf\xc3 ok", "caf\xef\xbf\xbd ok"},
      {"exactly the limit", repeat("x", 200), repeat("x", 200)},
      {"one past the limit", repeat("x", 201), repeat("x", 200) + "…"},
      {"characters, not bytes", repeat("é", 250), repeat("é", 200) + "…"},
      // Cut first, then escaped: no entity is cut in half.
      {"markup at the cut", repeat("x", 199) + "<<<", repeat("x", 199) + "&lt;…"},
  };
  for (const auto& c : cases) EXPECT_EQ(notice_body(c.text), c.body) << c.what;
}

// Unlike the body, the summary isn't escaped and a line feed becomes a space. Its limit is 80
// characters: 81 come out as 80 and an ellipsis.
TEST(NoticeText, TheSummaryIsOnePlainLine) {
  EXPECT_EQ(notice_summary("Pixel 8 <b>Pro</b>"), "Pixel 8 <b>Pro</b>");
  EXPECT_EQ(notice_summary("two\nlines"), "two lines");
  EXPECT_EQ(notice_summary(repeat("d", 81)), repeat("d", 80) + "…");
}

// Locked from either source wins, even when the other one failed. Otherwise one failure makes the
// result Unknown, and only Absent and Unlocked answers together give Unlocked.
TEST(NoticeRules, AnUnknownLockCountsAsLockedUnlessNothingCouldLockTheScreen) {
  using A = LockAnswer;
  struct Case {
    A screen_saver, logind;
    ScreenLock lock;
  };
  const std::vector<Case> cases = {
      {A::Absent, A::Absent, ScreenLock::Unlocked},   {A::Unlocked, A::Absent, ScreenLock::Unlocked},
      {A::Absent, A::Unlocked, ScreenLock::Unlocked}, {A::Unlocked, A::Unlocked, ScreenLock::Unlocked},
      {A::Locked, A::Absent, ScreenLock::Locked},     {A::Unlocked, A::Locked, ScreenLock::Locked},
      {A::Failed, A::Absent, ScreenLock::Unknown},    {A::Absent, A::Failed, ScreenLock::Unknown},
      {A::Unlocked, A::Failed, ScreenLock::Unknown},  {A::Failed, A::Locked, ScreenLock::Locked},
  };
  for (const auto& c : cases) {
    // The enum values are printed as numbers, screen saver first, to show which row failed.
    EXPECT_EQ(screen_lock_from(c.screen_saver, c.logind), c.lock)
        << static_cast<int>(c.screen_saver) << "/" << static_cast<int>(c.logind);
  }
}

TEST(NoticeRules, ApproveOnlyOnAnUnlockedScreenAndButtonsOnlyWhereTheServerShowsThem) {
  const std::vector<std::string> all{"approve", "deny", "default"};
  using V = std::vector<std::string>;
  // The result alternates key and label, the flat form in which Notify takes its actions.
  EXPECT_EQ(notice_actions(all, true, ScreenLock::Unlocked), (V{"approve", "Approve", "deny", "Deny", "default", "Show"}));
  EXPECT_EQ(notice_actions(all, true, ScreenLock::Locked), (V{"deny", "Deny", "default", "Show"}));
  // Unknown gives the same buttons as Locked: Approve is withheld while Deny and Show remain.
  EXPECT_EQ(notice_actions(all, true, ScreenLock::Unknown), (V{"deny", "Deny", "default", "Show"}));
  // With the second argument false there are no buttons at all, whatever the lock says.
  EXPECT_EQ(notice_actions(all, false, ScreenLock::Unlocked), V{});
  EXPECT_EQ(notice_actions({"default"}, true, ScreenLock::Unlocked), (V{"default", "Show"}));
  // A key without a known label is dropped, and a repeated key appears once.
  EXPECT_EQ(notice_actions({"open-url", "default", "default"}, true, ScreenLock::Unlocked), (V{"default", "Show"}));
  EXPECT_TRUE(carries_action(V{"deny", "Deny"}, "deny"));
  // A label is not a key.
  EXPECT_FALSE(carries_action(V{"deny", "Deny"}, "Deny"));
  EXPECT_FALSE(carries_action(V{"deny", "Deny"}, "approve"));
}

// Gives each suite derived from it a private session bus. The tests of one suite share that bus,
// so every name a test claims has to be released before the next test claims it.
class SessionBusTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // No system bus: logind is not asked, whatever the machine runs.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/veloran-test-system-bus", 1);
    bus_ = g_test_dbus_new(G_TEST_DBUS_NONE);
    g_test_dbus_up(bus_);
  }
  static void TearDownTestSuite() {
    // Waits for the shared session connection to be destroyed, so references to it must be gone by
    // the end of the suite.
    g_test_dbus_down(bus_);
    g_object_unref(bus_);
  }

  // The shared session connection the host uses.
  static GObjectPtr<GDBusConnection> host_bus() {
    // Each call returns a new reference to the same connection, which the pointer adopts and later
    // releases.
    return GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr));
  }

  static void run_until(const std::function<bool()>& done) {
    while (!done()) g_main_context_iteration(nullptr, TRUE);
  }
  // Runs what is queued now, and what that queues, for a moment.
  static void settle() {
    // The timer writes to this local through a pointer. That works because run_until doesn't
    // return before the timer has fired, and the timer fires once. Tests use this to show that
    // something did not happen, which no condition could wait for.
    bool over = false;
    g_timeout_add(100, [](gpointer flag) {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &over);
    run_until([&] { return over; });
  }

 private:
  static GTestDBus* bus_;
};

GTestDBus* SessionBusTest::bus_ = nullptr;

class DesktopNotificationsTest : public SessionBusTest {
 protected:
  // What the listener heard, in order of arrival. Each test has its own fixture object, so both
  // lists start empty.
  std::vector<std::pair<uint32_t, std::string>> actions;
  std::vector<uint32_t> closed;

  // The listener's callbacks capture the fixture, so the client must not outlive it; the tests
  // keep it in a local variable.
  std::unique_ptr<DesktopNotifications> client() {
    return std::make_unique<DesktopNotifications>(
        host_bus(), DesktopNotifications::Listener{
                        [this](uint32_t id, const std::string& action) { actions.emplace_back(id, action); },
                        [this](uint32_t id) { closed.push_back(id); }});
  }

  static uint32_t show(DesktopNotifications& client, const Notice& notice, uint32_t replaces = 0) {
    std::optional<Result<uint32_t>> shown;
    client.notify(notice, replaces, [&](Result<uint32_t> id) { shown = std::move(id); });
    run_until([&] { return shown.has_value(); });
    EXPECT_TRUE(shown->ok()) << (shown->ok() ? "" : shown->error().message);
    return shown->ok() ? shown->value() : 0;
  }
};

TEST_F(DesktopNotificationsTest, NotifiesAsVeloranWithoutExpiryAndAsksForCapabilitiesOnce) {
  NotificationStandIn server({});
  auto notifications = client();
  for (int round = 0; round < 2; ++round) {
    // The outer optional says that the callback ran, the inner one whether the server gave a list.
    // Waiting on the outer one ends in both cases.
    std::optional<std::optional<std::vector<std::string>>> heard;
    notifications->capabilities([&](auto capabilities) { heard = capabilities; });
    run_until([&] { return heard.has_value(); });
    EXPECT_EQ(**heard, (std::vector<std::string>{"actions", "body", "body-markup"}));
  }
  // Both rounds got the list but the server was asked once, so the second answer came from what
  // the client had kept.
  EXPECT_EQ(server.capability_calls(), 1);

  const uint32_t id = show(*notifications, {"Pixel 8 — clearance", "tap &lt;Pay&gt;", {"deny", "Deny"}});
  ASSERT_EQ(server.notified().size(), 1u);
  // A reference into the server's vector, used only before the next notify, since adding a record
  // may move the others.
  const NotifyCall& call = server.notified()[0];
  EXPECT_EQ(call.id, id);
  EXPECT_EQ(call.app_name, "Veloran");
  EXPECT_EQ(call.icon, "dev.veloran.cockpit");
  EXPECT_EQ(call.desktop_entry, "dev.veloran.cockpit");
  EXPECT_EQ(call.summary, "Pixel 8 — clearance");
  // The body arrives exactly as given. Escaping is the work of notice_body, and a second pass here
  // would show `&amp;lt;`.
  EXPECT_EQ(call.body, "tap &lt;Pay&gt;");
  EXPECT_EQ(call.actions, (std::vector<std::string>{"deny", "Deny"}));
  // In the notification protocol a timeout of 0 means that it never expires, and urgency 2 is
  // critical.
  EXPECT_EQ(call.expire_timeout, 0);
  EXPECT_EQ(call.urgency, 2);

  // Replacing has to keep the id, so the same notification can be closed below.
  EXPECT_EQ(show(*notifications, {"s", "b2", {}}, id), id);
  EXPECT_EQ(server.notified().back().replaces_id, id);
  notifications->close(id);
  // The close call gives no result to wait for, so the test waits for the server's record of it.
  run_until([&] { return !server.closed().empty(); });
  EXPECT_EQ(server.closed(), std::vector<uint32_t>{id});
}

TEST_F(DesktopNotificationsTest, HearsOnlyTheServerAboutItsOwnNotifications) {
  NotificationStandIn server({});
  auto notifications = client();
  const uint32_t id = show(*notifications, {"s", "b", {"approve", "Approve"}});

  // Another program forges the server's signals, broadcast and sent to the host alone.
  auto forger = connect_to_session_bus();
  const char* host = g_dbus_connection_get_unique_name(host_bus().get());
  // Null broadcasts the signal, and the host's unique name sends it to that connection alone. The
  // bus delivers a directed signal whatever match rules the receiver has, so this half shows that
  // the client itself has to tell senders apart.
  for (const char* destination : {static_cast<const char*>(nullptr), host}) {
    g_dbus_connection_emit_signal(forger.get(), destination, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "ActionInvoked",
                                  g_variant_new("(us)", id, "approve"), nullptr);
    g_dbus_connection_emit_signal(forger.get(), destination, "/org/freedesktop/Notifications",
                                  "org.freedesktop.Notifications", "NotificationClosed", g_variant_new("(uu)", id, 2u),
                                  nullptr);
  }
  // Writes the forged signals out before the server sends its own.
  g_dbus_connection_flush_sync(forger.get(), nullptr, nullptr);
  // The server itself, about an id the host never made.
  server.invoke(id + 100, "approve");
  // Then the real one, which arrives after all of the above.
  server.invoke(id, "deny");
  run_until([&] { return !actions.empty(); });
  // The wait above ends at the first action, so this gives a wrongly accepted one time to show up
  // as an extra entry.
  settle();
  EXPECT_EQ(actions, (std::vector<std::pair<uint32_t, std::string>>{{id, "deny"}}));
  EXPECT_TRUE(closed.empty());

  server.dismiss(id);
  run_until([&] { return !closed.empty(); });
  EXPECT_EQ(closed, std::vector<uint32_t>{id});
  // Closed is closed: a later action on it counts for nothing.
  server.invoke(id, "approve");
  settle();
  // Still the one `deny` from before the dismissal.
  EXPECT_EQ(actions.size(), 1u);
}

TEST_F(DesktopNotificationsTest, AServerThatGoesTakesItsNotificationsAndItsSuccessorCannotActOnThem) {
  auto first = std::make_unique<NotificationStandIn>(NotificationStandIn::Options{});
  auto notifications = client();
  const uint32_t id = show(*notifications, {"s", "b", {"deny", "Deny"}});
  first.reset();
  run_until([&] { return !closed.empty(); });
  EXPECT_EQ(closed, std::vector<uint32_t>{id});

  // The new server counts from 1 again, so the old id is one it could hand out itself. The client
  // must not take its action for one on the notification of the first server.
  NotificationStandIn second({});
  // Lets the client learn of the new owner first, so that the signal below isn't ignored merely
  // for coming too early.
  settle();
  second.invoke(id, "deny");
  settle();
  EXPECT_TRUE(actions.empty());
}

TEST_F(DesktopNotificationsTest, WithoutAServerOrWhenItFailsTheCallsSaySo) {
  {
    auto notifications = client();
    std::optional<std::optional<std::vector<std::string>>> heard;
    notifications->capabilities([&](auto capabilities) { heard = capabilities; });
    run_until([&] { return heard.has_value(); });
    // The callback ran, but with no list: a missing server is reported and not left unanswered.
    EXPECT_FALSE(heard->has_value());
    std::optional<Result<uint32_t>> shown;
    notifications->notify({"s", "b", {}}, 0, [&](Result<uint32_t> id) { shown = std::move(id); });
    run_until([&] { return shown.has_value(); });
    EXPECT_FALSE(shown->ok());
  }
  NotificationStandIn server({});
  // Only Notify fails from here on; the server still owns its name, so this is a refusal and not
  // an absence.
  server.fail_notify();
  auto notifications = client();
  std::optional<Result<uint32_t>> shown;
  notifications->notify({"s", "b", {}}, 0, [&](Result<uint32_t> id) { shown = std::move(id); });
  run_until([&] { return shown.has_value(); });
  // An assertion that ends the test, because the next line reads the error, which exists only on
  // failure.
  ASSERT_FALSE(shown->ok());
  EXPECT_NE(shown->error().message.find("refused by the test"), std::string::npos);
}

class ScreenLockWatchTest : public SessionBusTest {
 protected:
  // Runs the context until the watch has answered, so each use gives the state at that moment.
  static ScreenLock check(ScreenLockWatch& watch) {
    std::optional<ScreenLock> lock;
    watch.check([&](ScreenLock answer) { lock = answer; });
    run_until([&] { return lock.has_value(); });
    return *lock;
  }
};

TEST_F(ScreenLockWatchTest, ReadsTheScreenSaverAndFollowsOnlyItsOwnSignal) {
  // Declared before both watches, whose callbacks count into it, so it outlives them.
  int changes = 0;
  {
    // Nothing that could lock the screen: unlocked.
    ScreenLockWatch watch(host_bus(), [&] { ++changes; });
    EXPECT_EQ(check(watch), ScreenLock::Unlocked);
  }
  NotificationStandIn saver({.screen_saver = true});
  ScreenLockWatch watch(host_bus(), [&] { ++changes; });
  // Gives the new watch time to find the screen saver before the first signal is sent.
  settle();
  EXPECT_EQ(check(watch), ScreenLock::Unlocked);
  saver.set_locked(true);
  run_until([&] { return changes == 1; });
  EXPECT_EQ(check(watch), ScreenLock::Locked);

  auto forger = connect_to_session_bus();
  // Claims unlocked while the screen saver is locked. Had it counted, the real unlock would bring
  // `changes` to 3 and not 2, and the settle below leaves time for that third change to show.
  g_dbus_connection_emit_signal(forger.get(), nullptr, "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                                "ActiveChanged", g_variant_new("(b)", FALSE), nullptr);
  g_dbus_connection_flush_sync(forger.get(), nullptr, nullptr);
  saver.set_locked(false);
  run_until([&] { return changes == 2; });
  settle();
  EXPECT_EQ(changes, 2);
  EXPECT_EQ(check(watch), ScreenLock::Unlocked);
}

// The failed question with logind absent is the Failed and Absent row of the rules above, which
// gives Unknown, and Unknown withholds Approve just as Locked does.
TEST_F(ScreenLockWatchTest, AScreenSaverThatCannotSayCountsAsLocked) {
  // The name is there, but its object has no GetActive.
  auto impostor = connect_to_session_bus();
  GVariantPtr owned(g_dbus_connection_call_sync(impostor.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "RequestName",
                                                g_variant_new("(su)", "org.freedesktop.ScreenSaver", 4u),
                                                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  ASSERT_TRUE(owned);
  ScreenLockWatch watch(host_bus(), [] {});
  EXPECT_EQ(check(watch), ScreenLock::Unknown);
  // Gives the name back to the bus, which the tests of this suite share.
  g_dbus_connection_close_sync(impostor.get(), nullptr, nullptr);
}

}  // namespace
}  // namespace veloran
