/*
 * Runs AppRun in a child process and turns its end into a shell-style status. launch_apprun forks,
 * forwards signals while it waits, and puts the old handlers back afterwards. exec_apprun reports
 * a failed start through a close-on-exec pipe: a successful exec closes it without data, so the
 * parent can tell a failed start from a program that itself exits with 126 or 127.
 */
#include "launch.h"

#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

static const int passed_on[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2};
enum { PASSED_ON = sizeof passed_on / sizeof passed_on[0] };

/* Read by the signal handler; 0 means there is no child to signal. */
static volatile pid_t running_child;

/* A signal from the terminal reached AppRun already (same process group);
   one sent with kill() to the runtime alone is passed on. */
static void pass_on(int number, siginfo_t *info, void *context) {
  (void)context;
  /* On Linux si_code is 0 for kill() and negative for sigqueue(), but positive for signals the
     kernel raises, such as Ctrl-C. */
  if (running_child > 0 && info->si_code <= 0) kill(running_child, number);
}

static void exec_apprun(const struct launch *launch, const char *path, int failure) {
  if (setenv("APPIMAGE", launch->appimage, 1) != 0 || setenv("APPDIR", launch->appdir, 1) != 0 ||
      setenv("ARGV0", launch->argv0, 1) != 0 || setenv("VELORAN_APPIMAGE_ID", launch->file_id, 1) != 0) {
    int error = errno;
    (void)!write(failure, &error, sizeof error);
    _exit(127);
  }
  /* Changes only the child's copy of the array, as this runs after the fork. */
  launch->arguments[0] = (char *)path;
  execv(path, launch->arguments);
  int error = errno;
  (void)!write(failure, &error, sizeof error);
  _exit(error == ENOENT ? 127 : 126);
}

int launch_apprun(const struct launch *launch) {
  char path[PATH_MAX];
  if (snprintf(path, sizeof path, "%s/AppRun", launch->appdir) >= (int)sizeof path) {
    say("the path of AppRun is too long");
    return 127;
  }
  int failure[2];
  if (pipe2(failure, O_CLOEXEC) != 0) {
    say("cannot make a pipe: %s", strerror(errno));
    return 127;
  }

  /* Blocked across the fork: the child starts with the runtime's own
     dispositions, and a signal arriving meanwhile waits for the handler. */
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  for (int i = 0; i < PASSED_ON; i++) sigaddset(&blocked, passed_on[i]);
  sigprocmask(SIG_BLOCK, &blocked, &previous);
  fflush(NULL);
  pid_t child = fork();
  if (child == 0) {
    sigprocmask(SIG_SETMASK, &previous, NULL);
    close(failure[0]);
    exec_apprun(launch, path, failure[1]);
  }
  /* The parent must drop its write end, or the read below would never see the end of the pipe. */
  close(failure[1]);
  if (child < 0) {
    sigprocmask(SIG_SETMASK, &previous, NULL);
    close(failure[0]);
    say("cannot start AppRun: %s", strerror(errno));
    return 127;
  }
  /* Set before the signals are unblocked, so one that was held back finds the child's pid. */
  running_child = child;
  struct sigaction action = {.sa_sigaction = pass_on, .sa_flags = SA_SIGINFO | SA_RESTART};
  struct sigaction saved[PASSED_ON];
  for (int i = 0; i < PASSED_ON; i++) sigaction(passed_on[i], &action, &saved[i]);
  sigprocmask(SIG_SETMASK, &previous, NULL);

  int error = 0;
  ssize_t got;
  while ((got = read(failure[0], &error, sizeof error)) < 0 && errno == EINTR) {
  }
  close(failure[0]);

  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  running_child = 0;
  for (int i = 0; i < PASSED_ON; i++) sigaction(passed_on[i], &saved[i], NULL);

  if (got == (ssize_t)sizeof error) {
    say("cannot run %s: %s", path, strerror(error));
    return error == ENOENT ? 127 : 126;
  }
  /* A child ended by SIGTERM (15) gives 143. */
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return WEXITSTATUS(status);
}
