/*
 * Listens on a Unix socket for the callback URL of one sign-in and hands the first matching URL to
 * `deliver_`. open() binds a socket named after the sign-in state, records its device and inode,
 * and starts a GSocketService on it. Each connection from the same user becomes an Offer that
 * loops through read_more and on_read until its text is complete or cannot be, then gets a reply
 * and ends in finish(). The endpoint keeps its live offers in `offers_`, and each offer points
 * back to the endpoint; whichever goes first has to clear the other's link. Accepting an offer
 * stops the listening before the URL is delivered.
 */
#include "host/facilities/sign_in/sign_in_endpoint.hpp"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "host/base/c_callback.hpp"
#include "host/base/stderr_writer.hpp"
#include "host/facilities/sign_in/sign_in_handoff_rules.hpp"
#include "host/facilities/sign_in/sign_in_socket_dir.hpp"

namespace veloran {
namespace {

// Covers the whole exchange, reads and reply together: the timer is armed once per offer and not
// renewed by progress.
constexpr guint kOfferTimeoutMs = 2000;
constexpr int kBacklog = 4;

// A source that is gone from its context once dropped.
struct SourceDeleter {
  void operator()(GSource* source) const {
    // Destroying a source that has already fired and been removed is harmless; the unref then
    // drops the reference held here.
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourcePtr = std::unique_ptr<GSource, SourceDeleter>;

Error socket_error(const std::string& what, int error) { return make_error(what + ": " + std::strerror(error)); }

// Whether a process listens on the socket `name`: connecting is refused for
// a socket whose listener has ended.
bool someone_listens(int dir, const std::string& name) {
  const auto address = endpoint_address(dir, name);
  UniqueFd probe(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!address || !probe) return true;  // cannot tell: leave it be
  if (connect(probe.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) return true;
  // Only these two errors show that nobody is there. Any other, such as EAGAIN from a full
  // backlog, counts as a listener, so a busy window does not lose its socket.
  return errno != ECONNREFUSED && errno != ENOENT;
}

// Makes room for the socket: a socket nobody listens on, or anything that is
// not a socket (a planted link is removed, never followed), goes.
Result<void> clear_stale(int dir, const std::string& name) {
  struct stat info {};
  // A failed look is not an error here: if the name is still taken, the second bind reports it.
  if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  if (S_ISSOCK(info.st_mode) && someone_listens(dir, name)) {
    return make_error("another window waits for this sign-in");
  }
  // ENOENT means that someone else removed the entry in the meantime, which frees the name just as
  // well. A directory cannot be unlinked this way and is reported.
  if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return socket_error("cannot remove an old socket", errno);
  return {};
}

Result<UniqueFd> bind_endpoint(int dir, const std::string& name) {
  const auto address = endpoint_address(dir, name);
  if (!address) return make_error("no address for the socket");
  // At most two rounds: EADDRINUSE on attempt 0 clears the name and tries again with a fresh
  // socket, while on attempt 1 it is returned as an error.
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd) return socket_error("cannot make a socket", errno);
    if (bind(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) == 0) {
      if (listen(fd.get(), kBacklog) != 0) return socket_error("cannot listen", errno);
      return fd;
    }
    if (errno != EADDRINUSE || attempt > 0) return socket_error("cannot bind the socket", errno);
    if (auto cleared = clear_stale(dir, name); !cleared) return cleared.error();
  }
}

}  // namespace

// One connection: what it sent so far, and its time limit. It owns itself
// from the first read to its last callback; the endpoint only forgets it.
struct SignInEndpoint::Offer {
  Offer(SignInEndpoint* endpoint, GSocketConnection* connection) : endpoint(endpoint), connection(connection) {}

  SignInEndpoint* endpoint;  // null once the endpoint has gone
  GObjectPtr<GSocketConnection> connection;
  GObjectPtr<GCancellable> cancellable = GObjectPtr<GCancellable>::adopt(g_cancellable_new());
  // Goes with the offer, so on_offer_timeout cannot run on a deleted one.
  SourcePtr timeout;
  std::string received;
  // Part of the offer because the asynchronous read fills it after read_more has returned.
  std::array<char, 1024> chunk{};
  std::string_view reply;
};

Result<std::unique_ptr<SignInEndpoint>> SignInEndpoint::open(const std::string& runtime_dir,
                                                             const std::string& identifier, std::string state,
                                                             Deliver deliver) {
  auto dir = open_handoff_dir(runtime_dir, identifier, true);
  if (!dir) return dir.error();
  std::string name = handoff_key(state);
  auto fd = bind_endpoint(dir->get(), name);
  if (!fd) return fd.error();
  // The device and inode identify this very socket, so that stop_listening can later tell it from
  // another one under the same name.
  struct stat info {};
  if (fstatat(dir->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return socket_error("cannot inspect the socket", errno);
  }
  GErrorPtr error;
  // Takes over the descriptor only on success; on failure `fd` still owns it and closes it.
  GObjectPtr<GSocket> socket = GObjectPtr<GSocket>::adopt(g_socket_new_from_fd(fd->get(), out_ptr(error)));
  if (!socket) {
    unlinkat(dir->get(), name.c_str(), 0);
    return make_error(std::string("cannot serve the socket: ") + error->message);
  }
  fd->release();  // the GSocket owns it now
  std::unique_ptr<SignInEndpoint> endpoint(new SignInEndpoint(std::move(*dir), std::move(name),
                                                              {info.st_dev, info.st_ino}, std::move(state),
                                                              std::move(deliver)));
  if (auto served = endpoint->serve(socket.get()); !served) return served.error();
  return endpoint;
}

SignInEndpoint::SignInEndpoint(UniqueFd dir, std::string name, SocketIdentity socket, std::string state,
                               Deliver deliver)
    : dir_(std::move(dir)),
      name_(std::move(name)),
      socket_(socket),
      state_(std::move(state)),
      deliver_(std::move(deliver)) {}

SignInEndpoint::~SignInEndpoint() {
  stop_listening();
  // Their callbacks still come, see the cancellation and end them.
  for (Offer* offer : offers_) {
    // Cleared before the cancel, so that finish() does not touch `offers_`, which is being
    // iterated here and is about to go.
    offer->endpoint = nullptr;
    g_cancellable_cancel(offer->cancellable.get());
  }
}

Result<void> SignInEndpoint::serve(GSocket* socket) {
  service_ = GObjectPtr<GSocketService>::adopt(g_socket_service_new());
  GErrorPtr error;
  if (!g_socket_listener_add_socket(G_SOCKET_LISTENER(service_.get()), socket, nullptr, out_ptr(error))) {
    stop_listening();
    return make_error(std::string("cannot serve the socket: ") + error->message);
  }
  // The service gets a bare `this`, so stop_listening has to disconnect the handler before the
  // endpoint goes.
  g_signal_connect(service_.get(), "incoming", G_CALLBACK(on_incoming), this);
  g_socket_service_start(service_.get());
  return {};
}

// May run more than once: take() calls it and the destructor calls it again, when the null
// `service_` and the empty `dir_` make it do nothing. Offers already open are left running.
void SignInEndpoint::stop_listening() {
  if (service_) {
    g_signal_handlers_disconnect_by_data(service_.get(), this);
    g_socket_service_stop(service_.get());
    g_socket_listener_close(G_SOCKET_LISTENER(service_.get()));
    service_.reset();
  }
  // Only the socket this endpoint made: another instance may have replaced it.
  struct stat info {};
  if (dir_ && fstatat(dir_.get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_dev == socket_.device &&
      info.st_ino == socket_.inode) {
    unlinkat(dir_.get(), name_.c_str(), 0);
  }
  dir_.reset();
}

gboolean SignInEndpoint::on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self) {
  run_in_c_callback("sign-in handoff", [&] { static_cast<SignInEndpoint*>(self)->start_offer(connection); });
  return TRUE;
}

void SignInEndpoint::start_offer(GSocketConnection* connection) {
  const int fd = g_socket_get_fd(g_socket_connection_get_socket(connection));
  // Checked before an Offer exists, so nothing sent by another user is ever read.
  if (!same_user(peer_uid(fd), getuid())) {
    write_stderr_line("[cockpit] refused a sign-in callback offered by another user");
    return;  // the connection closes as the service lets go of it
  }
  auto* offer = new Offer(this, connection);
  // Registered before the first read, so that the destructor can find and cancel the offer at any
  // point until finish() erases it.
  offers_.insert(offer);
  offer->timeout.reset(g_timeout_source_new(kOfferTimeoutMs));
  g_source_set_callback(offer->timeout.get(), on_offer_timeout, offer, nullptr);
  g_source_attach(offer->timeout.get(), g_main_context_get_thread_default());
  read_more(offer);
}

void SignInEndpoint::read_more(Offer* offer) {
  // Never more than one byte past the longest offer.
  const size_t room = kMaxOfferBytes + 1 - offer->received.size();
  g_input_stream_read_async(g_io_stream_get_input_stream(G_IO_STREAM(offer->connection.get())), offer->chunk.data(),
                            std::min(room, offer->chunk.size()), G_PRIORITY_DEFAULT, offer->cancellable.get(),
                            on_read, offer);
}

void SignInEndpoint::on_read(GObject* stream, GAsyncResult* result, gpointer data) {
  auto* offer = static_cast<Offer*>(data);
  run_in_c_callback("sign-in handoff", [&] {
    const gssize got = g_input_stream_read_finish(G_INPUT_STREAM(stream), result, nullptr);
    // The second test catches a read that succeeded just as the time limit or the destructor
    // cancelled the offer. Such an offer is closed without a reply.
    if (got < 0 || g_cancellable_is_cancelled(offer->cancellable.get())) return finish(offer);
    offer->received.append(offer->chunk.data(), static_cast<size_t>(got));
    const OfferRead read = read_offer(offer->received);
    // Zero bytes means that the peer has finished sending, so an offer that is still incomplete
    // then is refused rather than read further.
    if (read.kind == OfferRead::Kind::Incomplete && got > 0) return read_more(offer);
    const bool taken = read.kind == OfferRead::Kind::Complete && offer->endpoint && offer->endpoint->take(read.url);
    answer(offer, taken);
  });
}

bool SignInEndpoint::take(const std::string& url) {
  // Of two connections open at once with the same valid URL, the first to complete is taken; the
  // second fails the listening() test and is refused.
  if (!listening() || !offer_matches(url, state_)) return false;
  // One sign-in, one callback: a repeat starts a process of its own.
  stop_listening();
  deliver_(url);
  return true;
}

void SignInEndpoint::answer(Offer* offer, bool taken) {
  // `reply` is kept in the offer because the write goes on reading its bytes until on_answered.
  offer->reply = taken ? kOfferTaken : kOfferRefused;
  g_output_stream_write_all_async(g_io_stream_get_output_stream(G_IO_STREAM(offer->connection.get())),
                                  offer->reply.data(), offer->reply.size(), G_PRIORITY_DEFAULT,
                                  offer->cancellable.get(), on_answered, offer);
}

void SignInEndpoint::on_answered(GObject* stream, GAsyncResult* result, gpointer data) {
  // The outcome is ignored: a URL already delivered stays delivered even if the peer never gets
  // the reply.
  g_output_stream_write_all_finish(G_OUTPUT_STREAM(stream), result, nullptr, nullptr);
  finish(static_cast<Offer*>(data));
}

gboolean SignInEndpoint::on_offer_timeout(gpointer data) {
  // Only cancels. The pending read or write still calls back with this offer, and that callback
  // frees it through finish().
  g_cancellable_cancel(static_cast<Offer*>(data)->cancellable.get());
  return G_SOURCE_REMOVE;
}

void SignInEndpoint::finish(Offer* offer) {
  // Closing a socket connection does not block.
  g_io_stream_close(G_IO_STREAM(offer->connection.get()), nullptr, nullptr);
  // Must come before the delete, or the endpoint's destructor would later cancel a freed offer.
  if (offer->endpoint) offer->endpoint->offers_.erase(offer);
  delete offer;
}

}  // namespace veloran
