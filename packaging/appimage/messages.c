#include "messages.h"

#include <stdbool.h>
#include <stdio.h>
#include <string.h>

/* argv[0] is whatever the caller chose; at most this much of its last part
   is shown */
enum { NAME_SHOWN = 255 };

static const char *program_name = "runtime";

void messages_set_name(const char *argv0) {
  if (argv0 == NULL || *argv0 == '\0') return;
  const char *slash = strrchr(argv0, '/');
  program_name = slash && slash[1] != '\0' ? slash + 1 : argv0;
}

/* How much of a snprintf-style result went into room bytes (the NUL aside). */
static size_t written(int wanted, size_t room) {
  if (wanted < 0) return 0;
  return (size_t)wanted < room ? (size_t)wanted : room - 1;
}

size_t messages_format(char *line, size_t size, const char *format, va_list args) {
  /* the text may fill all but the line feed and the NUL */
  size_t text_max = size - 2;
  int wanted_name = snprintf(line, text_max + 1, "%.*s: ", NAME_SHOWN, program_name);
  size_t used = written(wanted_name, text_max + 1);
  int wanted_message = vsnprintf(line + used, text_max + 1 - used, format, args);
  size_t end = used + written(wanted_message, text_max + 1 - used);
  bool cut = wanted_name < 0 || wanted_message < 0 || (size_t)wanted_name + (size_t)wanted_message > text_max;
  if (cut) {
    end = text_max;
    memcpy(line + end - 3, "...", 3);
  }
  line[end] = '\n';
  line[end + 1] = '\0';
  return end + 1;
}

void say(const char *format, ...) {
  /* Built in one buffer and written at once, so lines from the runtime and
     the program it runs do not interleave mid-line. */
  char line[MESSAGE_LINE_MAX + 1];
  va_list args;
  va_start(args, format);
  size_t length = messages_format(line, sizeof line, format, args);
  va_end(args);
  fwrite(line, 1, length, stderr);
}
