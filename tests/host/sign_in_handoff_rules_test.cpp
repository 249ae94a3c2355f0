/*
 * Checks the decisions of the sign-in handoff as plain functions on strings and numbers, without
 * sockets, folders or a main loop. Together they cover an offer's way: its bytes are read as one
 * line, the state is taken from the URL, and that state is compared with the pending one. The
 * tables pair inputs with exact results, so a change to a rule shows up as a single named case.
 */
#include "host/facilities/sign_in/sign_in_handoff_rules.hpp"

#include <gtest/gtest.h>

namespace veloran {
namespace {

TEST(SignInHandoffRules, TheStateOfACallbackIsItsFirstStateParameterDecodedAsThePageDoes) {
  // In a%2Fb+c the escape becomes a slash and the plus a space, giving "a/b c". An empty state or
  // a broken escape such as %zz counts as no state. The scheme is compared as a whole and without
  // regard to case. The last case gives its length, 28, to keep the zero byte inside the string.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"veloran://callback?code=abc&state=xyz", "xyz"},
      {"VELORAN://callback?state=xyz&code=abc", "xyz"},
      {"veloran://callback?error=access_denied&state=xyz", "xyz"},
      {"veloran://callback?code=abc&state=a%2Fb+c", "a/b c"},
      {"veloran://callback?state=first&state=second", "first"},
      {"veloran://callback?code=abc&state=", std::nullopt},
      {"veloran://callback?code=abc", std::nullopt},
      {"veloran://callback", std::nullopt},
      {"veloran://callback?code=abc&state=%zz", std::nullopt},
      {"veloran://callback?code=abc&xstate=xyz", std::nullopt},
      {"https://veloran.dev/callback?code=abc&state=xyz", std::nullopt},
      {"veloranx://callback?state=xyz", std::nullopt},
      {"state=xyz", std::nullopt},
      {std::string("veloran://callback?state=x\0y", 28), std::nullopt},
  };
  for (const auto& [url, expected] : cases) EXPECT_EQ(callback_state(url), expected) << url;
}

TEST(SignInHandoffRules, OnlyARecordThePageWouldUseHasAState) {
  // Both the verifier and the state must be non-empty strings; further members are ignored. Text
  // that is not a JSON object gives no state instead of an error.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {R"({"verifier":"v","state":"s"})", "s"},
      {R"({"state":"s","verifier":"v","extra":1})", "s"},
      {R"({"verifier":"v"})", std::nullopt},
      {R"({"verifier":"","state":"s"})", std::nullopt},
      {R"({"verifier":"v","state":""})", std::nullopt},
      {R"({"verifier":"v","state":7})", std::nullopt},
      {R"(["v","s"])", std::nullopt},
      {R"("s")", std::nullopt},
      {"{", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(pending_sign_in_state(text), expected) << text;
}

TEST(SignInHandoffRules, TheKeyIsTheHexSha256OfTheState) {
  // The key is 64 hex digits whatever the state contains, so a state with a slash in it still
  // makes a single file name.
  EXPECT_EQ(handoff_key("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(handoff_key(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_NE(handoff_key("state-a"), handoff_key("state-b"));
}

TEST(SignInHandoffRules, AnOfferMatchesOnlyAVeloranUrlWithThePendingState) {
  // States are compared whole, so s1x does not pass for s1. An empty state does not match even an
  // empty pending one.
  const std::vector<std::tuple<std::string, std::string, bool>> cases = {
      {"veloran://callback?code=abc&state=s1", "s1", true},
      {"veloran://callback?error=access_denied&state=s1", "s1", true},
      {"veloran://callback?code=abc&state=s2", "s1", false},
      {"veloran://callback?code=abc&state=s1x", "s1", false},
      {"veloran://callback?code=abc", "s1", false},
      {"veloran://callback?code=abc&state=", "", false},
      {"https://veloran.dev/callback?code=abc&state=s1", "s1", false},
      {"mailto:pilot@veloran.dev?state=s1", "s1", false},
  };
  for (const auto& [url, pending, expected] : cases) EXPECT_EQ(offer_matches(url, pending), expected) << url;
}

TEST(SignInHandoffRules, OnlyAPeerOfTheSameUserTakesPart) {
  // User 0 gets no exception in either direction; it matches only itself.
  const std::vector<std::tuple<std::optional<uid_t>, uid_t, bool>> cases = {
      {1000, 1000, true},
      {0, 0, true},
      {1001, 1000, false},
      {0, 1000, false},  // not even the administrator
      {1000, 0, false},
      {std::nullopt, 1000, false},  // a peer whose user is unknown
  };
  for (const auto& [peer, own, expected] : cases) {
    EXPECT_EQ(same_user(peer, own), expected) << (peer ? std::to_string(*peer) : "unknown") << " vs " << own;
  }
}

TEST(SignInHandoffRules, AnOfferIsOneBoundedLine) {
  using Kind = OfferRead::Kind;
  // One byte is left for the line end, so this URL with its newline fills the limit exactly. With
  // an "a" in place of the newline the limit is used up and no later byte could complete the line,
  // hence Malformed and not Incomplete.
  const std::string longest(kMaxOfferBytes - 1, 'a');
  const std::vector<std::tuple<std::string, Kind, std::string>> cases = {
      {"veloran://callback?state=s\n", Kind::Complete, "veloran://callback?state=s"},
      {"veloran://callback?sta", Kind::Incomplete, ""},
      {"", Kind::Incomplete, ""},
      {longest + "\n", Kind::Complete, longest},
      {longest + "a", Kind::Malformed, ""},
      {longest + "a\n", Kind::Malformed, ""},
      {"\n", Kind::Malformed, ""},
      {"veloran://a\nveloran://b\n", Kind::Malformed, ""},
      {"veloran://a\r\n", Kind::Malformed, ""},
      {std::string("veloran://a\0b\n", 14), Kind::Malformed, ""},
  };
  for (const auto& [bytes, kind, url] : cases) {
    const OfferRead read = read_offer(bytes);
    // Only the first 40 characters are shown, so that a failing case of full length does not flood
    // the output.
    EXPECT_EQ(read.kind, kind) << bytes.substr(0, 40);
    EXPECT_EQ(read.url, url) << bytes.substr(0, 40);
  }
}

}  // namespace
}  // namespace veloran
