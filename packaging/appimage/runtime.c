/* Runtime of the cockpit's AppImage: a small ELF program followed by a
   squashfs image of the application's files. It mounts the image through
   FUSE (or, without FUSE, extracts it to a temporary directory) and runs the
   image's AppRun with the arguments it was given. */
#include "extract.h"
#include "image.h"
#include "launch.h"
#include "messages.h"
#include "mount.h"
#include "options.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char help[] =
    "This is an AppImage: a runtime followed by a squashfs image of an application.\n"
    "Run it to start the application; all arguments go to the application unless\n"
    "the first one is one of these:\n"
    "  --appimage-help              show this text\n"
    "  --appimage-offset            print where the image starts in this file\n"
    "  --appimage-extract [PATTERN] extract the image to ./squashfs-root, or only the\n"
    "                               paths matching the shell pattern (e.g. 'usr/share/*',\n"
    "                               where * stops at a slash; a matching directory\n"
    "                               brings all it holds)\n"
    "  --appimage-extract-and-run [ARGS...]\n"
    "                               run without FUSE, from a temporary extracted copy\n"
    "Environment: APPIMAGE_EXTRACT_AND_RUN=1 is the same as --appimage-extract-and-run;\n"
    "TMPDIR is where the mount point or the copy goes (default /tmp).\n"
    "The application gets APPIMAGE (this file), APPDIR (its files), ARGV0, and\n"
    "VELORAN_APPIMAGE_ID (the device and inode of this file, to check APPIMAGE by).\n";

/* A mkdtemp template in $TMPDIR: <kind><first letters of the file's name>XXXXXX */
static void temporary_template(char *out, size_t size, const char *kind, const char *appimage) {
  /* Only the part after the last slash counts; a name without a slash is used whole. */
  const char *base = strrchr(appimage, '/');
  base = base ? base + 1 : appimage;
  /* Seven zeroed bytes hold six characters and a terminator that the loop never overwrites. Other
     characters are skipped, not replaced: "My App-1.AppImage" gives "MyApp-". */
  char short_name[7] = {0};
  for (size_t i = 0, n = 0; base[i] != '\0' && n < 6; i++) {
    char c = base[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-')
      short_name[n++] = c;
  }
  const char *tmp = getenv("TMPDIR");
  if (tmp == NULL || *tmp == '\0') tmp = "/tmp";
  /* A TMPDIR too long for the buffer cuts off the closing XXXXXX, which mkdtemp needs, so the
     caller then gets an error from mkdtemp. */
  snprintf(out, size, "%s/%s%sXXXXXX", tmp, kind, short_name);
}

/* Returns AppRun's status, or 1 when the copy could not be made. Once the directory exists, the
   image is closed here whether or not the extraction worked, so callers must not use it
   afterwards. */
static int run_extracted(struct image *image, struct launch *launch) {
  char dir[PATH_MAX];
  temporary_template(dir, sizeof dir, ".extract_", launch->appimage);
  if (mkdtemp(dir) == NULL) {
    say("cannot make a directory to extract into (%s): %s", dir, strerror(errno));
    return 1;
  }
  /* Zeroed options carry no pattern, so the whole image is wanted. */
  struct extract_options quiet = {0};
  bool extracted = extract_image(image, dir, &quiet);
  image_close(image);
  int status = 1;
  if (extracted) {
    /* appdir points into this function's own buffer, so launch must not be used for it after the
       return. */
    launch->appdir = dir;
    status = launch_apprun(launch);
  }
  /* Also reached after a failed extraction, so that a partial copy is not left in the temporary
     directory. */
  remove_tree(dir);
  return status;
}

/* Takes over the image as run_extracted does. When the mount fails the image is still open and is
   handed on to run_extracted, which closes it; closing it here first would break that fallback. */
static int run_mounted(struct image *image, struct launch *launch) {
  char template[PATH_MAX], why[PATH_MAX + 128];
  temporary_template(template, sizeof template, ".mount_", launch->appimage);
  struct mount mount;
  if (!mount_image(image, template, &mount, why, sizeof why)) {
    say("cannot mount the image (%s); running it from a temporary copy instead", why);
    return run_extracted(image, launch);
  }
  image_close(image);
  launch->appdir = mount.dir;
  int status = launch_apprun(launch);
  /* Has to follow launch_apprun, because the program's files come from this mount. */
  mount_release(&mount);
  return status;
}

/* The file's identity as the program gets it: the device and inode of the
   file this runtime opened, which the program compares with the file APPIMAGE
   names before it trusts that variable. */
static void file_identity(const struct image *image, char *out, size_t size) {
  /* Asks the open descriptor, not the path, so a file renamed over the path in the meantime does
     not change the answer. Device 2049 and inode 131 give "2049:131". */
  struct stat st;
  if (fstat(image->fd, &st) == 0)
    snprintf(out, size, "%llu:%llu", (unsigned long long)st.st_dev, (unsigned long long)st.st_ino);
  else
    snprintf(out, size, "unknown");
}

/* Help and unknown options are answered before the runtime looks for its own file. The offset
   needs that file but no opened image; extracting and running need both. */
int main(int argc, char **argv) {
  struct runtime_options options = parse_options(argc, argv, getenv("APPIMAGE_EXTRACT_AND_RUN"));
  messages_set_name(options.argv0);
  if (options.action == SHOW_HELP) {
    fputs(help, stdout);
    return 0;
  }
  if (options.action == UNKNOWN_OPTION) {
    say("unknown option %s (see --appimage-help)", options.option);
    return 1;
  }

  char self[PATH_MAX];
  /* argv[0] is chosen by whoever starts the program and may be a bare name or a relative path, so
     the file is found through the kernel's link instead. */
  if (realpath("/proc/self/exe", self) == NULL) {
    say("cannot find this program's own file through /proc/self/exe: %s", strerror(errno));
    return 1;
  }
  if (options.action == SHOW_OFFSET) {
    FILE *file = fopen(self, "rb");
    /* -1 covers two failures. image_offset has already given its message, so only a failed fopen
       is reported here, while errno still belongs to it. */
    off_t offset = file ? image_offset(fileno(file)) : -1;
    if (file == NULL) say("cannot open %s: %s", self, strerror(errno));
    else fclose(file);
    if (offset < 0) return 1;
    printf("%lld\n", (long long)offset);
    return 0;
  }

  struct image image;
  /* From here on, a return has to close the image first or pass it to a function that does. */
  if (!image_open(&image, self)) return 1;

  if (options.action == EXTRACT) {
    struct extract_options extract = {.pattern = options.pattern, .shown_as = "squashfs-root/"};
    bool ok = extract_image(&image, "squashfs-root", &extract);
    image_close(&image);
    /* A pattern that matches nothing is only mentioned: ok stays true and the exit status is 0. */
    if (ok && extract.pattern != NULL && extract.extracted == 0)
      say("nothing in the image matches %s", extract.pattern);
    return ok ? 0 : 1;
  }

  /* Checked before a mount or a copy is made, so an image that cannot be run costs neither. */
  if (!image_has_apprun(&image)) {
    image_close(&image);
    return 1;
  }
  /* Two 64-bit numbers take at most 20 digits each, so with the colon and the terminator 42 bytes
     are enough. */
  char identity[64];
  file_identity(&image, identity, sizeof identity);
  struct launch launch = {
      .appimage = self, .file_id = identity, .argv0 = options.argv0, .arguments = options.arguments};
  return options.action == RUN_EXTRACTED ? run_extracted(&image, &launch) : run_mounted(&image, &launch);
}
