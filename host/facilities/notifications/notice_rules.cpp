/*
 * Pure decisions without state: two lock answers become one lock state, which together with the
 * requested keys selects the buttons, as a flat list of key, label, key, label.
 */
#include "host/facilities/notifications/notice_rules.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace veloran {

ScreenLock screen_lock_from(LockAnswer screen_saver, LockAnswer logind) {
  const std::array answers{screen_saver, logind};
  const auto any = [&](LockAnswer answer) { return std::find(answers.begin(), answers.end(), answer) != answers.end(); };
  // The order of the tests is the rule: Locked beats Failed, and Failed beats Unlocked, so
  // Unlocked with Failed gives Unknown.
  if (any(LockAnswer::Locked)) return ScreenLock::Locked;
  if (any(LockAnswer::Failed)) return ScreenLock::Unknown;
  // Unlocked by the one that answered, or nothing there to lock the screen.
  return ScreenLock::Unlocked;
}

std::vector<std::string> notice_actions(const std::vector<std::string>& asked, bool server_shows_actions,
                                        ScreenLock lock) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 3> kLabels{{
      {kApproveAction, "Approve"},
      {kDenyAction, "Deny"},
      {kDefaultAction, "Show"},
  }};
  std::vector<std::string> actions;
  if (!server_shows_actions) return actions;
  // Walking the table fixes the order: deny, approve, deny gives approve, then deny, when
  // unlocked.
  for (const auto& [key, label] : kLabels) {
    if (std::find(asked.begin(), asked.end(), key) == asked.end()) continue;
    if (key == kApproveAction && lock != ScreenLock::Unlocked) continue;
    actions.emplace_back(key);
    actions.emplace_back(label);
  }
  return actions;
}

bool carries_action(const std::vector<std::string>& actions, std::string_view key) {
  // Steps over labels, so a label never matches as a key.
  for (size_t i = 0; i + 1 < actions.size(); i += 2) {
    if (actions[i] == key) return true;
  }
  return false;
}

}  // namespace veloran
