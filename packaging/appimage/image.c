/*
 * Opens the squashfs image that follows the ELF part of a file and checks that it can be used.
 * image_open finds the start through image_offset, compares the superblock with the file's size,
 * then hands descriptor and offset to the squashfs reader. The other functions need an image that
 * was opened successfully, except that image_close also accepts one whose opening failed.
 */
#include "image.h"

#include "messages.h"

#include <endian.h>
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* A short read counts as failure, so the caller never sees a partly filled buffer. */
static bool read_at(int fd, void *buffer, size_t size, off_t at) {
  ssize_t got = pread(fd, buffer, size, at);
  return got == (ssize_t)size;
}

static const char *open_error(sqfs_err error) {
  switch (error) {
    case SQFS_BADFORMAT: return "the appended image is not a squashfs image this runtime reads";
    case SQFS_BADVERSION: return "the appended squashfs image has an unsupported version";
    case SQFS_BADCOMP: return "the appended squashfs image uses a compression this runtime cannot read";
    case SQFS_UNSUP: return "the appended squashfs image uses a feature this runtime does not support";
    default: return "the appended squashfs image is corrupt (its tables cannot be read)";
  }
}

bool image_open(struct image *image, const char *path) {
  memset(image, 0, sizeof *image);
  image->fd = open(path, O_RDONLY | O_CLOEXEC);
  if (image->fd < 0) {
    say("cannot open %s: %s", path, strerror(errno));
    return false;
  }
  struct stat st;
  image->offset = image_offset(image->fd);
  if (image->offset < 0 || fstat(image->fd, &st) != 0) goto fail;

  /* Checked before the reader sees it, so a missing or cut-short image gets
     its own message rather than a read error from deep inside. */
  struct squashfs_super_block super;
  if (st.st_size <= image->offset) {
    say("no squashfs image is appended to this file (it ends at the runtime's end, offset %lld)",
        (long long)image->offset);
    goto fail;
  }
  if (!read_at(image->fd, &super, sizeof super, image->offset) ||
      le32toh(super.s_magic) != SQUASHFS_MAGIC) {
    say("no squashfs image is appended to this file (nothing at offset %lld is one)",
        (long long)image->offset);
    goto fail;
  }
  uint64_t used = le64toh(super.bytes_used);
  /* Positive, because a file ending at or before the offset was refused above. With a file of 5000
     bytes and an offset of 2000, 3000 are present: an image claiming 4096 is truncated, while one
     claiming 2500 passes with bytes to spare. */
  uint64_t present = (uint64_t)(st.st_size - image->offset);
  if (used > present) {
    say("the appended squashfs image is truncated (%llu of its %llu bytes are present)",
        (unsigned long long)present, (unsigned long long)used);
    goto fail;
  }

  sqfs_err error = sqfs_init(&image->ll.fs, image->fd, (size_t)image->offset);
  if (error != SQFS_OK) {
    say("%s", open_error(error));
    goto fail;
  }
  sqfs_inode root;
  /* Reading the root inode now brings out damaged metadata here instead of at first use. */
  if (sqfs_inode_get(&image->ll.fs, &root, sqfs_inode_root(&image->ll.fs)) != SQFS_OK) {
    sqfs_destroy(&image->ll.fs);
    say("%s", open_error(SQFS_ERR));
    goto fail;
  }
  return true;

fail:
  close(image->fd);
  image->fd = -1;
  return false;
}

void image_close(struct image *image) {
  /* The -1 set by a failed open or an earlier close makes this call do nothing. */
  if (image->fd < 0) return;
  sqfs_destroy(&image->ll.fs);
  close(image->fd);
  image->fd = -1;
}

bool image_has_apprun(struct image *image) {
  sqfs_inode inode;
  bool found = false;
  if (sqfs_inode_get(&image->ll.fs, &inode, sqfs_inode_root(&image->ll.fs)) != SQFS_OK ||
      sqfs_lookup_path(&image->ll.fs, &inode, "AppRun", &found) != SQFS_OK) {
    say("the appended squashfs image is corrupt (its root directory cannot be read)");
    return false;
  }
  /* The lookup replaced the root in inode with the entry found; 0 matches none of the types below.
     A link is accepted without checking its target. */
  int type = found ? inode.base.inode_type : 0;
  bool runnable = type == SQUASHFS_REG_TYPE || type == SQUASHFS_LREG_TYPE ||
                  type == SQUASHFS_SYMLINK_TYPE || type == SQUASHFS_LSYMLINK_TYPE;
  if (!runnable) say(found ? "AppRun in the image is not a file" : "the image has no AppRun");
  return runnable;
}
