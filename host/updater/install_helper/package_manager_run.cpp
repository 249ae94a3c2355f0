/*
 * Starts the package manager as a child process with a fixed environment and blocks until it ends,
 * reducing every outcome to true or false.
 */
#include "host/updater/install_helper/package_manager_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace veloran::install_helper {

// Maintainer scripts find their tools on this PATH; nothing of the
// environment the helper was started with reaches the package manager.
constexpr const char* kCleanPath = "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin";

bool run_package_manager(const std::string& program, const std::vector<std::string>& args) {
  // The pointers borrow from `program` and `args`, which outlive the spawn; the list must end in a
  // null pointer.
  std::vector<char*> argv{const_cast<char*>(program.c_str())};
  for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  char* envp[] = {const_cast<char*>(kCleanPath), nullptr};

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t child = 0;
  int spawned = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), envp);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns the error number itself and need not set errno.
  if (spawned != 0) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), std::strerror(spawned));
    return false;
  }
  int status = 0;
  // A signal can interrupt the wait while the child still runs, so EINTR waits again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  // A child killed by a signal has no exit status and counts as failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace veloran::install_helper
