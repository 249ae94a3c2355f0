#pragma once
// The callback process's side of a sign-in handoff: offers its start URL to
// the running instance that waits for exactly that sign-in. Blocking, with a
// time limit; called before the process has a main loop or a window.

#include <chrono>
#include <string>

namespace veloran {

enum class OfferOutcome {
  Taken,       // the waiting instance has the URL; this process has nothing to do
  NoEndpoint,  // nobody waits for this sign-in (or the URL names none)
  Refused,     // the endpoint answered no
  Failed,      // another user's endpoint, no answer in time, a malformed answer
};

// Offers `url` to the endpoint of its sign-in under `runtime_dir`; only
// Taken means the URL went anywhere.
OfferOutcome offer_sign_in_callback(const std::string& url, const std::string& runtime_dir,
                                    const std::string& identifier, std::chrono::milliseconds timeout);

}  // namespace veloran
