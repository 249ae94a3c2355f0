/*
 * Ties the page's pending sign-in record to the life of a listening endpoint, and lets a newly
 * started process pass its callback on. Writing the record opens an endpoint for the state inside
 * it and removing the record closes it, so a handoff object holds at most one. In the callback
 * process the start URL is offered instead, and only a taken offer yields true; every other
 * outcome leaves the sign-in to that process.
 */
#include "host/facilities/sign_in/sign_in_handoff.hpp"

#include <glib.h>

#include <chrono>

#include "host/base/stderr_writer.hpp"
#include "host/facilities/deep_link_url.hpp"
#include "host/facilities/sign_in/sign_in_handoff_rules.hpp"
#include "host/facilities/sign_in/sign_in_offer.hpp"

namespace veloran {
namespace {

// Long enough for a busy window to answer; short enough that a hung one
// barely delays the start of a window of our own.
constexpr std::chrono::seconds kOfferTimeout(2);

}  // namespace

SignInHandoff::SignInHandoff(std::string runtime_dir, std::string identifier, SignInEndpoint::Deliver deliver)
    : runtime_dir_(std::move(runtime_dir)), identifier_(std::move(identifier)), deliver_(std::move(deliver)) {}

void SignInHandoff::record_written(std::string_view name, std::string_view text) {
  if (name != kPendingSignInRecord) return;
  endpoint_.reset();  // a new sign-in replaces the one before
  // The previous endpoint is already gone here, so a record without a usable state leaves nothing
  // listening.
  const auto state = pending_sign_in_state(text);
  if (!state || runtime_dir_.empty()) return;
  // deliver_ is passed as a copy because a later record opens another endpoint with it.
  auto endpoint = SignInEndpoint::open(runtime_dir_, identifier_, *state, deliver_);
  if (!endpoint) {
    write_stderr_line("[cockpit] the sign-in's callback will start a process of its own: " +
                      endpoint.error().message);
    return;
  }
  endpoint_ = std::move(*endpoint);
}

void SignInHandoff::record_removed(std::string_view name) {
  if (name == kPendingSignInRecord) endpoint_.reset();
}

std::string handoff_runtime_dir() {
  const char* dir = g_getenv("XDG_RUNTIME_DIR");
  return dir ? dir : "";
}

bool hand_off_start_url(const std::vector<std::string>& args, const std::string& identifier) {
  const auto url = start_url(args, {std::string(kSignInCallbackScheme)});
  if (!url) return false;
  switch (offer_sign_in_callback(*url, handoff_runtime_dir(), identifier, kOfferTimeout)) {
    case OfferOutcome::Taken:
      write_stderr_line("[cockpit] the sign-in callback went to the window waiting for it");
      return true;
    case OfferOutcome::NoEndpoint:
      // No window waiting is an ordinary start, so nothing is logged.
      return false;
    case OfferOutcome::Refused:
      write_stderr_line("[cockpit] the window waiting for this sign-in refused its callback; completing it here");
      return false;
    case OfferOutcome::Failed:
      write_stderr_line("[cockpit] the window waiting for this sign-in did not answer; completing it here");
      return false;
  }
  return false;
}

}  // namespace veloran
