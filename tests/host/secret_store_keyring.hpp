#pragma once
// A private session bus, and an unlocked gnome-keyring on it, for tests
// that run without any session bus. Everything lives in a fresh folder, no
// process sees a display (so an unlock prompt can never appear), and every
// process is killed by its id when its owner goes.

#include <glib.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/base/result.hpp"

namespace veloran::test {

// A child process that is killed and reaped when dropped.
class TestProcess {
 public:
  TestProcess() = default;
  explicit TestProcess(GPid pid) : pid_(pid) {}
  TestProcess(TestProcess&& other) noexcept;
  TestProcess& operator=(TestProcess&& other) noexcept;
  ~TestProcess() { kill(); }

  GPid pid() const { return pid_; }
  // Reaps the process if it has ended; the text says how it ended.
  std::optional<std::string> ended();
  void kill();
  // A stopped process keeps its bus name but answers nothing.
  void stop() const;
  void resume() const;

 private:
  GPid pid_ = 0;
};

// A folder under the temporary folder, removed with everything in it.
class ScratchFolder {
 public:
  static Result<ScratchFolder> create();
  ScratchFolder(ScratchFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ScratchFolder& operator=(ScratchFolder&&) = delete;
  ~ScratchFolder();
  const std::filesystem::path& path() const { return path_; }

 private:
  explicit ScratchFolder(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// A session bus whose configuration names no service folders, so nothing
// can be started behind a test's back: no second keyring, no prompter.
class PrivateBus {
 public:
  static Result<std::unique_ptr<PrivateBus>> start();
  const std::string& address() const { return address_; }
  const std::filesystem::path& folder() const { return folder_.path(); }
  // A whole environment for a process on this bus, in a home of its own
  // inside the folder and without DISPLAY.
  std::vector<std::string> environment() const;

 private:
  PrivateBus(ScratchFolder folder) : folder_(std::move(folder)) {}
  ScratchFolder folder_;  // declared first, so removed after the daemon is dead
  TestProcess daemon_;
  std::string address_;
};

// gnome-keyring serving org.freedesktop.secrets on a private bus, its login
// keyring unlocked with a fixed password.
class PrivateKeyring {
 public:
  static Result<std::unique_ptr<PrivateKeyring>> start();
  const PrivateBus& bus() const { return *bus_; }
  TestProcess& daemon() { return daemon_; }

 private:
  explicit PrivateKeyring(std::unique_ptr<PrivateBus> bus) : bus_(std::move(bus)) {}
  std::unique_ptr<PrivateBus> bus_;
  TestProcess daemon_;  // declared last, so killed before its bus
};

// Runs `argv` with `environment` and `input` on its standard input, and
// waits for its end.
struct Finished {
  int exit_status = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};
Result<Finished> run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                            const std::string& input);

}  // namespace veloran::test
