/* Runs AppRun from a directory holding the image's files. */
#ifndef APPIMAGE_LAUNCH_H
#define APPIMAGE_LAUNCH_H

struct launch {
  const char *appdir;   /* the mount point or the extracted copy */
  const char *appimage; /* absolute path of the AppImage, links resolved */
  const char *file_id;  /* "device:inode" of the AppImage as the runtime opened it */
  const char *argv0;    /* argv[0] as the runtime got it */
  char **arguments;     /* for AppRun, NULL-terminated */
};

/* Runs <appdir>/AppRun, waits for it and returns its status as a shell
   would: the exit code, or 128 + n after signal n; 126/127 (after a
   message) when it cannot be started. Signals sent to the runtime by other
   processes are passed on to AppRun. */
int launch_apprun(const struct launch *launch);

#endif
