// The session journal on real files: names, the writer's order, batching
// and durability, a torn last line, a full disk (a tiny tmpfs in this
// test's private mount namespace), retention and permission bits.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/facilities/journal/journal_export.hpp"
#include "host/facilities/journal/journal_names.hpp"
#include "host/facilities/journal/journal_pictures.hpp"
#include "host/facilities/journal/journal_reader.hpp"
#include "host/facilities/journal/journal_records.hpp"
#include "host/facilities/journal/journal_report.hpp"
#include "host/facilities/journal/journal_retention.hpp"
#include "host/facilities/journal/journal_summary.hpp"
#include "host/facilities/journal/journal_writer.hpp"
#include "tests/host/private_mounts.hpp"

namespace veloran {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Set by main() before the tests run; the full-disk test skips itself when it is false.
bool g_private_mounts = false;

// Builds a wall-clock time from milliseconds since the Unix epoch, so expected names and
// timestamps can be written out as constants.
WallClock::time_point at(int64_t millis) { return WallClock::time_point(std::chrono::milliseconds(millis)); }

class Scratch {
 public:
  Scratch() {
    std::string pattern = (fs::temp_directory_path() / "journal-test-XXXXXX").string();
    // mkdtemp() replaces the X's in place, so it needs a writable buffer, and the pointer it
    // returns leads into `pattern`. The path must be copied before that string goes.
    path_ = mkdtemp(pattern.data());
  }
  // Removes links themselves and not what they point to, which matters for the tests that put
  // symlinks in here.
  ~Scratch() { fs::remove_all(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// Reads the journal through the production reader and fails the calling test if it cannot be read.
// `reading` is overwritten only on success, so a reused one keeps its old values after a failure.
std::vector<nlohmann::json> records_in(const fs::path& journal, JournalReading* reading = nullptr) {
  std::vector<nlohmann::json> records;
  auto read = read_journal(journal.string(), [&](const nlohmann::json& record) { records.push_back(record); });
  EXPECT_TRUE(read.ok());
  if (reading && read) *reading = *read;
  return records;
}

mode_t mode_of(const fs::path& path) {
  struct stat info {};
  // lstat() reports on the entry itself, so a link in place of the expected folder or file would
  // not pass with its target's mode.
  EXPECT_EQ(lstat(path.c_str(), &info), 0) << path;
  return info.st_mode & 0777;
}

TEST(JournalNames, TimesAndFolderNames) {
  EXPECT_EQ(rfc3339_millis(at(0)), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(rfc3339_millis(at(1799098200123)), "2027-01-04T21:30:00.123Z");
  struct Case {
    std::string id;
    std::string folder;
  };
  // Each case is one rule. Unsuitable bytes become underscores one by one, so the newline and the
  // two bytes of the accented letter give three. A leading dot is replaced while later dots stay,
  // an empty id becomes "session", and a long one is cut to 64 characters.
  const std::vector<Case> cases = {
      {"sess-1", "20270104T213000.123Z-sess-1"},
      {"../../etc/passwd", "20270104T213000.123Z-_._.._etc_passwd"},
      {".hidden", "20270104T213000.123Z-_hidden"},
      {"", "20270104T213000.123Z-session"},
      {"a/b\\c d\n\xc3\xa9", "20270104T213000.123Z-a_b_c_d___"},
      {std::string(100, 'x'), "20270104T213000.123Z-" + std::string(64, 'x')},
  };
  for (const auto& c : cases) {
    const std::string name = session_folder_name(c.id, at(1799098200123));
    EXPECT_EQ(name, c.folder) << c.id;
    // The name must lead back to the exact millisecond, because retention judges a session's age
    // by its folder name.
    EXPECT_EQ(session_folder_start(name), at(1799098200123)) << name;
  }
  // Near misses, each wrong in one way: no id at all, a dash with no id after it, a letter in the
  // date, month 13, a slash in the id, and no dot before the milliseconds.
  for (const char* other : {"", "notes", "20270104T213000.123Z", "20270104T213000.123Z-", "2027010xT213000.123Z-a",
                            "20271304T213000.123Z-a", "20270104T213000.123Z-a/b", "20270104T213000123Z-a"}) {
    EXPECT_FALSE(session_folder_start(other)) << other;
  }
}

TEST(JournalRecords, ThePagesRecordsOfKnownTypesWithTheHostsTimeAndNoCredential) {
  const auto now = at(1799098200123);
  // The page's own "t" must give way to the host's time, and secret-looking keys must go at every
  // depth and in any letter case. An object that held nothing else stays behind empty, so the list
  // keeps its length.
  auto line = journal_line({{"type", "chat"}, {"t", "yesterday"}, {"text", "hi"},
                            {"meta", {{"accessToken", "a"}, {"Relay_TOKEN", "b"}, {"kept", 1},
                                      {"list", {{{"password", "p"}, {"ok", 1}}, {{"codeVerifier", "v"}}}}}},
                            {"clientSecret", "s"}, {"credentials", {1, 2}}},
                           now);
  ASSERT_TRUE(line.ok()) << line.error().message;
  EXPECT_EQ(nlohmann::json::parse(*line),
            (nlohmann::json{{"type", "chat"}, {"t", "2027-01-04T21:30:00.123Z"}, {"text", "hi"},
                            {"meta", {{"kept", 1}, {"list", {{{"ok", 1}}, nlohmann::json::object()}}}}}));
  // The reader takes one record per line, so a raw newline inside a record would split it in two.
  EXPECT_EQ(line->find('\n'), std::string::npos);
  // Refused in turn: something that is not an object, a "session" record, which the host writes
  // itself through session_line(), an unknown type, a missing type, and a record whose text alone
  // is 1 MiB.
  for (const nlohmann::json& refused :
       {nlohmann::json("text"), nlohmann::json{{"type", "session"}}, nlohmann::json{{"type", "nonsense"}},
        nlohmann::json{{"text", "no type"}}, nlohmann::json{{"type", "chat"}, {"text", std::string(1024 * 1024, 'x')}}}) {
    EXPECT_FALSE(journal_line(refused, now).ok()) << refused.dump().substr(0, 60);
  }
  EXPECT_EQ(nlohmann::json::parse(session_line("s1", "ws://127.0.0.1:7878", "acct-1", "0.1.9", 42, now)),
            (nlohmann::json{{"t", "2027-01-04T21:30:00.123Z"}, {"type", "session"}, {"sessionId", "s1"},
                            {"bridgeUrl", "ws://127.0.0.1:7878"}, {"cockpitVersion", "0.1.9"},
                            {"accountId", "acct-1"}, {"pictureCapBytes", 42}}));
}

TEST(JournalWriter, WaitsUpToASecondUnlessADurableRecordWaits) {
  const auto now = JournalClock::now();
  // No time means nothing is waiting, so there is nothing to write. The limit itself counts as
  // due: 999 ms waits, 1000 ms does not, and a durable record is due with no wait at all.
  EXPECT_FALSE(journal_batch_due(std::nullopt, false, now));
  EXPECT_FALSE(journal_batch_due(now - 999ms, false, now));
  EXPECT_TRUE(journal_batch_due(now - 1000ms, false, now));
  EXPECT_TRUE(journal_batch_due(now, true, now));
}

TEST(JournalWriter, AppendsInOrderInAPrivateFolderAndADurableRecordIsOnDiskWhenItsCallerHears) {
  Scratch scratch;
  // None of these folders exist yet, so opening the writer has to create the whole chain.
  const fs::path root = scratch.path() / "data" / "dev.veloran.cockpit" / "sessions";
  auto writer = JournalWriter::open(root.string(), "20270104T213000.123Z-s1");
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  const fs::path journal = root / "20270104T213000.123Z-s1" / "journal.jsonl";
  // The modes are checked one by one because a private file in an open folder would still let
  // others list the sessions.
  EXPECT_EQ(mode_of(root), 0700u);
  EXPECT_EQ(mode_of(journal.parent_path()), 0700u);
  EXPECT_EQ(mode_of(journal), 0600u);

  for (int i = 0; i < 3; ++i) (*writer)->append(nlohmann::json{{"type", "action"}, {"n", i}}.dump());
  // The callback holds a reference to this promise, so the test must wait for the answer before
  // leaving the scope.
  std::promise<Result<void>> synced;
  (*writer)->append_durable(nlohmann::json{{"type", "decision"}, {"id", "a1"}}.dump(),
                            [&](Result<void> result) { synced.set_value(result); });
  ASSERT_TRUE(synced.get_future().get().ok());
  // Heard: the decision and everything before it are in the file now.
  auto records = records_in(journal);
  // The writer is still open here, so these four got to the file through the durable record and
  // not through closing.
  ASSERT_EQ(records.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(records[i]["n"], i);
  EXPECT_EQ(records[3]["type"], "decision");

  (*writer)->append(nlohmann::json{{"type", "chat"}}.dump());
  // Destroys the writer inside the Result, which closes the journal; the Result itself stays.
  writer->reset();
  // Whatever waited is written when the journal closes.
  EXPECT_EQ(records_in(journal).size(), 5u);
}

TEST(JournalWriter, APlainRecordReachesTheDiskByItselfAndAMadeOneKeepsItsPlace) {
  Scratch scratch;
  auto writer = JournalWriter::open(scratch.path().string(), "20270104T213000.123Z-s2");
  ASSERT_TRUE(writer.ok());
  const fs::path journal = scratch.path() / "20270104T213000.123Z-s2" / "journal.jsonl";
  (*writer)->append(R"({"n":0})");
  // Nothing else happens: the batch delay alone brings it to the disk.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (records_in(journal).empty() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  // The 30 seconds only bound a failing run. A working writer ends the loop soon after the batch
  // delay has passed.
  ASSERT_EQ(records_in(journal).size(), 1u);

  // Written by the callback on another thread and read only after the future is ready, which
  // orders the two accesses.
  std::thread::id made_on;
  std::promise<Result<void>> done;
  (*writer)->append(R"({"n":1})");
  (*writer)->append_durable_made(
      [&] {
        // The record's text is made when its turn comes, off the caller's thread, yet it must
        // still land between records 1 and 3.
        made_on = std::this_thread::get_id();
        return std::string(R"({"n":2})");
      },
      [&](Result<void> result) { done.set_value(result); });
  (*writer)->append(R"({"n":3})");
  ASSERT_TRUE(done.get_future().get().ok());
  EXPECT_NE(made_on, std::this_thread::get_id());
  // Record 3 was appended plainly after the durable one, so only closing guarantees that it is in
  // the file.
  writer->reset();
  const auto records = records_in(journal);
  ASSERT_EQ(records.size(), 4u);
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["n"], i);
}

TEST(JournalWriter, AFolderThatIsALinkOrOpenToOthersIsMadePrivateOrRefused) {
  Scratch scratch;
  const fs::path root = scratch.path() / "sessions";
  fs::create_directories(root);
  // Opens the folder to everyone, so the writer has to tighten an existing folder and not just
  // create new ones privately.
  fs::permissions(root, fs::perms::all);
  ASSERT_TRUE(JournalWriter::open(root.string(), "20270104T213000.123Z-a").ok());
  EXPECT_EQ(mode_of(root), 0700u);

  fs::create_directories(scratch.path() / "elsewhere");
  // The session folder's name already exists as a link. Following it would put the journal
  // wherever the link points, so open() must fail and leave the target empty.
  fs::create_directory_symlink(scratch.path() / "elsewhere", root / "20270104T213000.123Z-b");
  EXPECT_FALSE(JournalWriter::open(root.string(), "20270104T213000.123Z-b").ok());
  EXPECT_TRUE(fs::is_empty(scratch.path() / "elsewhere"));
}

TEST(JournalReader, ATornLastLineIsSkippedAndTheRestKept) {
  Scratch scratch;
  const fs::path journal = scratch.path() / "journal.jsonl";
  std::ofstream(journal) << R"({"type":"session"})" << "\n"
                         << "not json\n"
                         << R"([1,2])" << "\n"
                         << R"({"type":"action","n":1})" << "\n"
                         << R"({"type":"decision","id":"a)";
  JournalReading reading;
  // Of five lines two are kept. "not json" and the array count as unreadable, while the unfinished
  // last line is reported as torn_tail and not counted among them.
  const auto records = records_in(journal, &reading);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[1]["n"], 1);
  EXPECT_TRUE(reading.torn_tail);
  EXPECT_EQ(reading.unreadable, 2u);

  std::ofstream(journal, std::ios::trunc) << R"({"type":"session"})" << "\n";
  // The same `reading` is used again on purpose: its torn_tail was true and must come back false
  // for a file that ends in a newline.
  records_in(journal, &reading);
  EXPECT_FALSE(reading.torn_tail);
  // A missing journal is an error, not an empty session.
  EXPECT_FALSE(read_journal((scratch.path() / "missing").string(), [](const nlohmann::json&) {}).ok());
}

TEST(JournalWriter, AFullDiskStopsTheJournalAndWhatWasWrittenStillReads) {
  // Mounting needs the namespace that main() tried to enter; where that was not possible the test
  // is skipped and not failed.
  if (!g_private_mounts) GTEST_SKIP() << "no private mount namespace here for a tiny tmpfs";
  Scratch scratch;
  const fs::path disk = scratch.path() / "disk";
  auto mounted = test::tmpfs_at(disk.string(), "64k");
  ASSERT_TRUE(mounted.mounted());
  // Declared after the mount and the scratch folder, so the writer closes its file before either
  // of them is torn down.
  auto writer = JournalWriter::open((disk / "sessions").string(), "20270104T213000.123Z-full");
  ASSERT_TRUE(writer.ok()) << writer.error().message;
  const std::string filler(900, 'x');
  std::optional<Result<void>> last;
  // 200 records of more than 900 bytes come to over 180000 bytes, well past the 65536 of the disk,
  // so the loop must meet the error before it ends.
  for (int i = 0; i < 200; ++i) {
    std::promise<Result<void>> heard;
    (*writer)->append_durable(nlohmann::json{{"type", "action"}, {"n", i}, {"text", filler}}.dump(),
                              [&](Result<void> result) { heard.set_value(result); });
    // Waiting for each record ties the failure to the one that caused it and keeps later ones from
    // queueing behind it.
    last = heard.get_future().get();
    if (!last->ok()) break;
  }
  ASSERT_TRUE(last && !last->ok()) << "64 KiB never filled";
  EXPECT_EQ(last->error().message, "No space left on device");
  ASSERT_TRUE((*writer)->failure().has_value());
  // Stopped: later records are refused at once, and nothing more is written.
  std::promise<Result<void>> refused;
  (*writer)->append_durable("{}", [&](Result<void> result) { refused.set_value(result); });
  // A stopped writer still has to call back; otherwise this wait would never end.
  EXPECT_FALSE(refused.get_future().get().ok());

  JournalReading reading;
  const auto records = records_in(disk / "sessions" / "20270104T213000.123Z-full" / "journal.jsonl", &reading);
  EXPECT_GT(records.size(), 10u);
  // The numbers must run from 0 without a gap, so nothing written before the disk filled was lost
  // or reordered.
  for (size_t i = 0; i < records.size(); ++i) EXPECT_EQ(records[i]["n"], i);
  EXPECT_EQ(reading.unreadable, 0u);
}

TEST(JournalSummary, CountsWhatTheSessionsListShows) {
  SessionSummarizer summarizer;
  // Chosen to trip a simple count: device b appears twice, one device is the bare number 7, and a
  // second session record carries another id and no time.
  const std::vector<nlohmann::json> records = {
      {{"t", "2027-01-04T21:30:00.000Z"}, {"type", "session"}, {"sessionId", "s1"}},
      {{"t", "2027-01-04T21:30:01.000Z"}, {"type", "devices"}, {"devices", {{{"id", "a"}}, {{"id", "b"}}}}},
      {{"t", "2027-01-04T21:30:02.000Z"}, {"type", "action"}},
      {{"t", "2027-01-04T21:30:03.000Z"}, {"type", "devices"}, {"devices", {{{"id", "b"}}, {{"id", "c"}}, 7}}},
      {{"t", "2027-01-04T21:30:04.000Z"}, {"type", "action"}},
      {{"t", "2027-01-04T21:30:05.000Z"}, {"type", "decision"}},
      {{"type", "session"}, {"sessionId", "not the first"}},
      {{"t", "2027-01-04T21:35:00.500Z"}, {"type", "link"}},
  };
  for (const auto& record : records) summarizer.add(record);
  const SessionSummary summary = summarizer.summary();
  EXPECT_EQ(summary.session_id, "s1");
  EXPECT_EQ(summary.started, "2027-01-04T21:30:00.000Z");
  // The end is the time of the last record that has one, whatever its type; here that is the link
  // record.
  EXPECT_EQ(summary.ended, "2027-01-04T21:35:00.500Z");
  // Distinct ids across both lists: a, b and c. The repeated b and the 7 add nothing.
  EXPECT_EQ(summary.devices, 3u);
  EXPECT_EQ(summary.actions, 2u);
  EXPECT_EQ(summary.decisions, 1u);
}

TEST(JournalRetention, SessionsPastTheRetentionGoAndNothingElseIsTouched) {
  Scratch scratch;
  const fs::path root = scratch.path();
  const auto now = at(1799098200123);
  const auto day = std::chrono::hours(24);
  // 31 and 29 days lie on either side of the 30 that apply when no retention is passed.
  const std::string old_one = session_folder_name("old", now - 31 * day);
  const std::string recent = session_folder_name("recent", now - 29 * day);
  // The old session gets a subfolder and a file, so removing it has to be recursive.
  fs::create_directories(root / old_one / "pictures");
  std::ofstream(root / old_one / "journal.jsonl") << "{}\n";
  fs::create_directories(root / recent);
  fs::create_directories(root / "notes");
  // A link named like an old session, to a folder that must survive.
  fs::create_directories(root / "precious");
  std::ofstream(root / "precious" / "keep") << "x";
  fs::create_directory_symlink(root / "precious", root / session_folder_name("linked", now - 40 * day));

  // One, not two: the link is older still, but it is neither followed nor counted. "notes" stays
  // because its name holds no start time.
  EXPECT_EQ(remove_old_sessions(root.string(), now), 1u);
  EXPECT_FALSE(fs::exists(root / old_one));
  EXPECT_TRUE(fs::exists(root / recent));
  EXPECT_TRUE(fs::exists(root / "notes"));
  EXPECT_TRUE(fs::exists(root / "precious" / "keep"));
  EXPECT_EQ(remove_old_sessions((root / "missing").string(), now), 0u);
}

TEST(JournalPictures, EachFrameIsStoredOnceUnderItsHashWithinTheCap) {
  Scratch scratch;
  // The cap is 100 bytes, small enough to fill exactly with two frames.
  JournalPictures pictures(scratch.path().string(), 100);
  const std::string frame(40, 'f');
  auto name = pictures.store(frame, "png");
  ASSERT_TRUE(name.ok()) << name.error().message;
  // SHA-256 of forty 'f's.
  EXPECT_EQ(*name, "pictures/50ba47be6e3a13f9375a49ef84492dd8eb0ab6ce710dc99ffde0736e5b02a926.png");
  EXPECT_TRUE(stored_picture_name(*name));
  // Storing the same bytes again gives the same name and adds nothing to the total, which stays at
  // 40.
  EXPECT_EQ(pictures.store(frame, "png").value(), *name);
  EXPECT_EQ(pictures.stored_bytes(), 40u);
  EXPECT_EQ(mode_of(scratch.path() / "pictures"), 0700u);
  EXPECT_EQ(mode_of(scratch.path() / *name), 0600u);
  std::ifstream stored(scratch.path() / *name, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(stored), {}), frame);

  // 40 + 60 reaches the cap exactly and is still allowed; the single byte after it is one too
  // many.
  EXPECT_TRUE(pictures.store(std::string(60, 'g'), "jpeg").ok());
  auto over = pictures.store(std::string(1, 'h'), "webp");
  ASSERT_FALSE(over.ok());
  // The message gives the cap in whole MiB, so 100 bytes read as 0.
  EXPECT_EQ(over.error().message, "the session's pictures reached their cap of 0 MiB");
  EXPECT_FALSE(pictures.store(frame, "svg+xml").ok());
  // What a session stored before counts when it is opened again; nothing is left aside.
  EXPECT_EQ(JournalPictures(scratch.path().string(), 100).stored_bytes(), 100u);
  size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path() / "pictures")) ++files;
  EXPECT_EQ(files, 2u);
}

TEST(JournalReport, AStoredPictureIsNamedByItsHashAndNothingElseIsRead) {
  const std::string hash(64, 'a');
  EXPECT_TRUE(stored_picture_name("pictures/" + hash + ".png"));
  EXPECT_TRUE(stored_picture_name("pictures/" + hash + ".webp"));
  // A valid name is the folder, 64 lowercase hex digits and a known extension, and nothing more.
  // These break that with another extension, capital letters, a climbing or absolute path, 63
  // digits, a tail after the extension, another file and an empty name.
  for (const std::string& name : std::vector<std::string>{"pictures/" + hash + ".svg+xml", "pictures/" + std::string(64, 'A') + ".png",
                                 "pictures/../../../etc/passwd", "/etc/passwd", "pictures/" + hash.substr(1) + ".png",
                                 "pictures/" + hash + ".png/../x", "journal.jsonl", ""}) {
    EXPECT_FALSE(stored_picture_name(name)) << name;
  }
}

TEST(JournalReport, EveryTextOfTheDaemonsIsEscapedAndThePageCanRunAndLoadNothing) {
  const std::string hash(64, 'b');
  std::vector<std::string> read;
  std::ostringstream html;
  // Notes every name the report asks for, so the test can prove which files were never requested,
  // and plays a store that holds just one picture.
  ReportWriter report(html, [&](const std::string& name) -> std::optional<std::string> {
    read.push_back(name);
    if (name == "pictures/" + hash + ".png") return std::string("\x89PNG\r\n\x1a\n", 8);
    return std::nullopt;
  });
  // Tries to open a tag, to break out of a double-quoted attribute and, with the last character,
  // out of a single-quoted one.
  const std::string hostile = "<script>alert(1)</script>\"><img src=x onerror=alert(2)>'";
  report.begin("Session " + hostile);
  report.record({{"t", "2027-01-04T21:30:00.123Z"}, {"type", "session"}, {"sessionId", hostile},
                 {"bridgeUrl", "ws://127.0.0.1:7878"}, {"cockpitVersion", "0.1.9"}});
  report.record({{"t", "2027-01-04T21:30:01.000Z"}, {"type", "action"},
                 {"entry", {{"summary", hostile}, {"action", {{"device", hostile}}}, {"result", {{"ok", true}}}}}});
  report.record({{"t", "2027-01-04T21:30:02.000Z"}, {"type", "approval"}, {"device", "d1"}, {"summary", hostile}});
  report.record({{"t", "2027-01-04T21:30:03.000Z"}, {"type", "decision"}, {"id", hostile}, {"approve", true},
                 {"origin", "key"}, {"picture", "pictures/" + hash + ".png"}});
  report.record({{"t", "2027-01-04T21:30:04.000Z"}, {"type", "decision"}, {"id", "a2"}, {"approve", false},
                 {"reason", hostile}, {"origin", "notification"}, {"picture", "pictures/../../etc/passwd"}});
  // A well-formed name whose picture is gone: it is asked for, unlike the climbing one above, and
  // the page has to say that it is missing.
  report.record({{"type", "decision"}, {"id", "a3"}, {"picture", "pictures/" + std::string(64, 'c') + ".png"}});
  report.record({{"type", "mystery"}, {"text", hostile}});
  // Neither this nor the unknown type before it may stop the report; the page must still be
  // finished properly.
  report.record("not an object");
  report.end();
  const std::string page = html.str();

  EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; img-src data:; "
                      "style-src 'unsafe-inline'\">"),
            std::string::npos);
  // The first three checks look for live markup. The one after them makes sure that the text was
  // escaped and not simply dropped.
  EXPECT_EQ(page.find("<script"), std::string::npos);
  EXPECT_EQ(page.find("<img src=x"), std::string::npos);
  EXPECT_EQ(page.find("onerror=alert(2)>"), std::string::npos);
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;&quot;&gt;&lt;img src=x onerror=alert(2)&gt;&#39;"),
            std::string::npos);
  // The one picture kept, as a data URL; the name that climbs out is never read.
  EXPECT_NE(page.find("src=\"data:image/png;base64,iVBORw0KGgo=\""), std::string::npos);
  // Comparing the whole list shows both that the climbing path was not requested and that each
  // valid name was asked for once.
  EXPECT_EQ(read, (std::vector<std::string>{"pictures/" + hash + ".png", "pictures/" + std::string(64, 'c') + ".png"}));
  EXPECT_NE(page.find("picture no longer kept"), std::string::npos);
  EXPECT_NE(page.find("Approved</span> by key"), std::string::npos);
  EXPECT_NE(page.find("Denied</span> by notification"), std::string::npos);
  EXPECT_EQ(page.find("mystery"), std::string::npos);
  // The closing text is 15 characters long with its newline, so this position means that nothing
  // follows it.
  EXPECT_EQ(page.rfind("</body></html>\n"), page.size() - 15);
}

TEST(JournalRetention, TheSettingsFileSaysHowLongOr30Days) {
  using std::chrono::days;
  struct Case {
    const char* text;
    days kept;
  };
  // 1 to 3650 is the accepted range, and the values just outside it, 0 and 3651, fall back to 30.
  // So do a number in quotes, a fraction, an array, an empty file and broken JSON.
  for (const Case& c : std::vector<Case>{{R"({"retentionDays":7})", days(7)},
                                         {R"({"retentionDays":3650})", days(3650)},
                                         {R"({"retentionDays":0})", days(30)},
                                         {R"({"retentionDays":3651})", days(30)},
                                         {R"({"retentionDays":"7"})", days(30)},
                                         {R"({"retentionDays":7.5})", days(30)},
                                         {"[7]", days(30)},
                                         {"", days(30)},
                                         {"{", days(30)}}) {
    EXPECT_EQ(retention_from_settings(c.text), c.kept) << c.text;
  }
  // What the settings writer produces must be understood by the reader, or a chosen retention
  // would quietly turn into 30 days.
  EXPECT_EQ(retention_from_settings(retention_settings(90)), days(90));
}

TEST(JournalExport, AHundredThousandActionsExportRecordByRecordWithProgress) {
  Scratch scratch;
  const fs::path folder = scratch.path() / "20270104T213000.123Z-big";
  fs::create_directories(folder);
  {
    std::ofstream journal(folder / "journal.jsonl");
    journal << R"({"t":"2027-01-04T21:30:00.000Z","type":"session","sessionId":"big"})" << "\n";
    for (int n = 0; n < 100000; ++n) {
      journal << R"({"t":"2027-01-04T21:30:01.000Z","type":"action","entry":{"summary":"tap <)" << n
              << R"(>","action":{"device":"d1"},"result":{"ok":true}}})" << "\n";
    }
    // Ends in the middle of a record, as after a crash; neither exported file may contain it.
    journal << R"({"type":"decision","id":"torn)";
  }
  std::vector<size_t> progress;
  const Exported exported =
      export_session(folder.string(), (scratch.path() / "report").string(), [&](size_t done) { progress.push_back(done); });
  ASSERT_TRUE(exported.outcome.ok()) << exported.outcome.error().message;
  // 100001 whole records give 100 reports, the last at 100000: the one record beyond that does not
  // bring another call.
  EXPECT_EQ(progress.size(), 100u);
  EXPECT_EQ(progress.back(), 100000u);
  size_t lines = 0;
  std::ifstream records(exported.jsonl);
  for (std::string line; std::getline(records, line);) ++lines;
  // The session record plus 100000 actions, without the torn line.
  EXPECT_EQ(lines, 100001u);
  std::ifstream html(exported.html);
  const std::string page(std::istreambuf_iterator<char>(html), {});
  // Finding the last action shows that the page runs to the end of the journal, and that its angle
  // brackets were escaped on the way.
  EXPECT_NE(page.find("tap &lt;99999&gt;"), std::string::npos);
  EXPECT_EQ(page.find("torn"), std::string::npos);
  EXPECT_EQ(page.rfind("</body></html>\n"), page.size() - 15);

  // A folder that cannot be written beside says so.
  EXPECT_FALSE(export_session(folder.string(), (scratch.path() / "missing" / "report").string(), [](size_t) {}).outcome.ok());
}

}  // namespace
}  // namespace veloran

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Comes before any test, so that mounts made by the tests stay in the private namespace. A false
  // result does not end the run; it only leads to a skipped test.
  veloran::g_private_mounts = veloran::test::enter_private_mount_namespace();
  return RUN_ALL_TESTS();
}
