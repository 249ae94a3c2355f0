/* One-line messages on stderr, prefixed with the name the runtime was started by. */
#ifndef APPIMAGE_MESSAGES_H
#define APPIMAGE_MESSAGES_H

void messages_set_name(const char *argv0);
void say(const char *format, ...) __attribute__((format(printf, 1, 2)));

#endif
