/*
 * Puts an Xlib I/O error handler in front of the installed one, so a lost connection is reported
 * on standard error before the earlier handler runs.
 */
#include "host/shell/display_loss.hpp"

#include <gdk/gdkx.h>

#include <string>

#include "host/base/stderr_writer.hpp"

namespace veloran {
namespace {

XIOErrorHandler gdk_handler = nullptr;

// Runs inside Xlib, which ends the process once the handlers return.
int on_display_lost(Display* display) {
  const char* name = DisplayString(display);
  write_stderr_line(std::string("[cockpit] the X display ") + (name ? name : "") +
                    " went away; the window cannot go on without it, so Veloran ends");
  return gdk_handler ? gdk_handler(display) : 1;
}

}  // namespace

void say_when_the_display_goes() {
  GdkDisplay* display = gdk_display_get_default();
  // Installing twice would store on_display_lost as its own successor, and a lost display would
  // then recurse without end.
  if (!display || !GDK_IS_X11_DISPLAY(display) || gdk_handler) return;
  gdk_handler = XSetIOErrorHandler(on_display_lost);
}

}  // namespace veloran
