#pragma once
// Which buttons a clearance notification carries, and whether the screen is
// locked. Someone at a locked machine must not approve an agent's action, so
// an unknown lock state counts as locked, unless no service that could tell
// exists at all.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veloran {

// What one lock service (the session's screen saver, logind) answered.
enum class LockAnswer { Absent, Failed, Unlocked, Locked };
enum class ScreenLock { Unlocked, Locked, Unknown };

ScreenLock screen_lock_from(LockAnswer screen_saver, LockAnswer logind);

// The action keys a notification may carry: approve and deny decide its
// approval, default brings the window to the front.
inline constexpr std::string_view kApproveAction = "approve";
inline constexpr std::string_view kDenyAction = "deny";
inline constexpr std::string_view kDefaultAction = "default";

// The actions the page asked for, as the notification carries them: none
// unless the server shows actions; no "approve" unless the screen is known
// to be unlocked; unknown keys and repeats dropped. Key and label pairs, as
// the server takes them.
std::vector<std::string> notice_actions(const std::vector<std::string>& asked, bool server_shows_actions,
                                        ScreenLock lock);

// Whether `key` is one of the flattened key/label pairs of `actions`.
bool carries_action(const std::vector<std::string>& actions, std::string_view key);

}  // namespace veloran
