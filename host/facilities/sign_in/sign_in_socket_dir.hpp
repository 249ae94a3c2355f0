#pragma once
// Where sign-in endpoints live: $XDG_RUNTIME_DIR/<identifier>/sign-in, one
// Unix socket per waiting sign-in. The folder is opened one level at a time
// without following a symlink, and used only when it belongs to this user
// and nobody else may enter it, so a planted link or a foreign folder ends a
// handoff instead of redirecting it.

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

#include <optional>
#include <string>
#include <string_view>

#include "host/base/result.hpp"
#include "host/base/unique_fd.hpp"

namespace veloran {

// The endpoints' folder; with `create`, the missing levels are made (0700).
Result<UniqueFd> open_handoff_dir(const std::string& runtime_dir, const std::string& identifier, bool create);

// The address of `name` in the folder open as `dir_fd`. It goes through
// /proc/self/fd: short whatever the folder's path (a socket path holds at
// most 107 bytes), and it resolves nothing outside the checked folder.
std::optional<sockaddr_un> endpoint_address(int dir_fd, std::string_view name);

// The user of the process at the other end of a connected Unix socket (for
// a listening peer: the one that called listen).
std::optional<uid_t> peer_uid(int fd);

}  // namespace veloran
