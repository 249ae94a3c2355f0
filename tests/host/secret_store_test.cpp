// The secret store against a real gnome-keyring on a private session bus
// that the tests start themselves, plus a second process (the probe) where
// a test needs one: libsecret keeps one service connection per process.

#include "host/facilities/secret_store.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <utility>

#include "host/base/glib_ptr.hpp"
#include "tests/host/secret_store_keyring.hpp"

namespace veloran {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ReadResult = Result<std::optional<std::string>>;

constexpr const char* kApplication = "dev.veloran.cockpit";
// The path of the probe program, supplied as a macro that must expand to a string constant.
constexpr const char* kProbe = SECRET_STORE_PROBE;

// Runs this thread's main context until `answered` says so, or gives up
// after 20 s (twice the store's default time limit).
bool run_until(const std::function<bool()>& answered) {
  bool expired = false;
  auto expire = [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  };
  // The timer also wakes the loop below, whose iterations block until some source is ready.
  // Without it a missing answer would hang the test for good.
  GSource* limit = g_timeout_source_new_seconds(20);
  g_source_set_callback(limit, expire, &expired, nullptr);
  g_source_attach(limit, nullptr);
  while (!answered() && !expired) g_main_context_iteration(nullptr, TRUE);
  // The source holds a pointer to `expired` on this stack frame, so it has to be off the context
  // before the function returns. The unref then drops the reference held since its creation.
  g_source_destroy(limit);
  g_source_unref(limit);
  // Asked once more, so an answer that came in the same iteration as the timeout still counts.
  return answered();
}

template <typename T>
T settle(std::optional<T>& slot) {
  // A missing answer becomes an ordinary error result, so T has to be constructible from an error.
  // The caller's own checks then report it.
  if (!run_until([&slot] { return slot.has_value(); })) return T(make_error("no answer within 20 s"));
  return std::move(*slot);
}

// Runs the context for a while, for answers that must never come.
void run_context_for(std::chrono::milliseconds span) {
  const auto end = Clock::now() + span;
  while (Clock::now() < end) {
    // Does not block, so the end time is checked even when no source is ready; the 1 ms sleep
    // keeps the loop from spinning.
    g_main_context_iteration(nullptr, FALSE);
    g_usleep(1000);
  }
}

ReadResult read_now(SecretStore& store, const std::string& name) {
  std::optional<ReadResult> slot;
  store.read(name, [&slot](ReadResult result) { slot.emplace(std::move(result)); });
  // The store has to answer through the main context, even when it refuses a request at once. A
  // callback run inside the call would already have filled the slot here.
  EXPECT_FALSE(slot.has_value()) << "answered inside the call";
  return settle(slot);
}

Result<void> write_now(SecretStore& store, const std::string& name, const std::string& text) {
  std::optional<Result<void>> slot;
  store.write(name, text, [&slot](Result<void> result) { slot.emplace(std::move(result)); });
  EXPECT_FALSE(slot.has_value()) << "answered inside the call";
  return settle(slot);
}

Result<void> remove_now(SecretStore& store, const std::string& name) {
  std::optional<Result<void>> slot;
  store.remove(name, [&slot](Result<void> result) { slot.emplace(std::move(result)); });
  EXPECT_FALSE(slot.has_value()) << "answered inside the call";
  return settle(slot);
}

// Both overloads give the optional type that a read returns, so expected and actual values compare
// directly. The one that takes a std::string keeps nul bytes inside the text.
std::optional<std::string> text(const char* value) { return std::string(value); }
std::optional<std::string> text(std::string value) { return value; }
constexpr std::nullopt_t kNone = std::nullopt;

// The item the keyring holds for a record name, looked up directly, under
// any schema and any application.
struct ListUnref {
  // Drops the reference on each item as well as the list's own nodes.
  void operator()(GList* list) const { g_list_free_full(list, g_object_unref); }
};
struct HashTableUnref {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using HashTablePtr = std::unique_ptr<GHashTable, HashTableUnref>;

struct ItemSeen {
  std::string label;
  std::string schema;
  std::string application;
};

std::vector<ItemSeen> items_named(const std::string& name) {
  HashTablePtr query(g_hash_table_new(g_str_hash, g_str_equal));
  // The table is made without free functions and only borrows both pointers, so `name` has to
  // outlive the search.
  g_hash_table_insert(query.get(), const_cast<char*>("name"), const_cast<char*>(name.c_str()));
  GErrorPtr error;
  // SECRET_SEARCH_ALL asks for every match instead of the first alone; without it a duplicate item
  // would go unnoticed.
  std::unique_ptr<GList, ListUnref> found(
      secret_password_searchv_sync(nullptr, query.get(), SECRET_SEARCH_ALL, nullptr, out_ptr(error)));
  EXPECT_FALSE(error) << error->message;
  std::vector<ItemSeen> items;
  for (GList* l = found.get(); l; l = l->next) {
    auto* item = SECRET_RETRIEVABLE(l->data);
    GCharPtr label(secret_retrievable_get_label(item));
    HashTablePtr attributes(secret_retrievable_get_attributes(item));
    auto attribute = [&](const char* key) {
      // An attribute the item lacks is recorded as empty text, since a std::string cannot be built
      // from null.
      const auto* value = static_cast<const char*>(g_hash_table_lookup(attributes.get(), key));
      return std::string(value ? value : "");
    };
    // libsecret keeps the schema's name as an attribute of the item, under xdg:schema.
    items.push_back({label.get(), attribute("xdg:schema"), attribute("application")});
  }
  return items;
}

// Shares one keyring and one session connection among its tests through static members. A failed
// start is kept as text, and SetUp then fails each test with that reason before its body could use
// the null keyring. As the records also outlive a test, the tests use different record names.
class SecretStoreOnKeyring : public ::testing::Test {
 protected:
  // One keyring for the whole run: libsecret connects once per process.
  static void SetUpTestSuite() {
    auto started = test::PrivateKeyring::start();
    if (!started) {
      start_error_ = started.error().message;
      return;
    }
    keyring_ = std::move(started.value());
    // Has to come before anything in this process asks for the session bus, because GLib reads the
    // address when it first connects.
    g_setenv("DBUS_SESSION_BUS_ADDRESS", keyring_->bus().address().c_str(), TRUE);
    // The shared session connection would raise SIGTERM in this process
    // when the bus goes away at the end.
    GErrorPtr error;
    // GLib hands out the same session connection for as long as someone holds it. Keeping this
    // reference therefore makes the setting below hold for later users in the process too.
    session_ = GObjectPtr<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, out_ptr(error)));
    if (session_) g_dbus_connection_set_exit_on_close(session_.get(), FALSE);
  }

  static void TearDownTestSuite() {
    // The bus dies first, while the connection is still held with exit-on-close switched off, so
    // its loss does not end the test process.
    keyring_.reset();
    session_.reset();
  }

  void SetUp() override {
    ASSERT_TRUE(keyring_) << start_error_;
    ASSERT_TRUE(session_) << "no connection to the private bus";
  }

  static test::Finished probe(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{kProbe};
    argv.insert(argv.end(), args.begin(), args.end());
    // The probe gets the private bus's environment, not this process's, so it finds the same
    // keyring by its address.
    auto finished = test::run_to_end(argv, keyring_->bus().environment(), input);
    EXPECT_TRUE(finished.ok()) << finished.error().message;
    // A probe that could not be run gives an exit status of -1, which matches none of the expected
    // ones.
    return finished ? std::move(finished.value()) : test::Finished{};
  }

  // Stops the keyring for the life of the guard: it keeps its bus name
  // but answers nothing, like one waiting on an unlock prompt.
  struct Stalled {
    // The destructor resumes the keyring even when a failed assertion leaves the test early;
    // otherwise it would stay stopped for the tests that follow.
    Stalled() { keyring_->daemon().stop(); }
    ~Stalled() { keyring_->daemon().resume(); }
  };

  static inline std::unique_ptr<test::PrivateKeyring> keyring_;
  static inline GObjectPtr<GDBusConnection> session_;
  static inline std::string start_error_;
};

TEST_F(SecretStoreOnKeyring, TextsReadBackExactlyUnderTheirOwnNames) {
  // The nul case passes its length, 6 + 1 + 5 = 12 bytes, because a string built from the bare
  // literal would end after "before". The empty text must come back as a present but empty value,
  // which is not the same as no record.
  const std::vector<std::pair<std::string, std::string>> records = {
      {"veloran.auth.v2", R"({"accessToken":"a.b.c","refreshToken":"r-1","expiresAt":1767225600000})"},
      {"veloran.pkce", R"({"verifier":"dBjftJeZ4CVP","state":"af0ifjsldkj"})"},
      {"lines and unicode", "first line\nsecond line\r\n\tGrüße, 世界 🚀"},
      {"with a nul byte", std::string("before\0after", 12)},
      {"empty", ""},
  };
  SecretStore store(kApplication);
  for (const auto& [name, value] : records) {
    const auto written = write_now(store, name, value);
    ASSERT_TRUE(written) << written.error().message;
  }
  // Reads start only after all the writes, so a record that overwrote another one would show up
  // here.
  for (const auto& [name, value] : records) {
    const auto read = read_now(store, name);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read.value(), text(value)) << name;
  }
}

TEST_F(SecretStoreOnKeyring, WritingAgainReplacesTheTextOfTheOneItem) {
  SecretStore store(kApplication);
  ASSERT_TRUE(write_now(store, "overwritten", "first text"));
  ASSERT_TRUE(write_now(store, "overwritten", "second text"));
  EXPECT_EQ(read_now(store, "overwritten").value(), text("second text"));

  const auto items = items_named("overwritten");
  // Stops the test on any other count, since the lines below index the first item.
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].label, "Veloran: overwritten");
  EXPECT_EQ(items[0].schema, "dev.veloran.cockpit.Record");
  EXPECT_EQ(items[0].application, kApplication);
}

TEST_F(SecretStoreOnKeyring, RemovedAndMissingRecordsReadAsNone) {
  SecretStore store(kApplication);
  // A missing record is a successful read that holds nothing, not an error.
  EXPECT_EQ(read_now(store, "never written").value(), kNone);

  ASSERT_TRUE(write_now(store, "removed", "gone soon"));
  EXPECT_TRUE(remove_now(store, "removed"));
  EXPECT_EQ(read_now(store, "removed").value(), kNone);
  // Looks in the keyring itself, so an item that was merely hidden from the store's own reads
  // would be found.
  EXPECT_TRUE(items_named("removed").empty());
  // Removing what is not there is done as well.
  EXPECT_TRUE(remove_now(store, "removed"));
  EXPECT_TRUE(remove_now(store, "never written"));
}

TEST_F(SecretStoreOnKeyring, NamesAndApplicationsKeepTheirRecordsApart) {
  SecretStore cockpit(kApplication);
  SecretStore other("dev.veloran.other");
  ASSERT_TRUE(write_now(cockpit, "shared", "cockpit text"));
  ASSERT_TRUE(write_now(cockpit, "neighbour", "neighbour text"));
  // Read before the other application writes its own "shared", so a value here could only have
  // come from the first one.
  EXPECT_EQ(read_now(other, "shared").value(), kNone);

  ASSERT_TRUE(write_now(other, "shared", "other text"));
  EXPECT_TRUE(remove_now(cockpit, "neighbour"));
  // Both applications hold a record called "shared" at this point. Removing one must leave the
  // other, which the reads below confirm.
  EXPECT_TRUE(remove_now(other, "shared"));

  EXPECT_EQ(read_now(cockpit, "shared").value(), text("cockpit text"));
  EXPECT_EQ(read_now(other, "shared").value(), kNone);
  EXPECT_EQ(read_now(cockpit, "neighbour").value(), kNone);
}

TEST_F(SecretStoreOnKeyring, AnotherProcessSeesTheSameRecords) {
  SecretStore store(kApplication);
  const std::string here = "written here\nread there: ключ 🔑";
  ASSERT_TRUE(write_now(store, "across processes", here));

  const auto read_there = probe({"read", kApplication, "across processes", "5000"});
  EXPECT_EQ(read_there.exit_status, 0) << read_there.err;
  // The probe prints the text without adding a newline, so the output has to match byte for byte.
  EXPECT_EQ(read_there.out, here);
  EXPECT_EQ(read_there.err, "");

  const std::string there = "written there";
  // The new text goes in through standard input and replaces the record this process wrote.
  const auto written_there = probe({"write", kApplication, "across processes", "5000"}, there);
  EXPECT_EQ(written_there.exit_status, 0) << written_there.err;
  EXPECT_EQ(read_now(store, "across processes").value(), text(there));

  EXPECT_EQ(probe({"remove", kApplication, "across processes", "5000"}).exit_status, 0);
  EXPECT_EQ(read_now(store, "across processes").value(), kNone);
  // Status 3 is the probe's answer for a record that does not exist; a failed read would give 1.
  EXPECT_EQ(probe({"read", kApplication, "across processes", "5000"}).exit_status, 3);
}

TEST_F(SecretStoreOnKeyring, AStalledKeyringFailsAtTheTimeLimitWithoutShowingTheText) {
  // A short limit of its own, so that the test need not sit through the store's default one.
  SecretStore store(kApplication, 300ms);
  const std::string secret = "refresh-token-that-must-not-leak";
  {
    const Stalled stalled;
    const auto started = Clock::now();
    const auto written = write_now(store, "stalled", secret);
    const auto elapsed = Clock::now() - started;
    ASSERT_FALSE(written);
    // Comparing the whole message also shows that the secret is not part of it.
    EXPECT_EQ(written.error().message,
              "the secret store did not answer a request to store the record \xE2\x80\x9Cstalled\xE2\x80\x9D within "
              "300 ms");
    // The lower bound shows that the store really waited out its 300 ms. The upper one is far
    // below the 20 s of run_until, so the error came from the store and not from the helper.
    EXPECT_GE(elapsed, 300ms);
    EXPECT_LT(elapsed, 3s);

    // The same store is used again, so a call that timed out must not spoil the next one.
    const auto read = read_now(store, "stalled");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message,
              "the secret store did not answer a request to read the record \xE2\x80\x9Cstalled\xE2\x80\x9D within "
              "300 ms");
  }
  // Once the keyring answers again, so does the store.
  SecretStore patient(kApplication);
  // Uses the default limit, as the resumed keyring may first have to work through the earlier
  // requests. If the timed-out write is among them it does no harm, since it carries the same
  // text.
  ASSERT_TRUE(write_now(patient, "stalled", secret));
  EXPECT_EQ(read_now(patient, "stalled").value(), text(secret));
}

TEST_F(SecretStoreOnKeyring, DroppingTheStoreCancelsItsCallsSilently) {
  int answers = 0;
  {
    const Stalled stalled;
    // Declared after the guard and so destroyed before it: the calls are cancelled while the
    // keyring is still stopped and cannot have answered.
    SecretStore store(kApplication);
    store.read("dropped", [&answers](ReadResult) { ++answers; });
    store.write("dropped", "never mind", [&answers](Result<void>) { ++answers; });
    store.remove("dropped", [&answers](Result<void>) { ++answers; });
    // Gives the calls time to go out, so that dropping the store cancels requests already under
    // way.
    run_context_for(100ms);
  }
  // The keyring now answers the calls that were in flight; nobody hears.
  run_context_for(500ms);
  EXPECT_EQ(answers, 0);

  SecretStore next(kApplication);
  // Checks only that the read succeeds. Whether the record exists is left open, because the
  // keyring may have carried out the cancelled write.
  EXPECT_TRUE(read_now(next, "dropped"));
}

TEST_F(SecretStoreOnKeyring, AnAnswerMayDropTheStoreThatGaveIt) {
  auto store = std::make_unique<SecretStore>(kApplication);
  // Empty until the first answer, which is what run_until waits for. A second answer would raise
  // it to 2 and fail the final check.
  std::optional<int> answers;
  // Whichever call is answered first drops the store; the other is then
  // cancelled and never answered.
  auto answer_and_drop = [&] {
    answers = answers.value_or(0) + 1;
    // Destroys the store from within its own callback, so the store must not touch itself after
    // calling back.
    store.reset();
  };
  store->write("answered first", "one", [&](Result<void>) { answer_and_drop(); });
  store->read("answered first", [&](ReadResult) { answer_and_drop(); });
  EXPECT_TRUE(run_until([&answers] { return answers.has_value(); }));
  // Leaves time for the other call's answer to arrive, if cancelling it had not worked.
  run_context_for(300ms);
  EXPECT_EQ(answers, 1);
}

// No keyring needed: these names never reach the Secret Service.
TEST(SecretStoreNames, ANameThatIsNotUtf8TextIsRefusedWithAMessageThatIs) {
  SecretStore store(kApplication);
  const auto read = read_now(store, "veloran.\xFF");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().message,
            "the secret store could not read the record \xE2\x80\x9Cveloran.\xEF\xBF\xBD\xE2\x80\x9D: the record name "
            "is not UTF-8 text");

  const std::string secret = "text-of-a-refused-write";
  // Here the name has a nul byte in the middle, 7 + 1 + 4 = 12 bytes with the length given so that
  // it is not cut short. It has to be refused, not stored under the shorter name.
  const auto written = write_now(store, std::string("veloran\0pkce", 12), secret);
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("could not store the record"), std::string::npos);
  EXPECT_EQ(written.error().message.find(secret), std::string::npos);
  EXPECT_TRUE(g_utf8_validate(written.error().message.c_str(), -1, nullptr));
}

// libsecret caches its service connection per process, so these cases run
// in the probe. Neither a missing bus nor a bus without a Secret Service
// may hang, and the failure names the record but never its text.
TEST(SecretStoreWithoutService, FailsWithASentenceThatNamesTheRecordButNotItsText) {
  // A bus with no keyring on it and no service folders, so nothing can be started to answer for
  // the Secret Service.
  auto bare = test::PrivateBus::start();
  ASSERT_TRUE(bare) << bare.error().message;
  const std::vector<std::pair<std::string, std::vector<std::string>>> places = {
      {"no bus", {"PATH=/usr/bin:/bin", "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/bus"}},
      {"a bus without a Secret Service", bare.value()->environment()},
  };
  // Pairs the probe's operation with the verb its error message uses; they differ for write, which
  // is reported as "store".
  const std::vector<std::pair<std::string, std::string>> operations = {
      {"read", "read"}, {"write", "store"}, {"remove", "remove"}};
  const std::string secret = "access-token-that-must-not-leak";
  for (const auto& [place, environment] : places) {
    for (const auto& [operation, verb] : operations) {
      SCOPED_TRACE(place + ", " + operation);
      const auto started = Clock::now();
      auto finished = test::run_to_end({kProbe, operation, kApplication, "veloran.auth.v2", "5000"}, environment,
                                       operation == "write" ? secret : "");
      ASSERT_TRUE(finished) << finished.error().message;
      // Below the 5000 ms limit given to the probe, so the failure must come from the missing
      // service and not from running out of time.
      EXPECT_LT(Clock::now() - started, 3s);
      EXPECT_EQ(finished->exit_status, 1);
      EXPECT_EQ(finished->out, "");
      const std::string expected =
          "the secret store could not " + verb + " the record \xE2\x80\x9Cveloran.auth.v2\xE2\x80\x9D: ";
      // rfind from position 0 gives 0 only if the output starts with the expected text. The reason
      // after the colon is left open, as it differs between the two places.
      EXPECT_EQ(finished->err.rfind(expected, 0), 0u) << finished->err;
      EXPECT_EQ(finished->err.find(secret), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace veloran
