/* paintwatch: the start-up benchmark's two small helpers in one binary.
 *
 *   paintwatch stamp FILE PROGRAM [ARG...]
 *       Writes CLOCK_MONOTONIC (ns) to FILE, then execs PROGRAM in place, so
 *       the stamp is the moment the program itself starts (same PID). The
 *       program is made a child subreaper first, so helpers it daemonises
 *       (double fork) stay among its descendants and count towards its memory.
 *
 *   paintwatch watch [-i INTERVAL_MS] [-t TIMEOUT_MS] [-v]
 *       Polls the X server on $DISPLAY for the first viewable top-level
 *       window of at least 600x400, then grabs the central 360x120 of it
 *       every INTERVAL_MS (default 10) and prints, with CLOCK_MONOTONIC ns:
 *         map   NS WINDOW WxH   the window became viewable
 *         bg    NS              most of the region shows the page's
 *                               near-black green-tinted background
 *         mark  NS COUNT        the brand mark's green is on screen
 *       then exits 0. Exits 2 on timeout. With -v it also prints every
 *       frame's mean colour ("frame NS R G B") for checking the thresholds.
 *
 * The helper is started before the program and only reads the screen, so it
 * measures every program the same way without touching any of them.
 */
#define _GNU_SOURCE
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

/* The middle of the window: the page centres its one panel there, with the
 * brand mark about 90 px left of the middle. */
enum { REGION_W = 360, REGION_H = 120 };

static int64_t now_ns(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

static void sleep_until(int64_t deadline_ns) {
  struct timespec ts = {deadline_ns / 1000000000, deadline_ns % 1000000000};
  while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, NULL) == EINTR) {
  }
}

static int stamp(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: paintwatch stamp FILE PROGRAM [ARG...]\n");
    return 64;
  }
  FILE* f = fopen(argv[2], "w");
  if (!f) {
    perror(argv[2]);
    return 1;
  }
  fprintf(f, "%lld\n", (long long)now_ns());
  fclose(f);
  prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0);
  execvp(argv[3], argv + 3);
  perror(argv[3]);
  return 127;
}

/* Windows come and go while we look at them; a vanished window is not an
 * error worth dying for. */
static int ignore_x_errors(Display* dpy, XErrorEvent* ev) {
  (void)dpy;
  (void)ev;
  return 0;
}

static Window find_top_level(Display* dpy, int* w, int* h) {
  Window root_ret, parent_ret, *children = NULL;
  unsigned int n = 0;
  Window found = 0;
  if (!XQueryTree(dpy, DefaultRootWindow(dpy), &root_ret, &parent_ret, &children, &n)) return 0;
  for (unsigned int i = 0; i < n && !found; ++i) {
    XWindowAttributes a;
    if (!XGetWindowAttributes(dpy, children[i], &a)) continue;
    if (a.map_state == IsViewable && a.class == InputOutput && a.width >= 600 && a.height >= 400) {
      found = children[i];
      *w = a.width;
      *h = a.height;
    }
  }
  if (children) XFree(children);
  return found;
}

static unsigned channel(unsigned long pixel, unsigned long mask) {
  if (!mask) return 0;
  int shift = __builtin_ctzl(mask);
  unsigned long v = (pixel & mask) >> shift;
  unsigned long max = mask >> shift;
  return (unsigned)(v * 255 / max);
}

static int watch(int argc, char** argv) {
  int interval_ms = 10, timeout_ms = 30000, verbose = 0;
  for (int i = 2; i < argc; ++i) {
    if (!strcmp(argv[i], "-i") && i + 1 < argc) {
      interval_ms = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "-t") && i + 1 < argc) {
      timeout_ms = atoi(argv[++i]);
    } else if (!strcmp(argv[i], "-v")) {
      verbose = 1;
    } else {
      fprintf(stderr, "usage: paintwatch watch [-i INTERVAL_MS] [-t TIMEOUT_MS] [-v]\n");
      return 64;
    }
  }
  Display* dpy = XOpenDisplay(NULL);
  if (!dpy) {
    fprintf(stderr, "paintwatch: cannot open display\n");
    return 1;
  }
  XSetErrorHandler(ignore_x_errors);
  /* The previous run's window can outlive its program by a moment (the
   * server has not yet dealt with the closed connection); taken for this
   * run's, it would "paint" before this program even starts. Ready means
   * no such window shows (or ten seconds went by). */
  {
    int old_w, old_h;
    const int64_t give_up = now_ns() + 10LL * 1000000000;
    while (find_top_level(dpy, &old_w, &old_h) && now_ns() < give_up) sleep_until(now_ns() + 10 * 1000000);
  }
  printf("ready %lld\n", (long long)now_ns());
  fflush(stdout);

  const int64_t start = now_ns();
  const int64_t step = (int64_t)interval_ms * 1000000;
  int64_t tick = start;
  Window win = 0;
  int w = 0, h = 0, seen_bg = 0;
  for (;;) {
    const int64_t t = now_ns();
    if (t - start > (int64_t)timeout_ms * 1000000) {
      printf("timeout %lld\n", (long long)t);
      fflush(stdout);
      return 2;
    }
    if (!win) {
      win = find_top_level(dpy, &w, &h);
      if (win) {
        printf("map %lld 0x%lx %dx%d\n", (long long)t, (unsigned long)win, w, h);
        fflush(stdout);
      }
    }
    if (win) {
      const int rw = w < REGION_W ? w : REGION_W, rh = h < REGION_H ? h : REGION_H;
      XImage* img = XGetImage(dpy, win, (w - rw) / 2, (h - rh) / 2, rw, rh, AllPlanes, ZPixmap);
      const int64_t tg = now_ns();
      if (!img) {
        /* The window went away (a start-up splash or a re-created window):
         * look for the top level again. */
        win = 0;
      } else {
        long green = 0, bg = 0;
        uint64_t sr = 0, sg = 0, sb = 0;
        /* The usual 24-bit TrueColor visual: read the words directly, which
         * keeps the watcher's own CPU use small next to what it measures. */
        const int direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                           img->red_mask == 0xff0000 && img->green_mask == 0xff00 && img->blue_mask == 0xff;
        for (int y = 0; y < rh; ++y) {
          const uint32_t* row = (const uint32_t*)(img->data + (size_t)y * img->bytes_per_line);
          for (int x = 0; x < rw; ++x) {
            int r, g, b;
            if (direct) {
              r = (row[x] >> 16) & 0xff;
              g = (row[x] >> 8) & 0xff;
              b = row[x] & 0xff;
            } else {
              const unsigned long p = XGetPixel(img, x, y);
              r = channel(p, img->red_mask);
              g = channel(p, img->green_mask);
              b = channel(p, img->blue_mask);
            }
            sr += r;
            sg += g;
            sb += b;
            /* The mark's gradient (#7ad972..#4fb958, #3b8f46), even part-way
             * through its fade-in; the background glow is far darker. */
            if (g >= 60 && g - r >= 30 && g - b >= 30) ++green;
            /* The page background: #0a0d0a under a faint green glow and
             * grid. An unpainted window is pure black or light grey. */
            if (r <= 40 && b <= 40 && g <= 48 && g >= 6 && g >= r && g >= b) ++bg;
          }
        }
        XDestroyImage(img);
        const long n = (long)rw * rh;
        if (verbose)
          printf("frame %lld %llu %llu %llu green=%ld bg=%ld\n", (long long)tg, (unsigned long long)(sr / n),
                 (unsigned long long)(sg / n), (unsigned long long)(sb / n), green, bg);
        if (!seen_bg && bg * 10 >= n * 8) {
          seen_bg = 1;
          printf("bg %lld\n", (long long)tg);
        }
        if (green >= 20) {
          printf("mark %lld %ld\n", (long long)tg, green);
          fflush(stdout);
          return 0;
        }
        fflush(stdout);
      }
    }
    tick += step;
    const int64_t after = now_ns();
    if (tick < after) tick = after; /* a slow grab: do not try to catch up */
    sleep_until(tick);
  }
}

int main(int argc, char** argv) {
  if (argc >= 2 && !strcmp(argv[1], "stamp")) return stamp(argc, argv);
  if (argc >= 2 && !strcmp(argv[1], "watch")) return watch(argc, argv);
  fprintf(stderr, "usage: paintwatch stamp FILE PROGRAM [ARG...] | paintwatch watch [-i MS] [-t MS] [-v]\n");
  return 64;
}
