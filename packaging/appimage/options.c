/*
 * Sorts the runtime's first argument into one of its own actions and leaves the rest to AppRun.
 * The environment value picks the starting action, and an option then overrides it. The returned
 * pointers lead into argv or static storage, so argv must outlive them.
 */
#include "options.h"

#include <stddef.h>
#include <string.h>

static const char prefix[] = "--appimage-";

struct runtime_options parse_options(int argc, char **argv, const char *extract_and_run) {
  /* Started with no arguments at all (execve allows it), argv[0] is already
     the terminator: AppRun then gets an argument list of its own. */
  static char *no_arguments[2];
  struct runtime_options options = {.action = RUN_MOUNTED, .argv0 = "", .arguments = no_arguments};
  if (extract_and_run != NULL && strcmp(extract_and_run, "1") == 0) options.action = RUN_EXTRACTED;
  if (argc < 1 || argv[0] == NULL) return options;
  options.argv0 = argv[0];
  options.arguments = argv;
  /* sizeof counts the terminating zero, so minus 1 compares just the 11 characters of the prefix. */
  if (argc < 2 || strncmp(argv[1], prefix, sizeof prefix - 1) != 0) return options;

  const char *option = options.option = argv[1];
  if (strcmp(option, "--appimage-help") == 0) {
    options.action = SHOW_HELP;
  } else if (strcmp(option, "--appimage-offset") == 0) {
    options.action = SHOW_OFFSET;
  } else if (strcmp(option, "--appimage-extract") == 0) {
    options.action = EXTRACT;
    options.pattern = argc > 2 ? argv[2] : NULL;
  } else if (strcmp(option, "--appimage-extract-and-run") == 0) {
    options.action = RUN_EXTRACTED;
    /* Slot [0] is now the option itself, free for AppRun's path. */
    options.arguments = argv + 1;
  } else {
    options.action = UNKNOWN_OPTION;
  }
  return options;
}
