#pragma once
// The waiting window's side of a sign-in handoff: a Unix socket named after
// one sign-in, served on the main context with GIO's asynchronous calls, so a
// slow or silent peer never holds up the main loop (each offer has two
// seconds). An offer of the right user whose URL answers this sign-in is
// delivered and taken; after that the endpoint takes no other. Everything
// else is refused.

#include <gio/gio.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "host/base/glib_ptr.hpp"
#include "host/base/result.hpp"
#include "host/base/unique_fd.hpp"

namespace veloran {

class SignInEndpoint {
 public:
  // Called on the main context with the URL of a taken offer.
  using Deliver = std::function<void(const std::string& url)>;

  // Listens for the callback of the sign-in with `state`, replacing a socket
  // left by an instance that ended; an error when another instance listens
  // there or the folder is unusable.
  static Result<std::unique_ptr<SignInEndpoint>> open(const std::string& runtime_dir, const std::string& identifier,
                                                      std::string state, Deliver deliver);

  // Stops listening and removes the socket (unless another has replaced it).
  ~SignInEndpoint();
  SignInEndpoint(const SignInEndpoint&) = delete;
  SignInEndpoint& operator=(const SignInEndpoint&) = delete;

  // Until an offer has been taken.
  bool listening() const { return static_cast<bool>(service_); }

 private:
  struct Offer;
  struct SocketIdentity {
    dev_t device;
    ino_t inode;
  };

  SignInEndpoint(UniqueFd dir, std::string name, SocketIdentity socket, std::string state, Deliver deliver);
  Result<void> serve(GSocket* socket);
  void stop_listening();

  static gboolean on_incoming(GSocketService*, GSocketConnection* connection, GObject*, gpointer self);
  void start_offer(GSocketConnection* connection);
  static void read_more(Offer* offer);
  static void on_read(GObject* stream, GAsyncResult* result, gpointer data);
  static void answer(Offer* offer, bool taken);
  static void on_answered(GObject* stream, GAsyncResult* result, gpointer data);
  static gboolean on_offer_timeout(gpointer data);
  static void finish(Offer* offer);
  // The verdict on a complete offer; a taken URL is delivered here.
  bool take(const std::string& url);

  UniqueFd dir_;
  std::string name_;
  SocketIdentity socket_;
  std::string state_;
  Deliver deliver_;
  GObjectPtr<GSocketService> service_;
  std::unordered_set<Offer*> offers_;
};

}  // namespace veloran
