#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "host/base/stderr_writer.hpp"
#include "host/facilities/facilities.hpp"
#include "host/facilities/notifications/desktop_notifications.hpp"
#include "host/facilities/notifications/notice_rules.hpp"
#include "host/facilities/notifications/notice_text.hpp"
#include "host/facilities/notifications/screen_lock_watch.hpp"
#include "host/shell/app.hpp"

namespace veloran {
namespace {

// What the page hears: {"key", "action"} when the person chose an action.
constexpr const char* kActionChannel = "notifications://action";
// A page key names one notification: an approval's id, or the page's own word.
constexpr size_t kKeyLimit = 200;
// More would be no help to anyone; the page shows at most a handful.
constexpr size_t kNoticeLimit = 32;

// What the page wants shown under one key.
struct Wanted {
  std::string summary;
  std::string body;
  std::vector<std::string> asked;
};

// What the server shows under one key.
struct Shown {
  uint32_t id = 0;
  std::string summary;
  std::string body;
  // The actions the notification carries now.
  std::vector<std::string> actions;
};

// One key's notification. Changes to what is wanted are brought to the
// server one at a time: while a Notify is out, later changes wait and the
// newest is shown next, so a key never ends up with two notifications.
struct Slot {
  std::optional<Wanted> wanted;
  uint64_t version = 0;
  bool busy = false;
  std::optional<Shown> shown;
  std::vector<Reply> replies;
};

std::optional<std::pair<std::string, Wanted>> show_args(const Json& args) {
  if (!args.is_object()) return std::nullopt;
  const auto text = [&](const char* name) -> const std::string* {
    const auto it = args.find(name);
    return it != args.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string* key = text("key");
  const std::string* summary = text("summary");
  const std::string* body = text("body");
  const auto actions = args.find("actions");
  if (!key || !summary || !body || key->empty() || key->size() > kKeyLimit || actions == args.end() ||
      !actions->is_array()) {
    return std::nullopt;
  }
  Wanted wanted{*summary, *body, {}};
  for (const Json& action : *actions) {
    if (!action.is_string()) return std::nullopt;
    wanted.asked.push_back(action);
  }
  return std::pair{*key, std::move(wanted)};
}

bool asks_approve(const Wanted& wanted) {
  return std::find(wanted.asked.begin(), wanted.asked.end(), kApproveAction) != wanted.asked.end();
}

bool shows_actions(const std::optional<std::vector<std::string>>& capabilities) {
  return capabilities && std::find(capabilities->begin(), capabilities->end(), "actions") != capabilities->end();
}

// Clearance notifications on the desktop: the page says what to show and
// when, the host says it on the bus, judges the server's answers and signals
// (desktop_notifications.hpp), and keeps "approve" off while the screen is
// locked, asking again at the moment the person chooses it.
class NotificationsFacility final : public Facility {
 public:
  std::string_view name() const override { return "notifications"; }

  Result<void> init(App& app) override {
    app_ = &app;
    app.operations().add("notifications.show", [this](const Json& args, Reply reply) { show(args, std::move(reply)); });
    app.operations().add("notifications.close", [this](const Json& args, Reply reply) {
      const auto key = args.is_object() ? args.find("key") : args.end();
      if (key != args.end() && key->is_string()) close(*key);
      reply(Json(nullptr));
    });
    return {};
  }

  // The window is closing: nothing it showed stays behind.
  void on_run_event(App&, const RunEvent& event) override {
    if (event.kind != RunEventKind::Exit || !desktop_) return;
    slots_.clear();
    desktop_->close_all_now();
  }

 private:
  bool connect() {
    if (desktop_) return true;
    if (no_bus_) return false;
    GErrorPtr error;
    auto bus = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
    if (!bus) {
      no_bus_ = true;
      say_once("no session bus (" + std::string(error ? error->message : "unknown") + ")");
      return false;
    }
    desktop_ = std::make_unique<DesktopNotifications>(
        bus, DesktopNotifications::Listener{[this](uint32_t id, const std::string& action) { on_action(id, action); },
                                            [this](uint32_t id) { on_closed(id); }});
    lock_ = std::make_unique<ScreenLockWatch>(bus, [this] { on_lock_changed(); });
    return true;
  }

  void show(const Json& args, Reply reply) {
    auto asked = show_args(args);
    if (!asked) {
      reply(make_error("notifications.show needs key, summary, body and actions"));
      return;
    }
    auto& [key, wanted] = *asked;
    if (!slots_.contains(key) && slots_.size() >= kNoticeLimit) {
      reply(make_error("notifications.show: too many notifications at once"));
      return;
    }
    if (!connect()) {
      reply(Json{{"shown", false}});
      return;
    }
    Slot& slot = slots_[key];
    slot.wanted = std::move(wanted);
    slot.version += 1;
    slot.replies.push_back(std::move(reply));
    sync(key);
  }

  void close(const std::string& key) {
    const auto slot = slots_.find(key);
    if (slot == slots_.end()) return;
    slot->second.wanted.reset();
    slot->second.version += 1;
    sync(key);
  }

  void answer(Slot& slot, bool shown) {
    for (auto& reply : std::exchange(slot.replies, {})) reply(Json{{"shown", shown}});
  }

  // Brings the server to what `key` wants, unless a change is already out.
  void sync(const std::string& key) {
    const auto found = slots_.find(key);
    if (found == slots_.end() || found->second.busy) return;
    Slot& slot = found->second;
    if (!slot.wanted) {
      if (slot.shown) desktop_->close(slot.shown->id);
      answer(slot, false);
      slots_.erase(found);
      return;
    }
    slot.busy = true;
    const uint64_t version = slot.version;
    // A copy: the page may change its mind while the server is asked.
    Wanted wanted = *slot.wanted;
    desktop_->capabilities([this, key, version, wanted = std::move(wanted)](
                               const std::optional<std::vector<std::string>>& capabilities) mutable {
      if (!capabilities) {
        say_once("no desktop notification server answers");
        settle(key, version, std::nullopt);
        return;
      }
      const bool actions = shows_actions(capabilities);
      with_lock(wanted, [this, key, version, actions, wanted](ScreenLock lock) {
        Shown next{0, notice_summary(wanted.summary), notice_body(wanted.body),
                   notice_actions(wanted.asked, actions, lock)};
        const auto& shown = slots_[key].shown;
        if (shown && shown->summary == next.summary && shown->body == next.body && shown->actions == next.actions) {
          settle(key, version, shown);
          return;
        }
        const uint32_t replaces = shown ? shown->id : 0;
        desktop_->notify(Notice{next.summary, next.body, next.actions}, replaces,
                         [this, key, version, next](Result<uint32_t> id) mutable {
                           if (!id) {
                             say_once("a desktop notification failed: " + id.error().message);
                             settle(key, version, std::nullopt);
                             return;
                           }
                           next.id = *id;
                           settle(key, version, std::move(next));
                         });
      });
    });
  }

  // One change reached the server (or could not): the next one goes out, or
  // the shows that waited hear how it went.
  void settle(const std::string& key, uint64_t version, std::optional<Shown> shown) {
    Slot& slot = slots_[key];
    slot.busy = false;
    if (shown) {
      slot.shown = std::move(shown);
    } else if (slot.shown) {
      // The server failed; what it showed before is not to be trusted to stay.
      desktop_->close(slot.shown->id);
      slot.shown.reset();
    }
    if (slot.version != version) {
      sync(key);
      return;
    }
    answer(slot, slot.shown.has_value());
  }

  // The lock state matters only to a notification that would approve.
  void with_lock(const Wanted& wanted, std::function<void(ScreenLock)> then) {
    if (!asks_approve(wanted)) {
      then(ScreenLock::Unknown);
      return;
    }
    lock_->check(std::move(then));
  }

  std::optional<std::string> key_of(uint32_t id) const {
    for (const auto& [key, slot] : slots_) {
      if (slot.shown && slot.shown->id == id) return key;
    }
    return std::nullopt;
  }

  void on_action(uint32_t id, const std::string& action) {
    const auto key = key_of(id);
    if (!key || !carries_action(slots_[*key].shown->actions, action)) return;
    if (action == kApproveAction) {
      // Approve counts only if the screen is unlocked as the person chooses it.
      lock_->check([this, id, key = *key](ScreenLock lock) {
        if (key_of(id) != key) return;
        if (lock == ScreenLock::Unlocked) {
          app_->emit_to_page(kActionChannel, Json{{"key", key}, {"action", kApproveAction}});
        } else {
          on_lock_changed();
        }
      });
      return;
    }
    if (action == kDefaultAction) {
      if (GtkWindow* window = app_->main_gtk_window()) gtk_window_present(window);
    }
    app_->emit_to_page(kActionChannel, Json{{"key", *key}, {"action", action}});
  }

  // The person or the server closed it: it is not shown again by itself.
  void on_closed(uint32_t id) {
    const auto key = key_of(id);
    if (!key) return;
    Slot& slot = slots_[*key];
    slot.shown.reset();
    close(*key);
  }

  // The screen locked or unlocked: what would approve is shown again with
  // the buttons that the lock allows now.
  void on_lock_changed() {
    std::vector<std::string> keys;
    for (auto& [key, slot] : slots_) {
      if (!slot.wanted || !asks_approve(*slot.wanted)) continue;
      slot.version += 1;
      keys.push_back(key);
    }
    for (const auto& key : keys) sync(key);
  }

  void say_once(const std::string& what) {
    if (said_.insert(what).second) {
      write_stderr_line("[cockpit] clearance notifications: " + what + "; the deck works without them");
    }
  }

  App* app_ = nullptr;
  bool no_bus_ = false;
  std::unique_ptr<DesktopNotifications> desktop_;
  std::unique_ptr<ScreenLockWatch> lock_;
  std::map<std::string, Slot> slots_;
  std::set<std::string> said_;
};

}  // namespace

std::unique_ptr<Facility> make_notifications_facility() { return std::make_unique<NotificationsFacility>(); }

}  // namespace veloran
