/* One-line messages on stderr, prefixed with the name the runtime was started by. */
#ifndef APPIMAGE_MESSAGES_H
#define APPIMAGE_MESSAGES_H

#include <stdarg.h>
#include <stddef.h>

/* The longest line written: name, message and line feed. A longer one is
   cut and ends in "...". */
enum { MESSAGE_LINE_MAX = 1024 };

void messages_set_name(const char *argv0);
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

/* The line say() writes, in line (of size bytes, at least 8): always ended by
   a line feed and a NUL. Returns its length. */
size_t messages_format(char *line, size_t size, const char *format, va_list args)
    __attribute__((format(printf, 3, 0)));

#endif
