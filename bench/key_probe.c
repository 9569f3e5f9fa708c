// Key to echo, as a user sees it: presses a key with XTest and watches the screen until the echo is
// drawn. Prints one latency in milliseconds per line.
//
//   qm-key-probe TITLE COUNT
//
// TITLE names the top-level window (its WM_NAME); its shell must be at a prompt that echoes what is
// typed. The probe focuses the window, types "x" COUNT times (a Ctrl+U clears the line every
// LINE_KEYS keys) and times each key from the press to the first changed pixel that is not the
// blinking cursor: every key moves the cursor into a cell that has not changed before, so a change
// outside the cells already seen changing is the echo, never the blink.

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

enum {
    LINE_KEYS = 24,       // timed keys per line before the line is cleared: the cursor never wraps
    TIMEOUT_MS = 2000,    // an echo slower than this counts as lost
    SETTLE_MS = 120,      // after an echo: later frames of the same key land in the mask
    BLINK_WATCH_MS = 1400 // longer than two blink phases of any emulator here
};

typedef struct {
    int x, y, width, height;  // the window's frame, in root coordinates
    int top, rows;            // the watched band: rows of the frame where the cursor line lies
} Area;

static double now_ms(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

static Window find_window(Display* dpy, Window at, const char* title) {
    char* name = NULL;
    if (XFetchName(dpy, at, &name) && name) {
        bool match = strcmp(name, title) == 0;
        XFree(name);
        XWindowAttributes a;
        if (match && XGetWindowAttributes(dpy, at, &a) && a.map_state == IsViewable) return at;
    }
    Window root, parent, *children = NULL;
    unsigned count = 0;
    Window found = 0;
    if (XQueryTree(dpy, at, &root, &parent, &children, &count)) {
        for (unsigned i = 0; i < count && !found; ++i) found = find_window(dpy, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// The band as the screen shows it: with no compositor, the root window holds what is drawn.
static XImage* grab(Display* dpy, const Area* a) {
    return XGetImage(dpy, DefaultRootWindow(dpy), a->x, a->y + a->top, (unsigned)a->width, (unsigned)a->rows, AllPlanes,
                     ZPixmap);
}

static unsigned long pixel(XImage* img, int x, int y) {
    return *(const unsigned*)(img->data + (long)y * img->bytes_per_line + (long)x * (img->bits_per_pixel / 8));
}

// Any pixel of the band that differs from `before` and is not masked. Marks every differing pixel
// when `learn`. The mask covers the whole frame.
static bool changed(const Area* a, XImage* before, XImage* now, unsigned char* mask, bool learn) {
    bool any = false;
    for (int y = 0; y < now->height; ++y)
        for (int x = 0; x < now->width; ++x) {
            if (pixel(before, x, y) == pixel(now, x, y)) continue;
            unsigned char* m = &mask[(long)(y + a->top) * a->width + x];
            if (!*m) any = true;
            if (learn) *m = 1;
        }
    return any;
}

static void key(Display* dpy, KeySym sym, bool control) {
    KeyCode ctrl = XKeysymToKeycode(dpy, XK_Control_L), code = XKeysymToKeycode(dpy, sym);
    if (control) XTestFakeKeyEvent(dpy, ctrl, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, True, CurrentTime);
    XTestFakeKeyEvent(dpy, code, False, CurrentTime);
    if (control) XTestFakeKeyEvent(dpy, ctrl, False, CurrentTime);
    XFlush(dpy);
}

// Types one key and returns the milliseconds until its echo shows (-1: none within TIMEOUT_MS).
// Then marks what the key changed once drawing has settled.
static double type_key(Display* dpy, const Area* a, unsigned char* mask) {
    XImage* before = grab(dpy, a);
    double start = now_ms(), took = -1;
    key(dpy, XK_x, false);
    while (now_ms() - start < TIMEOUT_MS) {
        XImage* img = grab(dpy, a);
        bool echo = changed(a, before, img, mask, false);
        XDestroyImage(img);
        if (echo) {
            took = now_ms() - start;
            break;
        }
    }
    sleep_ms(SETTLE_MS);
    XImage* after = grab(dpy, a);
    changed(a, before, after, mask, true);
    XDestroyImage(after);
    XDestroyImage(before);
    return took;
}

// A fresh line: the idle frame's blinking is masked, then one untimed key shows where the cursor
// line lies, and the band shrinks to it (a whole frame is too slow to grab at every poll).
static void start_line(Display* dpy, Area* a, unsigned char* mask) {
    a->top = 0;
    a->rows = a->height;
    memset(mask, 0, (size_t)a->width * (size_t)a->height);
    XImage* first = grab(dpy, a);
    for (double end = now_ms() + BLINK_WATCH_MS; now_ms() < end; sleep_ms(20)) {
        XImage* img = grab(dpy, a);
        changed(a, first, img, mask, true);
        XDestroyImage(img);
    }
    XDestroyImage(first);
    type_key(dpy, a, mask);
    int lo = a->height, hi = -1;
    for (int y = 0; y < a->height; ++y)
        for (int x = 0; x < a->width; ++x)
            if (mask[(long)y * a->width + x]) {
                if (y < lo) lo = y;
                if (y > hi) hi = y;
            }
    if (hi < 0) return;  // nothing drew: keep watching the whole frame
    int margin = hi - lo + 1;
    a->top = lo > margin ? lo - margin : 0;
    a->rows = (hi + margin < a->height ? hi + margin + 1 : a->height) - a->top;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: qm-key-probe TITLE COUNT\n");
        return 2;
    }
    int count = atoi(argv[2]);
    Display* dpy = XOpenDisplay(NULL);
    int ev, er, major, minor;
    if (!dpy || !XTestQueryExtension(dpy, &ev, &er, &major, &minor)) {
        fprintf(stderr, "qm-key-probe: no display with the XTest extension\n");
        return 1;
    }
    Window win = 0;
    for (double end = now_ms() + 20000; !win && now_ms() < end; sleep_ms(100)) win = find_window(dpy, DefaultRootWindow(dpy), argv[1]);
    if (!win) {
        fprintf(stderr, "qm-key-probe: no window titled %s\n", argv[1]);
        return 1;
    }
    XWindowAttributes wa;
    XGetWindowAttributes(dpy, win, &wa);
    Area a = {0, 0, wa.width, wa.height, 0, wa.height};
    Window child;
    XTranslateCoordinates(dpy, win, DefaultRootWindow(dpy), 0, 0, &a.x, &a.y, &child);
    // A window drawing its own frame reaches past the screen's edges with its shadow margins; the
    // screen can only be read where it exists.
    int screen_w = DisplayWidth(dpy, DefaultScreen(dpy)), screen_h = DisplayHeight(dpy, DefaultScreen(dpy));
    if (a.x < 0) a.width += a.x, a.x = 0;
    if (a.y < 0) a.height += a.y, a.y = 0;
    if (a.x + a.width > screen_w) a.width = screen_w - a.x;
    if (a.y + a.height > screen_h) a.height = screen_h - a.y;
    a.rows = a.height;
    XRaiseWindow(dpy, win);
    XWarpPointer(dpy, None, win, 0, 0, 0, 0, wa.width / 2, wa.height / 2);
    XSetInputFocus(dpy, win, RevertToParent, CurrentTime);
    XSync(dpy, False);
    sleep_ms(300);

    unsigned char* mask = calloc((size_t)a.width * (size_t)a.height, 1);
    int lost = 0;
    for (int i = 0; i < count; ++i) {
        if (i % LINE_KEYS == 0) {
            if (i) key(dpy, XK_u, true);
            sleep_ms(300);
            start_line(dpy, &a, mask);
        }
        double took = type_key(dpy, &a, mask);
        if (took < 0) ++lost;
        else printf("%.3f\n", took);
        fflush(stdout);
    }
    key(dpy, XK_u, true);
    XCloseDisplay(dpy);
    free(mask);
    if (lost) fprintf(stderr, "qm-key-probe: %d of %d keys drew no echo within %d ms\n", lost, count, TIMEOUT_MS);
    return lost ? 1 : 0;
}
