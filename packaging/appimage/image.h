/* The squashfs image appended to the runtime's own ELF file. */
#ifndef APPIMAGE_IMAGE_H
#define APPIMAGE_IMAGE_H

#include "offset.h"
#include "squashfs.h"

#include <stdbool.h>
#include <sys/types.h>

struct image {
  sqfs_ll ll;  /* ll.fs is the reader; the FUSE server takes the whole */
  int fd;
  off_t offset;
};

/* Opens the image appended to the file at path; false after a message. */
bool image_open(struct image *image, const char *path);
void image_close(struct image *image);

/* True when the image holds AppRun (a file, or a link to one); otherwise says so. */
bool image_has_apprun(struct image *image);

#endif
