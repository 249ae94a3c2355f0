/*
 * Starts real daemons for tests, cut off from the user's session, and runs programs against them.
 * PrivateKeyring::start first builds a PrivateBus: a scratch folder, a bus configuration in it and
 * a dbus-daemon whose printed address is read back. It then spawns the keyring in that bus's
 * environment, hands it a password and waits until it owns its bus name. Each object takes over a
 * folder or process as soon as it exists, so an early error return kills and deletes what was
 * already set up. run_to_end is separate: it runs one program to its end and collects its output.
 */
#include "tests/host/secret_store_keyring.hpp"

#include <gio/gio.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

#include "host/base/glib_ptr.hpp"
#include "host/base/unique_fd.hpp"

namespace veloran::test {
namespace {

constexpr const char* kPassword = "veloran-test";
constexpr auto kStartLimit = std::chrono::seconds(10);

// Frees the strings and the array together, so each entry must come from GLib's allocator, as
// g_strdup's copies do.
struct StrvFree {
  void operator()(char** strv) const { g_strfreev(strv); }
};
using StrvPtr = std::unique_ptr<char*, StrvFree>;

StrvPtr to_strv(const std::vector<std::string>& items) {
  // The extra zeroed slot is the null that ends the array: two items give three slots, and the
  // last stays null. An empty list gives a valid, empty array.
  StrvPtr strv(g_new0(char*, items.size() + 1));
  for (size_t i = 0; i < items.size(); ++i) strv.get()[i] = g_strdup(items[i].c_str());
  return strv;
}

// A daemon dies with the test process even when that one crashes.
void die_with_parent(gpointer) { prctl(PR_SET_PDEATHSIG, SIGKILL); }

// Spawns without reaping, so that TestProcess can kill and reap by id.
Result<TestProcess> spawn(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                          int* stdin_fd, int* stdout_fd, GSpawnFlags extra_flags) {
  const StrvPtr args = to_strv(argv);
  const StrvPtr env = to_strv(environment);
  GPid pid = 0;
  GErrorPtr error;
  // Without the do-not-reap flag GLib would not leave the child for waitpid, and the id kept in
  // TestProcess would be of no use for learning how it ended.
  const auto flags = static_cast<GSpawnFlags>(G_SPAWN_DO_NOT_REAP_CHILD | extra_flags);
  // The environment replaces the test's own instead of adding to it. PATH is not searched for the
  // program, so argv[0] has to be a full path. With a null stdin_fd the child reads from
  // /dev/null; its standard error stays that of the test.
  if (!g_spawn_async_with_pipes(nullptr, args.get(), env.get(), flags, die_with_parent, nullptr, &pid, stdin_fd,
                                stdout_fd, nullptr, out_ptr(error))) {
    return make_error("could not start " + argv[0] + ": " + error->message);
  }
  return TestProcess(pid);
}

// The first line a process writes, without its newline; none if it writes
// none within the start limit.
std::optional<std::string> first_line(int fd) {
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  std::string line;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    // Waits at most 100 ms at a time, so the deadline is looked at again even when nothing
    // arrives. A timeout and an interrupted poll both just go round once more.
    if (poll(&p, 1, 100) <= 0) continue;
    char c = 0;
    // A process that dies closes its end of the pipe, which makes poll return and read give 0.
    // That ends the wait at once, and a line without its newline is dropped.
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
  return std::nullopt;
}

// With unix:dir the daemon picks the socket's name inside the folder itself, so the address is not
// known beforehand and has to be read from its output. The policy lets any client own any name,
// which the keyring needs to take its own.
std::string bus_config(const std::filesystem::path& folder) {
  return "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
         " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
         "<busconfig>\n"
         "  <type>session</type>\n"
         "  <listen>unix:dir=" +
         folder.string() +
         "</listen>\n"
         "  <auth>EXTERNAL</auth>\n"
         "  <policy context=\"default\">\n"
         "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
         "    <allow eavesdrop=\"true\"/>\n"
         "    <allow own=\"*\"/>\n"
         "  </policy>\n"
         "</busconfig>\n";
}

bool name_has_owner(GDBusConnection* bus, const char* name) {
  GVariantPtr reply(g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                "org.freedesktop.DBus", "NameHasOwner", g_variant_new("(s)", name),
                                                G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 1000, nullptr, nullptr));
  // Stays false when the call fails or gets no reply within 1000 ms, so the caller simply asks
  // again.
  gboolean owned = FALSE;
  if (reply) g_variant_get(reply.get(), "(b)", &owned);
  return owned;
}

// Waits until the keyring owns the Secret Service name on `address`.
Result<void> wait_for_secret_service(const std::string& address, TestProcess& keyring) {
  GErrorPtr error;
  const auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
  // A connection of its own, not GLib's shared session one, which would follow this process's
  // environment instead of `address`.
  auto bus = GObjectPtr<GDBusConnection>::adopt(
      g_dbus_connection_new_for_address_sync(address.c_str(), flags, nullptr, nullptr, out_ptr(error)));
  if (!bus) return make_error(std::string("could not connect to the private bus: ") + error->message);
  const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
  // The outcome if the loop runs out; the two breaks below replace it.
  Result<void> outcome = make_error("gnome-keyring-daemon did not take org.freedesktop.secrets within 10 s");
  while (std::chrono::steady_clock::now() < deadline) {
    if (name_has_owner(bus.get(), "org.freedesktop.secrets")) {
      outcome = Result<void>();
      break;
    }
    // Checked in every round so that a daemon that crashes at startup is reported with its exit
    // status or signal, not as a 10 s timeout.
    if (auto end = keyring.ended()) {
      outcome = make_error("gnome-keyring-daemon " + *end + " before it took org.freedesktop.secrets");
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  g_dbus_connection_close_sync(bus.get(), nullptr, nullptr);
  return outcome;
}

}  // namespace

// The source is left with id 0, which makes its destructor's kill() do nothing; otherwise two
// owners would kill the same process.
TestProcess::TestProcess(TestProcess&& other) noexcept : pid_(std::exchange(other.pid_, 0)) {}

TestProcess& TestProcess::operator=(TestProcess&& other) noexcept {
  if (this != &other) {
    kill();
    pid_ = std::exchange(other.pid_, 0);
  }
  return *this;
}

std::optional<std::string> TestProcess::ended() {
  if (pid_ == 0) return "was never started";
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child still runs, which counts as not ended.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return std::nullopt;
  // Once reaped, the id may be given to an unrelated process, so it is forgotten before anything
  // could signal it.
  pid_ = 0;
  if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
  return "ended by signal " + std::to_string(WTERMSIG(status));
}

void TestProcess::kill() {
  if (pid_ == 0) return;
  ::kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
  pid_ = 0;
}

void TestProcess::stop() const {
  if (pid_ != 0) ::kill(pid_, SIGSTOP);
}

void TestProcess::resume() const {
  if (pid_ != 0) ::kill(pid_, SIGCONT);
}

Result<ScratchFolder> ScratchFolder::create() {
  GErrorPtr error;
  GCharPtr path(g_dir_make_tmp("veloran-secrets-XXXXXX", out_ptr(error)));
  if (!path) return make_error(std::string("could not create a scratch folder: ") + error->message);
  return ScratchFolder(path.get());
}

ScratchFolder::~ScratchFolder() {
  std::error_code ignored;
  // The path is empty after a move, and then the new owner removes the folder. Errors go to
  // `ignored` because a destructor must not throw.
  if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
}

Result<std::unique_ptr<PrivateBus>> PrivateBus::start() {
  auto folder = ScratchFolder::create();
  if (!folder) return folder.error();
  std::unique_ptr<PrivateBus> bus(new PrivateBus(std::move(folder.value())));
  const auto root = bus->folder();
  for (const char* sub : {"home", "data", "config", "cache", "runtime"}) std::filesystem::create_directory(root / sub);
  chmod((root / "runtime").c_str(), 0700);  // the keyring refuses a runtime folder others can read
  // The temporary stream is closed at the end of this statement, so the whole file is on disk
  // before the daemon reads it.
  std::ofstream(root / "bus.conf") << bus_config(root);

  int stdout_fd = -1;
  auto daemon =
      spawn({"/usr/bin/dbus-daemon", "--config-file=" + (root / "bus.conf").string(), "--nofork", "--print-address"},
            {"PATH=/usr/bin:/bin"}, nullptr, &stdout_fd, G_SPAWN_DEFAULT);
  if (!daemon) return daemon.error();
  // Handed over before the address is read, so that the error return below still kills the daemon.
  bus->daemon_ = std::move(daemon.value());
  const UniqueFd out(stdout_fd);
  auto address = first_line(out.get());
  if (!address || address->empty()) return make_error("dbus-daemon printed no address");
  bus->address_ = *address;
  return bus;
}

std::vector<std::string> PrivateBus::environment() const {
  const auto& root = folder();
  return {"PATH=/usr/bin:/bin",
          "HOME=" + (root / "home").string(),
          "XDG_DATA_HOME=" + (root / "data").string(),
          "XDG_CONFIG_HOME=" + (root / "config").string(),
          "XDG_CACHE_HOME=" + (root / "cache").string(),
          "XDG_RUNTIME_DIR=" + (root / "runtime").string(),
          "DBUS_SESSION_BUS_ADDRESS=" + address_};
}

Result<std::unique_ptr<PrivateKeyring>> PrivateKeyring::start() {
  auto bus = PrivateBus::start();
  if (!bus) return bus.error();
  std::unique_ptr<PrivateKeyring> keyring(new PrivateKeyring(std::move(bus.value())));
  // --foreground keeps the daemon our own child, so its id is the one we
  // kill; --unlock reads the login keyring's password from standard input.
  int stdin_fd = -1;
  auto daemon = spawn({"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
                      keyring->bus().environment(), &stdin_fd, nullptr, G_SPAWN_STDOUT_TO_DEV_NULL);
  if (!daemon) return daemon.error();
  keyring->daemon_ = std::move(daemon.value());
  {
    // Closing the pipe at the end of this block gives the daemon its end of file. No newline is
    // sent, so that is what marks the end of the password.
    const UniqueFd in(stdin_fd);
    const std::string password = kPassword;
    if (write(in.get(), password.data(), password.size()) != static_cast<ssize_t>(password.size())) {
      return make_error("could not hand gnome-keyring-daemon its password");
    }
  }
  auto ready = wait_for_secret_service(keyring->bus().address(), keyring->daemon_);
  if (!ready) return ready.error();
  return keyring;
}

Result<Finished> run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            const std::string& input) {
  const auto flags = static_cast<GSubprocessFlags>(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE |
                                                   G_SUBPROCESS_FLAGS_STDERR_PIPE);
  auto launcher = GObjectPtr<GSubprocessLauncher>::adopt(g_subprocess_launcher_new(flags));
  const StrvPtr env = to_strv(environment);
  g_subprocess_launcher_set_environ(launcher.get(), env.get());
  const StrvPtr args = to_strv(argv);
  GErrorPtr error;
  auto child = GObjectPtr<GSubprocess>::adopt(g_subprocess_launcher_spawnv(launcher.get(), args.get(), out_ptr(error)));
  if (!child) return make_error("could not start " + argv[0] + ": " + error->message);
  GBytesPtr in(g_bytes_new(input.data(), input.size()));
  GBytesPtr out;
  GBytesPtr err;
  // Waits for the end; the probe has a time limit of its own.
  if (!g_subprocess_communicate(child.get(), in.get(), nullptr, out_ptr(out), out_ptr(err), out_ptr(error))) {
    g_subprocess_force_exit(child.get());
    return make_error("could not talk to " + argv[0] + ": " + error->message);
  }
  auto text = [](GBytes* bytes) {
    gsize size = 0;
    const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
    // The explicit size keeps nul bytes in the output, and an empty GBytes may have a null data
    // pointer.
    return std::string(data ? data : "", size);
  };
  Finished finished;
  // The exit status may only be asked for after a normal exit; a child ended by a signal keeps the
  // -1.
  if (g_subprocess_get_if_exited(child.get())) finished.exit_status = g_subprocess_get_exit_status(child.get());
  finished.out = text(out.get());
  finished.err = text(err.get());
  return finished;
}

}  // namespace veloran::test
