/* damagewatch: how much of a window is repainted, as the X server sees it.
 *
 *   damagewatch WINDOW SECONDS
 *
 * Listens for the X DAMAGE extension's raw rectangles on WINDOW (an X id,
 * decimal or 0x hex, on $DISPLAY; "largest" for the largest viewable
 * top-level window, which on a benchmark's own X server is the program's)
 * for SECONDS and prints one line:
 *
 *   damage SECONDS UPDATES RECTS PIXELS FULL WIDTHxHEIGHT
 *
 * RECTS rectangles covering PIXELS pixels in all (overlaps counted each
 * time), grouped into UPDATES: rectangles that come within 4 ms of each
 * other belong to one update (GTK copies one repaint to the window in a
 * burst). FULL counts the updates that covered more than half the window.
 * Without a compositor, GTK draws a window's repaints straight into it, so
 * this is the area the program painted. With DAMAGEWATCH_RECTS set in the
 * environment it also prints every rectangle as "rect MS X Y W H" (ms from
 * the start), for finding what repaints. Exits 2 when the window or the
 * extension is missing.
 */
#include <X11/Xlib.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static int64_t now_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

static int missing_window = 0;
static int on_error(Display* dpy, XErrorEvent* e) {
  (void)dpy;
  if (e->error_code == BadWindow || e->error_code == BadDrawable) missing_window = 1;
  return 0;
}

/* The largest viewable child of the root window. */
static Window largest_window(Display* dpy) {
  Window root_return, parent, *children = NULL, best = 0;
  unsigned int n = 0;
  int64_t best_area = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_return, &parent, &children, &n)) return 0;
  for (unsigned int i = 0; i < n; i++) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a) || a.map_state != IsViewable) continue;
    int64_t area = (int64_t)a.width * a.height;
    if (area > best_area) best_area = area, best = children[i];
  }
  if (children) XFree(children);
  return best;
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: damagewatch WINDOW SECONDS\n");
    return 64;
  }
  double seconds = atof(argv[2]);
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "damagewatch: cannot open the display\n");
    return 2;
  }
  Window window = strcmp(argv[1], "largest") == 0 ? largest_window(dpy) : (Window)strtoul(argv[1], NULL, 0);
  int event_base, error_base;
  if (!XDamageQueryExtension(dpy, &event_base, &error_base)) {
    fprintf(stderr, "damagewatch: the X server has no DAMAGE extension\n");
    return 2;
  }
  XSetErrorHandler(on_error);
  XWindowAttributes attrs;
  if (!XGetWindowAttributes(dpy, window, &attrs) || missing_window) {
    fprintf(stderr, "damagewatch: no window %s\n", argv[1]);
    return 2;
  }
  int64_t window_area = (int64_t)attrs.width * attrs.height;
  Damage damage = XDamageCreate(dpy, window, XDamageReportRawRectangles);
  XSync(dpy, False);

  int64_t start = now_ms(), end = start + (int64_t)(seconds * 1000);
  int64_t updates = 0, rects = 0, pixels = 0, full = 0, update_area = 0, last_rect = -1000;
  struct pollfd pfd = {.fd = ConnectionNumber(dpy), .events = POLLIN};
  for (;;) {
    while (XPending(dpy)) {
      XEvent ev;
      XNextEvent(dpy, &ev);
      if (ev.type != event_base + XDamageNotify) continue;
      XDamageNotifyEvent* d = (XDamageNotifyEvent*)&ev;
      int64_t t = now_ms();
      if (t - last_rect > 4) {
        if (update_area * 2 > window_area) full++;
        updates++;
        update_area = 0;
      }
      last_rect = t;
      if (getenv("DAMAGEWATCH_RECTS")) printf("rect %lld %d %d %d %d\n", (long long)(t - start), d->area.x, d->area.y, d->area.width, d->area.height);
      int64_t area = (int64_t)d->area.width * d->area.height;
      rects++;
      pixels += area;
      update_area += area;
    }
    int64_t left = end - now_ms();
    if (left <= 0 || missing_window) break;
    poll(&pfd, 1, (int)(left < 100 ? left : 100));
  }
  if (update_area * 2 > window_area) full++;
  XDamageDestroy(dpy, damage);
  XCloseDisplay(dpy);
  printf("damage %.1f %lld %lld %lld %lld %dx%d\n", (now_ms() - start) / 1000.0, (long long)updates,
         (long long)rects, (long long)pixels, (long long)full, attrs.width, attrs.height);
  return missing_window ? 2 : 0;
}
