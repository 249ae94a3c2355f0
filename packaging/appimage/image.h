/* The squashfs image appended to the runtime's own ELF file. */
#ifndef APPIMAGE_IMAGE_H
#define APPIMAGE_IMAGE_H

#include "squashfs.h"

#include <stdbool.h>
#include <sys/types.h>

struct image {
  sqfs_ll ll;  /* ll.fs is the reader; the FUSE server takes the whole */
  int fd;
  off_t offset;
};

/* Where the image starts in the ELF file open at fd: right after the section
   header table, which the linker puts last. -1 (with a message) when fd does
   not hold a runtime this one can read. */
off_t image_offset(int fd);

/* Opens the image appended to the file at path; false after a message. */
bool image_open(struct image *image, const char *path);
void image_close(struct image *image);

/* True when the image holds AppRun (a file, or a link to one); otherwise says so. */
bool image_has_apprun(struct image *image);

#endif
