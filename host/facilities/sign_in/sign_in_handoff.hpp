#pragma once
// The sign-in handoff as the cockpit uses it. While the page has a pending
// sign-in (it writes the record through the secrets facility) the host
// listens for that sign-in's callback and hands it to the page as a new URL;
// a process started with a callback first offers it to such a window and
// ends when the window takes it. Without a window waiting, the process
// completes the sign-in itself.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/facilities/sign_in/sign_in_endpoint.hpp"

namespace veloran {

class SignInHandoff {
 public:
  // `runtime_dir` empty: never listens.
  SignInHandoff(std::string runtime_dir, std::string identifier, SignInEndpoint::Deliver deliver);

  // The page wrote or removed one of its records; only the pending sign-in's matter.
  void record_written(std::string_view name, std::string_view text);
  void record_removed(std::string_view name);
  // At exit.
  void stop() { endpoint_.reset(); }

  bool listening() const { return endpoint_ && endpoint_->listening(); }

 private:
  std::string runtime_dir_;
  std::string identifier_;
  SignInEndpoint::Deliver deliver_;
  std::unique_ptr<SignInEndpoint> endpoint_;
};

// $XDG_RUNTIME_DIR, or empty.
std::string handoff_runtime_dir();

// In a process started with a sign-in callback as its only argument: true
// when a running instance waiting for that sign-in took it, and this process
// should end.
bool hand_off_start_url(const std::vector<std::string>& args, const std::string& identifier);

}  // namespace veloran
