#include "messages.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static const char *program_name = "runtime";

void messages_set_name(const char *argv0) {
  if (argv0 == NULL || *argv0 == '\0') return;
  const char *slash = strrchr(argv0, '/');
  program_name = slash ? slash + 1 : argv0;
}

void say(const char *format, ...) {
  /* Built in one buffer and written at once, so lines from the runtime and
     the program it runs do not interleave mid-line. */
  char line[1024];
  int used = snprintf(line, sizeof line, "%s: ", program_name);
  va_list args;
  va_start(args, format);
  vsnprintf(line + used, sizeof line - (size_t)used - 1, format, args);
  va_end(args);
  strcat(line, "\n");
  fputs(line, stderr);
}
