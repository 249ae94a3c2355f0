#pragma once
// What decides a sign-in handoff, without sockets or GTK: which sign-in a
// callback URL answers, the endpoint's name for it, the offer's wire format
// and who may take part.
//
// The window that asked for a sign-in listens while it waits; a process
// started with that sign-in's callback offers the URL to it and ends when it
// is taken. Offer: the URL and a line feed. Reply: "taken\n" or "refused\n".

#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace veloran {

// The scheme of the sign-in's redirect address.
inline constexpr std::string_view kSignInCallbackScheme = "veloran";
// The page's record of the sign-in it waits for (JSON with `verifier` and
// `state`), as it names it in the secret store.
inline constexpr std::string_view kPendingSignInRecord = "veloran.pkce";

inline constexpr std::string_view kOfferTaken = "taken\n";
inline constexpr std::string_view kOfferRefused = "refused\n";
// An offer, line feed included, is never longer than this.
inline constexpr size_t kMaxOfferBytes = 4096;

// The `state` query parameter of a veloran: URL (the first one, decoded as
// the page decodes it); none when absent or empty, or for another scheme.
std::optional<std::string> callback_state(std::string_view url);

// The `state` of the page's pending sign-in record; none when the text is not
// a record the page would use (a JSON object with non-empty `verifier` and
// `state` strings).
std::optional<std::string> pending_sign_in_state(std::string_view record_text);

// The endpoint's file name for the sign-in with `state`: the lowercase hex
// SHA-256 of the state, so the name says nothing about the state itself.
std::string handoff_key(std::string_view state);

// Whether the window waiting for the sign-in with `pending_state` takes `url`.
bool offer_matches(std::string_view url, std::string_view pending_state);

// Only a peer of the same user takes part; a peer whose user is unknown does not.
bool same_user(std::optional<uid_t> peer, uid_t own);

// The offer in the bytes read so far.
struct OfferRead {
  enum class Kind { Incomplete, Complete, Malformed } kind;
  std::string url;  // when complete
};
OfferRead read_offer(std::string_view bytes);

}  // namespace veloran
