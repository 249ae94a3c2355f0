/* The squashfs reader and its FUSE operations. Its config.h defines
   _POSIX_C_SOURCE, which the system headers (already read with _GNU_SOURCE)
   have defined differently; dropping ours first keeps the build quiet. */
#ifndef APPIMAGE_SQUASHFS_H
#define APPIMAGE_SQUASHFS_H

#include <sys/types.h>
#undef _POSIX_C_SOURCE
#include <squashfuse/ll.h>

#endif
