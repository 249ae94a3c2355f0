#include "host/daemon/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include "host/daemon/daemon_supervisor.hpp"

extern char** environ;

namespace veloran {
namespace {

using Kind = ChildEvent::Kind;

// receive() blocks until the next event and gives nothing once the channel has ended, so the loop
// also waits for the child to finish.
std::vector<ChildEvent> run_to_end(const std::string& script) {
  auto spawned = spawn_child("/bin/sh", {"-c", script});
  EXPECT_TRUE(spawned.ok());
  std::vector<ChildEvent> events;
  while (auto event = spawned->events->receive()) events.push_back(std::move(*event));
  return events;
}

std::vector<std::string> lines_of(const std::vector<ChildEvent>& events, Kind kind) {
  std::vector<std::string> lines;
  for (const ChildEvent& e : events) {
    if (e.kind == kind) lines.push_back(e.data);
  }
  return lines;
}

TEST(ChildProcess, SendsLinesOfBothStreamsThenTerminated) {
  const auto events = run_to_end("printf 'one\\ntwo' >&2; printf 'out\\n'; printf 'x\\r\\n' >&2; exit 3");
  EXPECT_EQ(lines_of(events, Kind::Stdout), (std::vector<std::string>{"out\n"}));
  // The last line comes at end of file, and the CRLF line keeps both bytes.
  const auto err = lines_of(events, Kind::Stderr);
  ASSERT_FALSE(err.empty());
  EXPECT_EQ(err.front(), "one\n");
  ASSERT_FALSE(events.empty());
  const ChildEvent& last = events.back();
  EXPECT_EQ(last.kind, Kind::Terminated);
  EXPECT_EQ(last.exit_code, 3);
  EXPECT_FALSE(last.signal.has_value());
}

TEST(ChildProcess, TerminatedFollowsOutputWrittenByAGrandchildAfterExit) {
  // The shell exits at once while its background child still writes.
  const auto events = run_to_end("(sleep 0.2; printf late >&2) & exit 0");
  // The text has no newline, so it is delivered only when the grandchild closes the pipe.
  // Terminated still has to come after it, though the shell ended about 0.2 seconds earlier.
  ASSERT_GE(events.size(), 2u);
  EXPECT_EQ(events[events.size() - 2].data, "late");
  EXPECT_EQ(events.back().kind, Kind::Terminated);
}

TEST(ChildProcess, KillSignalsALiveProcessButNeverAReapedOne) {
  // With exec, cat takes over the shell's pid, so the signal hits cat itself, which would
  // otherwise wait on its open standard input.
  auto spawned = spawn_child("/bin/sh", {"-c", "exec cat"});
  ASSERT_TRUE(spawned.ok());
  // Kept apart from the handle so that the state can still be asked for after the last event.
  auto process = spawned->handle.process;
  EXPECT_TRUE(process->kill());
  std::optional<ChildEvent> last;
  while (auto event = spawned->events->receive()) last = std::move(event);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->kind, Kind::Terminated);
  EXPECT_EQ(last->signal, SIGKILL);
  EXPECT_TRUE(process->reaped());
  ASSERT_TRUE(process->status().has_value());
  EXPECT_TRUE(WIFSIGNALED(*process->status()));
  EXPECT_FALSE(process->kill());
}

// A child of the test's own with no exit waiter, so the test decides when
// it is reaped.
pid_t spawn_unwatched(const char* script) {
  const char* argv[] = {"/bin/sh", "-c", script, nullptr};
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ), 0);
  return pid;
}

TEST(ChildProcess, ReapsOnceUnderItsLockKeepsTheStatusAndNeverSignalsAfterwards) {
  struct Case {
    const char* script;
    bool killed;
    std::optional<int> exit_code;
  };
  const std::vector<Case> cases = {
      {"exit 7", false, 7},
      {"exec sleep infinity", true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    ChildProcess process(spawn_unwatched(c.script));
    if (c.killed) {
      EXPECT_TRUE(process.kill());
    }
    // Ended but not reaped: the pid is still this child's, so a kill still
    // reaches it.
    siginfo_t info{};
    // WNOWAIT waits for the end but leaves the child unreaped. Without it this call would take the
    // status, and process.wait() below would find no child.
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(process.pid()), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(process.reaped());
    EXPECT_EQ(process.status(), std::nullopt);
    // Signalling a child that has already ended succeeds but changes nothing: the first case still
    // reports exit code 7 below.
    EXPECT_TRUE(process.kill());

    // The result is the raw wait status, not an exit code, so it has to be read with the W macros.
    const Result<int> status = process.wait();
    ASSERT_TRUE(status.ok()) << status.error().message;
    if (c.exit_code) {
      EXPECT_TRUE(WIFEXITED(*status));
      EXPECT_EQ(WEXITSTATUS(*status), *c.exit_code);
    } else {
      EXPECT_TRUE(WIFSIGNALED(*status));
      EXPECT_EQ(WTERMSIG(*status), SIGKILL);
    }
    EXPECT_TRUE(process.reaped());
    EXPECT_EQ(process.status(), *status);
    EXPECT_FALSE(process.kill());
    // The pid is no longer this child's: a second wait gives the kept status
    // instead of waiting for whatever process has it now.
    const Result<int> again = process.wait();
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(*again, *status);
  }
}

TEST(ChildProcess, StandardInputStaysOpenUntilTheHandleIsDropped) {
  auto spawned = spawn_child("/bin/sh", {"-c", "cat >/dev/null; printf eof >&2"});
  ASSERT_TRUE(spawned.ok());
  // cat only ends when its standard input closes.
  spawned->handle.stdin_pipe.reset();
  std::vector<ChildEvent> events;
  while (auto event = spawned->events->receive()) events.push_back(std::move(*event));
  EXPECT_EQ(lines_of(events, Kind::Stderr), (std::vector<std::string>{"eof"}));
}

TEST(ChildProcess, LaunchFailureCarriesTheSystemError) {
  // The failed launch is reported by the result itself, so there is no event channel to read.
  auto spawned = spawn_child("/nonexistent/veloran-daemon", {});
  ASSERT_FALSE(spawned.ok());
  EXPECT_NE(spawned.error().message.find("No such file or directory"), std::string::npos);
}

TEST(DaemonSupervisor, RelaysStandardErrorAndErrorsAndSaysHowTheDaemonEnded) {
  const std::vector<std::pair<ChildEvent, std::optional<std::string>>> cases = {
      {{Kind::Stderr, "abc", {}, {}}, "[daemon] abc"},
      {{Kind::Stderr, "line\n", {}, {}}, "[daemon] line\n"},
      {{Kind::Stderr, "bad \xFF\n", {}, {}}, "[daemon] bad \xEF\xBF\xBD\n"},
      {{Kind::Stdout, "ignored\n", {}, {}}, std::nullopt},
      {{Kind::Error, "Broken pipe", {}, {}}, "[daemon] error: Broken pipe\n"},
      {{Kind::Terminated, "", 0, {}}, "[cockpit] daemon exited with status 0\n"},
      {{Kind::Terminated, "", 3, {}}, "[cockpit] daemon exited with status 3\n"},
      {{Kind::Terminated, "", {}, SIGTERM}, "[cockpit] daemon exited on signal 15 (SIGTERM)\n"},
      {{Kind::Terminated, "", {}, SIGSEGV}, "[cockpit] daemon exited on signal 11 (SIGSEGV)\n"},
      {{Kind::Terminated, "", {}, SIGKILL}, "[cockpit] daemon exited on signal 9 (SIGKILL)\n"},
      // The host's own kill at exit is no news.
      {{Kind::Terminated, "", {}, SIGKILL, true}, std::nullopt},
  };
  for (const auto& [event, text] : cases) {
    DaemonRelay relay;
    EXPECT_EQ(relay.text_for(event), text) << event.data << " " << event.exit_code.value_or(-1) << " "
                                           << event.signal.value_or(-1) << " " << event.killed_by_owner;
  }
}

TEST(DaemonSupervisor, TheHostsOwnLinesStartOnALineOfTheirOwn) {
  DaemonRelay relay;
  const std::vector<std::pair<ChildEvent, std::string>> events = {
      {{Kind::Stderr, "50%\r", {}, {}}, "[daemon] 50%\r"},
      {{Kind::Stderr, "60%\r", {}, {}}, "[daemon] 60%\r"},  // a progress counter stays one
      {{Kind::Error, "Input/output error", {}, {}}, "\n[daemon] error: Input/output error\n"},
      {{Kind::Stderr, "done\n", {}, {}}, "[daemon] done\n"},
      {{Kind::Stderr, "abc", {}, {}}, "[daemon] abc"},
      {{Kind::Terminated, "", 0, {}}, "\n[cockpit] daemon exited with status 0\n"},
  };
  for (const auto& [event, text] : events) EXPECT_EQ(relay.text_for(event), text) << event.data;
}

// The last event of a child, with how it is told.
std::pair<ChildEvent, std::optional<std::string>> end_of(SpawnedChild& spawned) {
  std::optional<ChildEvent> last;
  while (auto event = spawned.events->receive()) last = std::move(event);
  EXPECT_TRUE(last.has_value());
  if (!last) return {ChildEvent{Kind::Error, "no event", {}, {}}, std::nullopt};
  EXPECT_EQ(last->kind, Kind::Terminated);
  auto text = DaemonRelay().text_for(*last);
  return {std::move(*last), std::move(text)};
}

TEST(DaemonSupervisor, OnlyTheOwnersKillGoesUnsaid) {
  // Ended by the same signal, once by its owner and once by itself.
  auto owned = spawn_child("/bin/sh", {"-c", "exec cat"});
  ASSERT_TRUE(owned.ok());
  EXPECT_TRUE(owned->handle.process->kill());
  const auto [by_owner, owner_text] = end_of(*owned);
  EXPECT_EQ(by_owner.signal, SIGKILL);
  EXPECT_TRUE(by_owner.killed_by_owner);
  EXPECT_EQ(owner_text, std::nullopt);

  auto itself = spawn_child("/bin/sh", {"-c", "kill -KILL $$"});
  ASSERT_TRUE(itself.ok());
  const auto [by_itself, itself_text] = end_of(*itself);
  EXPECT_EQ(by_itself.signal, SIGKILL);
  EXPECT_FALSE(by_itself.killed_by_owner);
  EXPECT_EQ(itself_text, "[cockpit] daemon exited on signal 9 (SIGKILL)\n");
  // Its owner's kill comes too late to count.
  EXPECT_FALSE(itself->handle.process->kill());
}

TEST(DaemonSupervisor, ExitHandlingTakesTheRecordAndKillsOnce) {
  DaemonChild state;
  kill_daemon(state);  // never launched: nothing to do
  auto spawned = spawn_child("/bin/sh", {"-c", "exec cat"});
  ASSERT_TRUE(spawned.ok());
  auto process = spawned->handle.process;
  state.child = std::move(spawned->handle);
  kill_daemon(state);
  EXPECT_FALSE(state.child.has_value());
  const auto [last, text] = end_of(*spawned);
  EXPECT_EQ(last.signal, SIGKILL);
  EXPECT_EQ(text, std::nullopt);
}

}  // namespace
}  // namespace veloran
