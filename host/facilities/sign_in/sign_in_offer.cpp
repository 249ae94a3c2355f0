/*
 * Makes one blocking offer of a callback URL over a Unix socket and turns the result into an
 * outcome. The state in the URL names the socket; the folder, the file type and the peer's user
 * are checked in that order before any byte of the URL is sent. The socket is non-blocking, and
 * the helpers wait with poll whenever it would block, all against one deadline.
 */
#include "host/facilities/sign_in/sign_in_offer.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/facilities/sign_in/sign_in_handoff_rules.hpp"
#include "host/facilities/sign_in/sign_in_socket_dir.hpp"

namespace veloran {
namespace {

using Clock = std::chrono::steady_clock;

// Waits for `events` on `fd` until `deadline`; false on timeout or error.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // The remaining time is recomputed on each pass, so repeated signals cannot extend the wait.
    // It is rounded down: with less than a millisecond left this is 0 and counts as a timeout.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = poll(&entry, 1, static_cast<int>(left));
    // poll also returns a positive count for an error or hang-up; the caller's next send or recv
    // then reports it.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

bool send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    // Without MSG_NOSIGNAL, a peer that has closed the connection would raise SIGPIPE and by
    // default end this process. A partial send is normal, so only the sent bytes are dropped.
    const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && errno == EAGAIN) {
      if (!wait_for(fd, POLLOUT, deadline)) return false;
    } else {
      return false;
    }
  }
  return true;
}

// The reply up to the peer's end of the connection, at most a few bytes.
std::optional<std::string> receive_reply(int fd, Clock::time_point deadline) {
  std::string reply;
  char buffer[16];
  for (;;) {
    const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
    if (got == 0) return reply;
    if (got > 0) {
      reply.append(buffer, static_cast<size_t>(got));
      // The longer valid reply, "refused\n", has 8 bytes, so a ninth byte already rules out a
      // match and reading stops.
      if (reply.size() > kOfferRefused.size()) return std::nullopt;
    } else if (errno == EAGAIN) {
      if (!wait_for(fd, POLLIN, deadline)) return std::nullopt;
    } else if (errno != EINTR) {
      return std::nullopt;
    }
  }
}

}  // namespace

OfferOutcome offer_sign_in_callback(const std::string& url, const std::string& runtime_dir,
                                    const std::string& identifier, std::chrono::milliseconds timeout) {
  const auto state = callback_state(url);
  // The added 1 is the line feed: a URL of 4095 bytes still fits, one of 4096 does not.
  if (!state || runtime_dir.empty() || url.size() + 1 > kMaxOfferBytes) return OfferOutcome::NoEndpoint;
  auto dir = open_handoff_dir(runtime_dir, identifier, false);
  if (!dir) return OfferOutcome::NoEndpoint;
  const std::string name = handoff_key(*state);
  // Only a socket: connecting through anything else (a planted link) could
  // reach a socket outside the folder.
  struct stat info {};
  if (fstatat(dir->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return OfferOutcome::NoEndpoint;
  if (!S_ISSOCK(info.st_mode)) return OfferOutcome::Failed;
  const auto address = endpoint_address(dir->get(), name);
  if (!address) return OfferOutcome::Failed;

  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return OfferOutcome::Failed;
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) {
    // A socket left by an instance that ended, or a full backlog.
    return errno == ECONNREFUSED || errno == ENOENT ? OfferOutcome::NoEndpoint : OfferOutcome::Failed;
  }
  // This has to precede send_all, since the URL must not reach a process of another user.
  if (!same_user(peer_uid(fd.get()), getuid())) return OfferOutcome::Failed;

  // Sending and receiving share this deadline, so together they wait no longer than the timeout.
  const auto deadline = Clock::now() + timeout;
  if (!send_all(fd.get(), url + "\n", deadline)) return OfferOutcome::Failed;
  // Closing the sending side marks the end of the offer while the reply can still be read.
  shutdown(fd.get(), SHUT_WR);
  const auto reply = receive_reply(fd.get(), deadline);
  if (!reply) return OfferOutcome::Failed;
  if (*reply == kOfferTaken) return OfferOutcome::Taken;
  if (*reply == kOfferRefused) return OfferOutcome::Refused;
  return OfferOutcome::Failed;
}

}  // namespace veloran
