// The sign-in handoff over real Unix sockets in a private runtime folder: the
// endpoint serves on this thread's main context while offers come from
// another thread, as they would from another process.
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>

#include "host/base/glib_ptr.hpp"
#include "host/facilities/sign_in/sign_in_endpoint.hpp"
#include "host/facilities/sign_in/sign_in_handoff.hpp"
#include "host/facilities/sign_in/sign_in_handoff_rules.hpp"
#include "host/facilities/sign_in/sign_in_offer.hpp"
#include "host/facilities/sign_in/sign_in_socket_dir.hpp"

namespace veloran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kIdentifier = "dev.veloran.cockpit";
constexpr const char* kState = "state-of-the-waiting-sign-in";
const std::string kCallback = std::string("veloran://callback?code=abc&state=") + kState;

// What a peer gets back for `bytes`, sent over a plain socket: the reply up
// to the endpoint's end of the connection.
std::string exchange_raw(const fs::path& runtime, const std::string& state, const std::string& bytes) {
  auto dir = open_handoff_dir(runtime, kIdentifier, false);
  if (!dir) return "(no folder)";
  const auto address = endpoint_address(dir->get(), handoff_key(state));
  UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The replies in brackets are markers for a failed setup; they differ from the endpoint's own
  // answers, so a comparison shows which step failed.
  if (connect(fd.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)) != 0) return "(no connection)";
  // The endpoint may stop reading early (an oversized offer); what it never read is lost.
  (void)send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
  // Ends only the sending side. The endpoint sees the end of the input, which settles an offer
  // without a line end, while the reply can still come back.
  shutdown(fd.get(), SHUT_WR);
  std::string reply;
  char buffer[64];
  // Reads until the endpoint closes. An error ends the loop just as a close does, and what had
  // arrived by then is returned.
  for (ssize_t got; (got = recv(fd.get(), buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, got);
  return reply;
}

class SignInEndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    GCharPtr dir(g_dir_make_tmp("sign-in-runtime-XXXXXX", nullptr));
    ASSERT_TRUE(dir);
    runtime_ = dir.get();
  }
  void TearDown() override { fs::remove_all(runtime_); }

  fs::path folder() const { return runtime_ / kIdentifier / "sign-in"; }
  // The socket's file name is the key of the state, so each sign-in has a place of its own and a
  // test can look for it by state.
  fs::path socket_of(const std::string& state) const { return folder() / handoff_key(state); }

  // A failed open is recorded as a test failure and gives null. The callback keeps a pointer to
  // the fixture, so the endpoint must not outlive the test.
  std::unique_ptr<SignInEndpoint> open_endpoint(const std::string& state = kState) {
    auto endpoint = SignInEndpoint::open(runtime_, kIdentifier, state, [this](const std::string& url) {
      delivered_.push_back(url);
    });
    EXPECT_TRUE(endpoint) << endpoint.error().message;
    return endpoint ? std::move(*endpoint) : nullptr;
  }

  // Runs `peer` on its own thread and this thread's main context until it is done.
  template <typename Peer>
  auto with_peer(Peer peer) {
    // The peer blocks on its socket, and the endpoint answers only while this thread turns the
    // main context, so the two need separate threads. Running the peer here would leave both
    // waiting for each other.
    std::atomic<bool> done = false;
    // The result needs a default value before the thread fills it, so a peer has to return
    // something other than void.
    decltype(peer()) result{};
    std::thread thread([&] {
      // The result is stored before done is set, and the wakeup comes last. The loop blocks in
      // each iteration, so without the wakeup it could sleep on after the peer has finished. A
      // wakeup that arrives early is not lost: the next iteration then returns without blocking.
      result = peer();
      done = true;
      g_main_context_wakeup(nullptr);
    });
    while (!done) g_main_context_iteration(nullptr, TRUE);
    // After the join nothing else touches the result, nor anything the peer captured by reference.
    thread.join();
    return result;
  }

  OfferOutcome offer(const std::string& url) {
    return with_peer([&] { return offer_sign_in_callback(url, runtime_, kIdentifier, 2s); });
  }
  std::string raw(const std::string& bytes, const std::string& state = kState) {
    return with_peer([&] { return exchange_raw(runtime_, state, bytes); });
  }

  fs::path runtime_;
  std::vector<std::string> delivered_;
};

TEST_F(SignInEndpointTest, AMatchingOfferIsTakenDeliveredOnceAndEndsTheEndpoint) {
  auto endpoint = open_endpoint();
  const auto mode = fs::status(folder()).permissions();
  // Exactly 0700: the mask leaves the nine permission bits, so any access for group or others
  // fails the comparison.
  EXPECT_EQ(mode & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(socket_of(kState)).type(), fs::file_type::socket);

  EXPECT_EQ(offer(kCallback), OfferOutcome::Taken);
  // The delivery must have run by the time with_peer returns, since nothing turns the main context
  // after that.
  EXPECT_EQ(delivered_, std::vector<std::string>{kCallback});
  // One sign-in, one callback: a repeat finds nobody and starts on its own.
  EXPECT_FALSE(endpoint->listening());
  EXPECT_FALSE(fs::exists(socket_of(kState)));
  EXPECT_EQ(offer(kCallback), OfferOutcome::NoEndpoint);
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(SignInEndpointTest, OffersThatDoNotAnswerThisSignInAreRefusedAndTheEndpointWaitsOn) {
  auto endpoint = open_endpoint();
  // Too long with or without a line end, so both forms of an oversized offer can be tried below.
  const std::string oversized(kMaxOfferBytes + 100, 'a');
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"another state", "veloran://callback?code=abc&state=other\n"},
      {"no state", "veloran://callback?code=abc\n"},
      {"another scheme", std::string("https://veloran.dev/callback?code=abc&state=") + kState + "\n"},
      {"oversized", oversized},
      {"oversized line", oversized + "\n"},
      {"two lines", kCallback + "\n" + kCallback + "\n"},
      {"no line end", kCallback},
      {"nothing", ""},
  };
  // These go over a plain socket straight to the waiting endpoint, past any check on the offering
  // side, so the refusal is the endpoint's own. Every case gets an answer and not just a closed
  // connection.
  for (const auto& [what, bytes] : cases) EXPECT_EQ(raw(bytes), kOfferRefused) << what;
  EXPECT_TRUE(delivered_.empty());
  EXPECT_TRUE(endpoint->listening());

  // The same endpoint, after all those refusals, still takes the right offer.
  EXPECT_EQ(raw(kCallback + "\n"), kOfferTaken);
  EXPECT_EQ(delivered_, std::vector<std::string>{kCallback});
}

TEST_F(SignInEndpointTest, AnOfferForAnotherSignInReachesNoEndpoint) {
  auto endpoint = open_endpoint();
  // The first URL has a state whose key names a socket that does not exist. By the rules of
  // callback_state the other two have no state at all, the last one because of its scheme. So the
  // outcome is NoEndpoint and not a refusal.
  const std::vector<std::string> urls = {
      "veloran://callback?code=abc&state=another-sign-in",
      "veloran://callback?code=abc",
      std::string("https://veloran.dev/callback?code=abc&state=") + kState,
  };
  for (const auto& url : urls) EXPECT_EQ(offer(url), OfferOutcome::NoEndpoint) << url;
  EXPECT_TRUE(delivered_.empty());
  EXPECT_TRUE(endpoint->listening());
}

TEST_F(SignInEndpointTest, ASilentPeerHoldsUpNeitherTheMainLoopNorOtherOffers) {
  auto endpoint = open_endpoint();
  auto dir = open_handoff_dir(runtime_, kIdentifier, false);
  ASSERT_TRUE(dir);
  const auto address = endpoint_address(dir->get(), handoff_key(kState));
  UniqueFd silent(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The kernel completes this connection from the listen queue, so it succeeds here although the
  // main context is not turning yet.
  ASSERT_EQ(connect(silent.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)), 0);

  // The silent connection is ahead in the queue; an endpoint that read one peer to its end before
  // the next would not get to this offer in time.
  EXPECT_EQ(offer(kCallback), OfferOutcome::Taken);
  EXPECT_EQ(delivered_, std::vector<std::string>{kCallback});

  // The silent one is let go once its time is up, without an answer.
  std::string reply = "(still open)";
  // This recv blocks, so it runs as a peer: the main context has to keep turning for the endpoint
  // to drop the connection. The value returned only satisfies with_peer.
  with_peer([&] {
    char buffer[16];
    const ssize_t got = recv(silent.get(), buffer, sizeof buffer, 0);
    // Zero bytes mean an orderly close and give the empty string expected below; a broken
    // connection gives "(error)" instead.
    reply = got >= 0 ? std::string(buffer, got) : "(error)";
    return true;
  });
  EXPECT_EQ(reply, "");
}

TEST_F(SignInEndpointTest, WhatAnEndedInstanceLeftIsReplacedAndAPlantedLinkIsNeverFollowed) {
  fs::create_directories(folder());
  // create_directories follows the umask, and a folder open to the group is refused, so both
  // levels are narrowed to the owner first.
  fs::permissions(runtime_ / kIdentifier, fs::perms::owner_all);
  fs::permissions(folder(), fs::perms::owner_all);
  // A socket whose listener has gone.
  {
    auto dir = open_handoff_dir(runtime_, kIdentifier, false);
    ASSERT_TRUE(dir) << dir.error().message;
    const auto address = endpoint_address(dir->get(), handoff_key(kState));
    // Closing a bound socket does not remove its file. When this scope ends the name remains with
    // nobody listening, as after a process that was killed.
    UniqueFd left(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_EQ(bind(left.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof(*address)), 0);
    ASSERT_EQ(listen(left.get(), 1), 0);
  }
  ASSERT_EQ(fs::status(socket_of(kState)).type(), fs::file_type::socket);
  // A dead socket counts as nobody waiting, not as a failure, so the caller can go on by itself.
  EXPECT_EQ(offer(kCallback), OfferOutcome::NoEndpoint);
  auto endpoint = open_endpoint();
  EXPECT_EQ(offer(kCallback), OfferOutcome::Taken);
  EXPECT_EQ(delivered_.size(), 1u);

  // A link to a file elsewhere: the link goes, the file stays as it was.
  const fs::path elsewhere = runtime_ / "elsewhere";
  std::ofstream(elsewhere) << "keep";
  fs::create_symlink(elsewhere, socket_of("linked"));
  // Here something is in the way that is not a socket, and the outcome is Failed, unlike the dead
  // socket above.
  EXPECT_EQ(offer("veloran://callback?code=abc&state=linked"), OfferOutcome::Failed);
  auto linked = open_endpoint("linked");
  // symlink_status looks at the name itself; status would follow a link and could not show that it
  // was replaced.
  EXPECT_EQ(fs::symlink_status(socket_of("linked")).type(), fs::file_type::socket);
  std::ifstream kept(elsewhere);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep");
}

TEST_F(SignInEndpointTest, AnEndpointInUseIsNotTakenOver) {
  auto first = open_endpoint();
  // The socket file exists here as it did for the ended instance, but this one has a live
  // listener, and that decides between replacing and giving way.
  auto second = SignInEndpoint::open(runtime_, kIdentifier, kState, [](const std::string&) {});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().message, "another window waits for this sign-in");
  EXPECT_EQ(offer(kCallback), OfferOutcome::Taken);
  // The second callback drops what it gets, so this one delivery came through the first endpoint.
  EXPECT_EQ(delivered_.size(), 1u);
}

TEST_F(SignInEndpointTest, AFolderThatIsALinkOrOpenToOthersIsNotUsed) {
  const fs::path elsewhere = runtime_ / "elsewhere";
  // The link's target has a sign-in folder ready, so following the link would find a place for a
  // socket. The folder staying empty shows that nothing was put there.
  fs::create_directories(elsewhere / "sign-in");
  fs::create_directory_symlink(elsewhere, runtime_ / kIdentifier);
  EXPECT_FALSE(SignInEndpoint::open(runtime_, kIdentifier, kState, [](const std::string&) {}));
  EXPECT_TRUE(fs::is_empty(elsewhere / "sign-in"));
  EXPECT_EQ(offer(kCallback), OfferOutcome::NoEndpoint);

  // Removes the link and leaves its target alone.
  fs::remove(runtime_ / kIdentifier);
  fs::create_directories(folder());
  fs::permissions(runtime_ / kIdentifier, fs::perms::owner_all);
  // Mode 0750 on the inner folder only. The outer one is in order, so the refusal comes from this
  // level.
  fs::permissions(folder(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  EXPECT_FALSE(SignInEndpoint::open(runtime_, kIdentifier, kState, [](const std::string&) {}));
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(SignInEndpointTest, NoRuntimeFolderMeansNoOffer) {
  auto endpoint = open_endpoint();
  // The callback matches the waiting endpoint; only the empty runtime folder keeps the offer from
  // reaching it.
  EXPECT_EQ(with_peer([&] { return offer_sign_in_callback(kCallback, "", kIdentifier, 2s); }),
            OfferOutcome::NoEndpoint);
  EXPECT_TRUE(delivered_.empty());
}

TEST(SignInPeer, TheUserAtTheOtherEndIsThisOne) {
  int pair[2];
  // Both ends are made by this process, so the user at the far end is known to be its own.
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  UniqueFd a(pair[0]), b(pair[1]);
  EXPECT_EQ(peer_uid(a.get()), getuid());
  // A descriptor without a peer must give no user at all, not a number that might match one.
  UniqueFd not_a_socket(open("/dev/null", O_RDONLY | O_CLOEXEC));
  EXPECT_EQ(peer_uid(not_a_socket.get()), std::nullopt);
}

// The page's pending sign-in record, as it writes it.
class SignInHandoffTest : public SignInEndpointTest {
 protected:
  // record("older") gives {"verifier":"the-verifier","state":"older"}. The state goes in
  // unescaped, so it must not contain quotes or backslashes.
  static std::string record(const std::string& state) {
    return R"({"verifier":"the-verifier","state":")" + state + R"("})";
  }
};

TEST_F(SignInHandoffTest, TheEndpointLivesWhileThePendingRecordDoes) {
  SignInHandoff handoff(runtime_, kIdentifier, [this](const std::string& url) { delivered_.push_back(url); });
  // A usable record under another name: the name alone rules it out. The next write has the right
  // name but a text that is no record.
  handoff.record_written("veloran.auth.v2", record(kState));
  EXPECT_FALSE(handoff.listening());
  handoff.record_written("veloran.pkce", "not a record");
  EXPECT_FALSE(handoff.listening());

  handoff.record_written("veloran.pkce", record("older"));
  EXPECT_TRUE(fs::exists(socket_of("older")));
  // A new sign-in replaces it.
  handoff.record_written("veloran.pkce", record(kState));
  EXPECT_FALSE(fs::exists(socket_of("older")));
  EXPECT_EQ(fs::status(socket_of(kState)).type(), fs::file_type::socket);
  // Removing an unrelated record must not end the wait.
  handoff.record_removed("veloran.auth.v2");
  EXPECT_TRUE(handoff.listening());

  handoff.record_removed("veloran.pkce");
  EXPECT_FALSE(handoff.listening());
  EXPECT_FALSE(fs::exists(socket_of(kState)));
  EXPECT_EQ(offer(kCallback), OfferOutcome::NoEndpoint);

  // The same state can be waited for again after its record was removed, and the socket is made
  // anew.
  handoff.record_written("veloran.pkce", record(kState));
  EXPECT_EQ(offer(kCallback), OfferOutcome::Taken);
  EXPECT_EQ(delivered_, std::vector<std::string>{kCallback});

  // At exit.
  handoff.record_written("veloran.pkce", record("last"));
  handoff.stop();
  // Empty means that the last socket is gone and that none of the earlier sign-ins left one
  // behind.
  EXPECT_TRUE(fs::is_empty(folder()));
}

TEST_F(SignInHandoffTest, WithoutARuntimeFolderNothingListens) {
  SignInHandoff handoff("", kIdentifier, [](const std::string&) {});
  handoff.record_written("veloran.pkce", record(kState));
  EXPECT_FALSE(handoff.listening());
}

TEST_F(SignInHandoffTest, AStartWithTheCallbackHandsItOverOnlyToTheWaitingWindow) {
  // hand_off_start_url gets no runtime folder as an argument, so the environment has to lead it to
  // this test's. The variable is set before the first peer thread starts and removed after the
  // last has joined, since changing the environment must not overlap with another thread reading
  // it.
  g_setenv("XDG_RUNTIME_DIR", runtime_.c_str(), TRUE);
  SignInHandoff handoff(runtime_, kIdentifier, [this](const std::string& url) { delivered_.push_back(url); });
  handoff.record_written("veloran.pkce", record(kState));
  // The matching start comes last because a taken offer ends the endpoint. The callback followed
  // by another argument is not handed over, although the URL is right.
  const std::vector<std::pair<std::vector<std::string>, bool>> cases = {
      {{}, false},
      {{"veloran://callback?code=abc&state=other"}, false},
      {{kCallback, "--verbose"}, false},
      {{kCallback}, true},
  };
  for (const auto& [args, taken] : cases) {
    EXPECT_EQ(with_peer([&] { return hand_off_start_url(args, kIdentifier); }), taken)
        << (args.empty() ? "(none)" : args.front());
  }
  EXPECT_EQ(delivered_, std::vector<std::string>{kCallback});
  g_unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
}  // namespace veloran
