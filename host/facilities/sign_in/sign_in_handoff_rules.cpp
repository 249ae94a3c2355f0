/*
 * Decides from text alone whether a callback URL answers a pending sign-in. One state comes from
 * the URL and one from the page's record; hashing equal states gives equal socket names, which is
 * how a URL leads to its endpoint. Bytes received as an offer are first framed into one URL, whose
 * state can then be compared with the pending one. Nothing here keeps state between calls.
 */
#include "host/facilities/sign_in/sign_in_handoff_rules.hpp"

#include <glib.h>

#include <nlohmann/json.hpp>

#include "host/base/glib_ptr.hpp"

namespace veloran {

std::optional<std::string> callback_state(std::string_view url) {
  const std::string text(url);
  // g_uri_parse takes a C string and would stop at a NUL, judging only the part before it.
  if (text.find('\0') != std::string::npos) return std::nullopt;
  // The query stays percent-encoded here so that the iterator splits at "&" before decoding:
  // "state=a%26b" yields "a&b", not "a".
  GUriPtr uri(g_uri_parse(text.c_str(), G_URI_FLAGS_ENCODED, nullptr));
  if (!uri) return std::nullopt;
  const std::string scheme(kSignInCallbackScheme);
  if (g_ascii_strcasecmp(g_uri_get_scheme(uri.get()), scheme.c_str()) != 0) return std::nullopt;
  const char* query = g_uri_get_query(uri.get());
  if (!query) return std::nullopt;
  // The page reads the first `state`, with "+" as a space.
  GUriParamsIter params;
  g_uri_params_iter_init(&params, query, -1, "&", G_URI_PARAMS_WWW_FORM);
  for (;;) {
    char* name = nullptr;
    char* value = nullptr;
    // False at the end and at a malformed escape.
    if (!g_uri_params_iter_next(&params, &name, &value, nullptr)) return std::nullopt;
    // The iterator hands over both strings, so they are owned before any continue or return.
    GCharPtr owned_name(name);
    GCharPtr owned_value(value);
    if (std::string_view(name) != "state") continue;
    // An empty first state ends the search: "state=&state=x" gives none, not "x".
    if (!value || *value == '\0') return std::nullopt;
    return std::string(value);
  }
}

std::optional<std::string> pending_sign_in_state(std::string_view record_text) {
  // With exceptions off, malformed JSON gives a discarded value, which is_object rejects.
  const auto record = nlohmann::json::parse(record_text, nullptr, false);
  if (!record.is_object()) return std::nullopt;
  const auto verifier = record.find("verifier");
  const auto state = record.find("state");
  if (verifier == record.end() || !verifier->is_string() || verifier->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  if (state == record.end() || !state->is_string() || state->get_ref<const std::string&>().empty()) {
    return std::nullopt;
  }
  return state->get<std::string>();
}

std::string handoff_key(std::string_view state) {
  GCharPtr hex(g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(state.data()),
                                           state.size()));
  return hex.get();
}

bool offer_matches(std::string_view url, std::string_view pending_state) {
  const auto state = callback_state(url);
  return state && !pending_state.empty() && *state == pending_state;
}

bool same_user(std::optional<uid_t> peer, uid_t own) { return peer && *peer == own; }

OfferRead read_offer(std::string_view bytes) {
  const size_t end = bytes.find('\n');
  if (end == std::string_view::npos) {
    // Without a line feed, 4095 bytes can still be completed by one more, while 4096 already fill
    // the limit.
    return {bytes.size() < kMaxOfferBytes ? OfferRead::Kind::Incomplete : OfferRead::Kind::Malformed, {}};
  }
  const std::string_view url = bytes.substr(0, end);
  // One line, nothing after it, no bytes that end or split a line elsewhere.
  if (end + 1 != bytes.size() || bytes.size() > kMaxOfferBytes || url.empty() ||
      url.find_first_of(std::string_view("\0\r", 2)) != std::string_view::npos) {
    return {OfferRead::Kind::Malformed, {}};
  }
  return {OfferRead::Kind::Complete, std::string(url)};
}

}  // namespace veloran
