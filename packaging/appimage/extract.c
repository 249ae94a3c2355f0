/*
 * Walks a squashfs image and recreates its entries under a destination directory. extract_image
 * opens the destination as levels[0] and drives the traversal: extract_entry handles an entry on
 * the way in, finish_level closes a directory on the way out. The levels array is a stack that
 * mirrors the current path, and entries are created relative to its descriptors rather than by
 * full path. Before anything is written, make_level creates the directories still missing above
 * it.
 */
#include "extract.h"

#include "messages.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <ftw.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A directory on the way down the traversal. It is made only when something
   in it is extracted, so a pattern does not leave empty directories behind;
   its own mode is applied when the traversal leaves it, after its entries
   were written. */
struct level {
  int fd; /* -1 until made */
  bool taken; /* it matched the pattern, so everything inside is extracted */
  char name[SQUASHFS_NAME_LEN + 1];
  mode_t mode;
  struct timespec times[2];
};

/* levels[0] is the destination and levels[depth - 1] the directory whose entries are being
   visited. One buffer of COPY_CHUNK bytes serves each file in turn. */
struct extraction {
  struct image *image;
  struct extract_options *options;
  const char *dest;
  struct level *levels;
  size_t depth, capacity;
  char *buffer;
};

enum { COPY_CHUNK = 128 * 1024 };

static void report_write_error(struct extraction *x, const char *path, int error) {
  if (error == ENOSPC || error == EDQUOT)
    say("no room to extract %s/%s: %s", x->dest, path, strerror(error));
  else
    say("cannot write %s/%s: %s", x->dest, path, strerror(error));
}

static void set_times(struct timespec times[2], const sqfs_inode *inode) {
  times[0].tv_sec = times[1].tv_sec = inode->base.mtime;
  times[0].tv_nsec = times[1].tv_nsec = 0;
}

/* Clears whatever a previous extraction left where a new entry goes. */
static void clear_place(int dir, const char *name) {
  /* Other failures are ignored, a missing name among them. A directory that is not empty stays,
     and the create call that follows fails with EEXIST. */
  if (unlinkat(dir, name, 0) != 0 && errno == EISDIR) {
    /* a directory where the image has a file: only an empty one goes */
    unlinkat(dir, name, AT_REMOVEDIR);
  }
}

/* Climbs to the nearest open level, then makes the missing ones downwards. levels[0] is open
   during the traversal and ends the recursion: for usr/share/doc with nothing made yet, index 3
   recurses to 0, then usr, share and doc are made in that order. */
static bool make_level(struct extraction *x, size_t index, const char *path) {
  struct level *level = &x->levels[index];
  if (level->fd >= 0) return true;
  if (!make_level(x, index - 1, path)) return false;
  int parent = x->levels[index - 1].fd;
  struct stat st;
  if (fstatat(parent, level->name, &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISDIR(st.st_mode))
    unlinkat(parent, level->name, 0);
  if (mkdirat(parent, level->name, 0700) != 0 && errno != EEXIST) {
    report_write_error(x, path, errno);
    return false;
  }
  /* O_NOFOLLOW: a link planted in place of a directory cannot lead the
     extraction outside dest */
  level->fd = openat(parent, level->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (level->fd < 0) {
    report_write_error(x, path, errno);
    return false;
  }
  /* until its mode is applied, the owner may write into it */
  fchmod(level->fd, 0700);
  return true;
}

/* Pops the top level even when it reports failure. The mode has to wait because one such as 0555
   would stop entries from being created, and the times because each new entry changes the
   directory's mtime. */
static bool finish_level(struct extraction *x) {
  struct level *level = &x->levels[--x->depth];
  if (level->fd < 0) return true;
  bool ok = fchmod(level->fd, level->mode) == 0 && futimens(level->fd, level->times) == 0;
  close(level->fd);
  level->fd = -1;
  return ok;
}

static bool copy_file(struct extraction *x, int dir, const char *name, const char *path,
                      sqfs_inode *inode, mode_t mode) {
  clear_place(dir, name);
  /* O_EXCL ensures a new file, not one that clear_place failed to remove. The final mode is set
     through the open descriptor after the data, so even a 0444 file can be filled. */
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    report_write_error(x, path, errno);
    return false;
  }
  uint64_t size = inode->xtra.reg.file_size;
  for (uint64_t done = 0; done < size;) {
    /* A file of 300 KiB is asked for as 131072, 131072 and 45056 bytes; an empty one skips the
       loop. A read that yields nothing counts as corruption, since done would never advance. */
    sqfs_off_t chunk = size - done < COPY_CHUNK ? (sqfs_off_t)(size - done) : COPY_CHUNK;
    if (sqfs_read_range(&x->image->ll.fs, inode, (sqfs_off_t)done, &chunk, x->buffer) != SQFS_OK ||
        chunk <= 0) {
      say("the appended squashfs image is corrupt (%s cannot be read)", path);
      close(fd);
      return false;
    }
    for (sqfs_off_t written = 0; written < chunk;) {
      ssize_t n = write(fd, x->buffer + written, (size_t)(chunk - written));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        report_write_error(x, path, errno);
        close(fd);
        return false;
      }
      written += n;
    }
    done += (uint64_t)chunk;
  }
  struct timespec times[2];
  set_times(times, inode);
  bool ok = fchmod(fd, mode) == 0 && futimens(fd, times) == 0;
  /* Some file systems report a failed write only at close, so its result counts too. */
  if (close(fd) != 0 || !ok) {
    report_write_error(x, path, errno);
    return false;
  }
  return true;
}

static bool copy_link(struct extraction *x, int dir, const char *name, const char *path,
                      sqfs_inode *inode) {
  size_t size = 0;
  if (sqfs_readlink(&x->image->ll.fs, inode, NULL, &size) != SQFS_OK) goto corrupt;
  char *target = malloc(size + 2);
  if (target == NULL) {
    say("out of memory reading the link %s", path);
    return false;
  }
  size += 1;
  if (sqfs_readlink(&x->image->ll.fs, inode, target, &size) != SQFS_OK) {
    free(target);
    goto corrupt;
  }
  /* The old entry goes only once the target has been read, so an unreadable link leaves it in
     place. */
  clear_place(dir, name);
  bool ok = symlinkat(target, dir, name) == 0;
  free(target);
  if (!ok) {
    report_write_error(x, path, errno);
    return false;
  }
  struct timespec times[2];
  set_times(times, inode);
  /* Sets the times of the link itself, not of its target. A failure here does not fail the
     extraction. */
  utimensat(dir, name, times, AT_SYMLINK_NOFOLLOW);
  return true;

corrupt:
  say("the appended squashfs image is corrupt (the link %s cannot be read)", path);
  return false;
}

/* Doubles a full array, so 16 levels become 32. realloc may move it: do not keep a struct level
   pointer across this call, index x->levels again. Pushing creates nothing on disk. */
static bool push_level(struct extraction *x, const char *name, const sqfs_inode *inode, mode_t mode,
                       bool taken) {
  if (x->depth == x->capacity) {
    size_t capacity = x->capacity * 2;
    struct level *levels = realloc(x->levels, capacity * sizeof *levels);
    if (levels == NULL) {
      say("out of memory walking the image");
      return false;
    }
    x->levels = levels;
    x->capacity = capacity;
  }
  struct level *level = &x->levels[x->depth++];
  level->fd = -1;
  level->taken = taken;
  snprintf(level->name, sizeof level->name, "%s", name);
  level->mode = mode;
  set_times(level->times, inode);
  return true;
}

/* The name goes straight to the *at calls, so it must be a single component; ".." or "a/b" would
   land in another directory. */
static bool valid_name(const char *name) {
  return *name != '\0' && strcmp(name, ".") != 0 && strcmp(name, "..") != 0 &&
         strchr(name, '/') == NULL;
}

/* One entry of the traversal: a directory is entered (and made when it
   matches), anything else is written when it matches. */
static bool extract_entry(struct extraction *x, sqfs_dir_entry *entry, const char *path) {
  const char *name = sqfs_dentry_name(entry);
  sqfs_inode inode;
  if (!valid_name(name) || sqfs_inode_get(&x->image->ll.fs, &inode, sqfs_dentry_inode(entry)) != SQFS_OK) {
    say("the appended squashfs image is corrupt (bad entry near %s)", path);
    return false;
  }
  /* set-id bits are dropped: the files belong to whoever extracts them */
  mode_t mode = inode.base.mode & 01777;
  bool wanted = x->options->pattern == NULL || x->levels[x->depth - 1].taken ||
                fnmatch(x->options->pattern, path, FNM_PATHNAME) == 0;

  bool ok = true;
  switch (inode.base.inode_type) {
    case SQUASHFS_DIR_TYPE:
    case SQUASHFS_LDIR_TYPE:
      /* Pushed even when unwanted: a deeper entry may still match, and the pop at the directory's
         end needs a level to remove. */
      if (!push_level(x, name, &inode, mode, wanted)) return false;
      if (wanted) ok = make_level(x, x->depth - 1, path);
      break;
    case SQUASHFS_REG_TYPE:
    case SQUASHFS_LREG_TYPE:
      if (!wanted) return true;
      ok = make_level(x, x->depth - 1, path) &&
           copy_file(x, x->levels[x->depth - 1].fd, name, path, &inode, mode);
      break;
    case SQUASHFS_SYMLINK_TYPE:
    case SQUASHFS_LSYMLINK_TYPE:
      if (!wanted) return true;
      ok = make_level(x, x->depth - 1, path) &&
           copy_link(x, x->levels[x->depth - 1].fd, name, path, &inode);
      break;
    case SQUASHFS_FIFO_TYPE:
    case SQUASHFS_LFIFO_TYPE:
      if (!wanted) return true;
      ok = make_level(x, x->depth - 1, path);
      if (ok) {
        clear_place(x->levels[x->depth - 1].fd, name);
        ok = mkfifoat(x->levels[x->depth - 1].fd, name, mode) == 0;
        if (!ok) report_write_error(x, path, errno);
      }
      break;
    default:
      /* device nodes and sockets have no place in an application's files */
      return true;
  }
  if (!ok || !wanted) return ok;
  x->options->extracted++;
  if (x->options->shown_as != NULL) printf("%s%s\n", x->options->shown_as, path);
  return true;
}

bool extract_image(struct image *image, const char *dest, struct extract_options *options) {
  options->extracted = 0;
  struct extraction x = {.image = image, .options = options, .dest = dest, .capacity = 16};
  x.levels = calloc(x.capacity, sizeof *x.levels);
  x.buffer = malloc(COPY_CHUNK);
  if (x.levels == NULL || x.buffer == NULL) {
    say("out of memory starting the extraction");
    free(x.levels);
    free(x.buffer);
    return false;
  }
  if (mkdir(dest, 0755) != 0 && errno != EEXIST) {
    report_write_error(&x, ".", errno);
    free(x.levels);
    free(x.buffer);
    return false;
  }
  /* the destination itself keeps its mode; it is never "finished". A
     directory there is extracted into; a link in its place is not followed,
     whatever it points to: the files would land elsewhere. */
  x.levels[0].fd = open(dest, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  x.depth = 1;
  bool ok = x.levels[0].fd >= 0;
  if (!ok) {
    /* Saved before lstat can change errno. The link test comes first because opening a link with
       these flags can also give ENOTDIR. */
    int error = errno;
    struct stat st;
    if (lstat(dest, &st) == 0 && S_ISLNK(st.st_mode))
      say("%s is a symbolic link; not extracting through it (move it away first)", dest);
    else if (error == ENOTDIR)
      say("%s is there and is not a directory; not extracting over it (move it away first)", dest);
    else
      report_write_error(&x, ".", error);
  }

  sqfs_traverse traverse;
  sqfs_err error = SQFS_OK;
  bool opened = ok && sqfs_traverse_open(&traverse, &image->ll.fs, sqfs_inode_root(&image->ll.fs)) == SQFS_OK;
  if (ok && !opened) {
    say("the appended squashfs image is corrupt (its root directory cannot be read)");
    ok = false;
  }
  /* The call returns false both at the end and on an error; the check of error after the loop
     tells them apart. */
  while (ok && sqfs_traverse_next(&traverse, &error)) {
    if (traverse.dir_end) {
      /* levels[0] must not be popped here: finish_level would apply its zeroed mode to the
         destination. */
      if (x.depth <= 1) {
        say("the appended squashfs image is corrupt (its directories do not nest)");
        ok = false;
      } else if (!finish_level(&x)) {
        report_write_error(&x, traverse.path, errno);
        ok = false;
      }
    } else {
      ok = extract_entry(&x, &traverse.entry, traverse.path);
    }
  }
  if (ok && error != SQFS_OK) {
    say("the appended squashfs image is corrupt (a directory cannot be read)");
    ok = false;
  }
  if (opened) sqfs_traverse_close(&traverse);
  while (x.depth > 1) finish_level(&x);
  if (x.levels[0].fd >= 0) close(x.levels[0].fd);
  free(x.levels);
  free(x.buffer);
  fflush(stdout);
  return ok;
}

/* Entries can be removed only from a directory that is writable and searchable, so 0555 becomes
   0755. Returning 0 keeps the walk going. */
static int make_writable(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
  (void)ftw;
  if (flag == FTW_D) chmod(path, (st->st_mode & 07777) | 0700);
  return 0;
}

static int remove_entry(const char *path, const struct stat *st, int flag, struct FTW *ftw) {
  (void)st, (void)flag, (void)ftw;
  remove(path);
  return 0;
}

/* The second walk uses FTW_DEPTH because a directory must be empty before remove() can take it.
   FTW_PHYS keeps links from being followed, so their targets stay untouched, and FTW_MOUNT keeps
   both walks on one file system. */
void remove_tree(const char *path) {
  /* read-only directories are opened up first, so their entries can go */
  nftw(path, make_writable, 16, FTW_PHYS | FTW_MOUNT);
  nftw(path, remove_entry, 16, FTW_PHYS | FTW_MOUNT | FTW_DEPTH);
}
