#include "mount.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

static void quiet_log(enum fuse_log_level level, const char *format, va_list args) {
  (void)level, (void)format, (void)args;
}

/* Serves requests until the kernel ends the connection or the keep-alive
   pipe closes (the runtime is done, or died). fuse_session_loop cannot
   watch a second descriptor, hence this loop. */
static void serve(struct fuse_session *session, int keep_alive) {
  struct fuse_buf buffer = {0};
  struct pollfd watched[2] = {
      {.fd = fuse_session_fd(session), .events = POLLIN},
      {.fd = keep_alive, .events = POLLIN},
  };
  while (!fuse_session_exited(session)) {
    if (poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched[1].revents != 0) break;
    if (watched[0].revents & (POLLERR | POLLHUP | POLLNVAL)) break;
    if (!(watched[0].revents & POLLIN)) continue;
    int got = fuse_session_receive_buf(session, &buffer);
    if (got == -EINTR || got == -EAGAIN) continue;
    if (got <= 0) break;
    fuse_session_process_buf(session, &buffer);
  }
  free(buffer.mem);
}

static void run_server(struct image *image, const char *dir, int ready, int keep_alive) {
  /* its own process group: a Ctrl-C at the terminal is for the program, and
     the mount must outlast the program's handling of it */
  setpgid(0, 0);
  signal(SIGINT, SIG_IGN);
  signal(SIGHUP, SIG_IGN);
  signal(SIGPIPE, SIG_IGN);

  /* the program's pipes must not stay open for as long as the server
     lingers, and libfuse and its mount helper explain failures in their
     own words: the runtime says it once, in one line */
  fuse_set_log_func(quiet_log);
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null >= 0) {
    dup2(null, STDIN_FILENO);
    dup2(null, STDOUT_FILENO);
    dup2(null, STDERR_FILENO);
    if (null > STDERR_FILENO) close(null);
  }

  static struct fuse_lowlevel_ops operations = {
      .lookup = sqfs_ll_op_lookup,
      .forget = sqfs_ll_op_forget,
      .getattr = sqfs_ll_op_getattr,
      .readlink = sqfs_ll_op_readlink,
      .open = sqfs_ll_op_open,
      .read = sqfs_ll_op_read,
      .release = sqfs_ll_op_release,
      .opendir = sqfs_ll_op_opendir,
      .readdir = sqfs_ll_op_readdir,
      .releasedir = sqfs_ll_op_releasedir,
      .statfs = stfs_ll_op_statfs,
      .getxattr = sqfs_ll_op_getxattr,
      .listxattr = sqfs_ll_op_listxattr,
      .create = sqfs_ll_op_create,
  };
  char *arguments[] = {"appimage", "-o", "ro,nodev,fsname=appimage,subtype=appimage", NULL};
  struct fuse_args args = FUSE_ARGS_INIT(3, arguments);
  sqfs_ll_chan channel;
  bool mounted = sqfs_ll_init(&image->ll) == SQFS_OK &&
                 sqfs_ll_mount(&channel, dir, &args, &operations, sizeof operations, &image->ll) ==
                     SQFS_OK;
  char answer = mounted ? 'y' : 'n';
  bool told = write(ready, &answer, 1) == 1; /* else the runtime is gone */
  close(ready);
  if (!mounted) _exit(1);

  if (told) serve(channel.session, keep_alive);
  sqfs_ll_unmount(&channel, dir);
  rmdir(dir);
  _exit(0);
}

static void explain_failure(char *why, size_t why_size) {
  int fd = open("/dev/fuse", O_RDWR | O_CLOEXEC);
  int error = errno;
  if (fd >= 0) {
    close(fd);
    snprintf(why, why_size, "mounting through FUSE failed");
  } else if (error == ENOENT || error == ENODEV || error == ENXIO) {
    snprintf(why, why_size, "there is no /dev/fuse");
  } else {
    snprintf(why, why_size, "cannot open /dev/fuse: %s", strerror(error));
  }
}

bool mount_image(struct image *image, const char *template, struct mount *mount, char *why,
                 size_t why_size) {
  memset(mount, 0, sizeof *mount);
  mount->keep_alive = -1;
  if (access("/dev/fuse", F_OK) != 0) {
    snprintf(why, why_size, "there is no /dev/fuse");
    return false;
  }
  snprintf(mount->dir, sizeof mount->dir, "%s", template);
  if (mkdtemp(mount->dir) == NULL) {
    snprintf(why, why_size, "cannot make a mount point from %s: %s", template, strerror(errno));
    return false;
  }
  int ready[2], keep_alive[2];
  if (pipe2(ready, O_CLOEXEC) != 0) goto no_pipe;
  if (pipe2(keep_alive, O_CLOEXEC) != 0) {
    close(ready[0]), close(ready[1]);
    goto no_pipe;
  }
  fflush(NULL);
  mount->server = fork();
  if (mount->server == 0) {
    close(ready[0]);
    close(keep_alive[1]);
    run_server(image, mount->dir, ready[1], keep_alive[0]);
  }
  close(ready[1]);
  close(keep_alive[0]);
  mount->keep_alive = keep_alive[1];
  char answer = 'n';
  bool up = mount->server > 0 && read(ready[0], &answer, 1) == 1 && answer == 'y';
  close(ready[0]);
  if (up) return true;

  if (mount->server > 0) mount_release(mount);
  else close(mount->keep_alive), mount->keep_alive = -1;
  rmdir(mount->dir);
  explain_failure(why, why_size);
  return false;

no_pipe:
  snprintf(why, why_size, "cannot make a pipe: %s", strerror(errno));
  rmdir(mount->dir);
  return false;
}

void mount_release(struct mount *mount) {
  if (mount->keep_alive >= 0) close(mount->keep_alive);
  mount->keep_alive = -1;
  if (mount->server > 0) {
    while (waitpid(mount->server, NULL, 0) < 0 && errno == EINTR) {
    }
    mount->server = 0;
  }
  /* the server removes it; this covers a server that died first */
  rmdir(mount->dir);
}
