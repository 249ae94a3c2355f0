/* What the runtime was asked to do: its own options are the first argument
   when that begins with --appimage-; everything else is AppRun's. */
#ifndef APPIMAGE_OPTIONS_H
#define APPIMAGE_OPTIONS_H

enum runtime_action {
  RUN_MOUNTED,    /* run AppRun from a FUSE mount of the image */
  RUN_EXTRACTED,  /* run AppRun from a temporary extracted copy */
  EXTRACT,        /* --appimage-extract [PATTERN] */
  SHOW_HELP,      /* --appimage-help */
  SHOW_OFFSET,    /* --appimage-offset */
  UNKNOWN_OPTION, /* another --appimage-* */
};

struct runtime_options {
  enum runtime_action action;
  const char *argv0;   /* argv[0], "" when the runtime was started without one */
  const char *option;  /* the --appimage-* argument given, or NULL */
  const char *pattern; /* EXTRACT: the paths wanted, NULL for all */
  /* RUN_*: NULL-terminated, AppRun's arguments from [1] on; [0] is free for
     AppRun's path */
  char **arguments;
};

/* extract_and_run is the value of APPIMAGE_EXTRACT_AND_RUN (or NULL). */
struct runtime_options parse_options(int argc, char **argv, const char *extract_and_run);

#endif
