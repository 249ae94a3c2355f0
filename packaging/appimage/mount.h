/* Serves the image read-only through FUSE from a child process. */
#ifndef APPIMAGE_MOUNT_H
#define APPIMAGE_MOUNT_H

#include "image.h"

#include <limits.h>
#include <stdbool.h>
#include <sys/types.h>

struct mount {
  char dir[PATH_MAX];
  pid_t server;
  int keep_alive; /* the server unmounts once this pipe closes */
};

/* Mounts the image at a fresh directory made from template (mkdtemp style).
   False, with the reason in why, when FUSE cannot be used; nothing is left. */
bool mount_image(struct image *image, const char *template, struct mount *mount, char *why,
                 size_t why_size);

/* Unmounts, removes the directory and waits for the server. */
void mount_release(struct mount *mount);

#endif
