/* The one part of a window manager that the full screen flows need, for a display that
 * has none: a window that asks for _NET_WM_STATE_FULLSCREEN (EWMH, a client message to the
 * root window) is given the whole screen and the state, and its earlier place and size
 * back when it asks to leave. It redirects nothing: every other request goes to the X
 * server as without it. Prints "ready" once it listens.
 * usage: kaldo-e2e-full-screen (DISPLAY from the environment) */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdio.h>

#define MAX_WINDOWS 64

struct Kept {
    Window window;
    int x, y;
    unsigned width, height;
    int full;
};

static struct Kept kept[MAX_WINDOWS];

static struct Kept* kept_of(Window window) {
    for (int i = 0; i < MAX_WINDOWS; ++i) {
        if (kept[i].window == window) return &kept[i];
    }
    for (int i = 0; i < MAX_WINDOWS; ++i) {
        if (kept[i].window == None) {
            kept[i].window = window;
            kept[i].full = 0;
            return &kept[i];
        }
    }
    return NULL;
}

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (display == NULL) {
        fprintf(stderr, "cannot open the display\n");
        return 1;
    }
    const Window root = DefaultRootWindow(display);
    const Atom state = XInternAtom(display, "_NET_WM_STATE", False);
    const Atom full_screen = XInternAtom(display, "_NET_WM_STATE_FULLSCREEN", False);
    const Atom supported = XInternAtom(display, "_NET_SUPPORTED", False);
    const Atom check = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    /* What the toolkits look for before they ask a window manager for a state. */
    const Window self = XCreateSimpleWindow(display, root, -10, -10, 1, 1, 0, 0, 0);
    XChangeProperty(display, self, check, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&self, 1);
    XChangeProperty(display, self, name, utf8, 8, PropModeReplace, (unsigned char*)"kaldo-e2e", 9);
    XChangeProperty(display, root, check, XA_WINDOW, 32, PropModeReplace, (unsigned char*)&self, 1);
    const Atom atoms[] = {state, full_screen};
    XChangeProperty(display, root, supported, XA_ATOM, 32, PropModeReplace, (unsigned char*)atoms, 2);
    XSelectInput(display, root, SubstructureNotifyMask);
    XSync(display, False);
    printf("ready\n");
    fflush(stdout);

    const int screen_width = DisplayWidth(display, DefaultScreen(display));
    const int screen_height = DisplayHeight(display, DefaultScreen(display));
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == DestroyNotify) {
            for (int i = 0; i < MAX_WINDOWS; ++i) {
                if (kept[i].window == event.xdestroywindow.window) kept[i].window = None;
            }
            continue;
        }
        if (event.type != ClientMessage || event.xclient.message_type != state || event.xclient.format != 32) continue;
        const long action = event.xclient.data.l[0]; /* 0 remove, 1 add, 2 toggle */
        if ((Atom)event.xclient.data.l[1] != full_screen && (Atom)event.xclient.data.l[2] != full_screen) continue;
        const Window window = event.xclient.window;
        struct Kept* k = kept_of(window);
        if (k == NULL) continue;
        const int want = action == 2 ? !k->full : action == 1;
        if (want == k->full) continue;
        if (want) {
            Window child;
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, window, &attributes)) continue;
            XTranslateCoordinates(display, window, root, 0, 0, &k->x, &k->y, &child);
            k->width = (unsigned)attributes.width;
            k->height = (unsigned)attributes.height;
            XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace, (unsigned char*)&full_screen, 1);
            XMoveResizeWindow(display, window, 0, 0, (unsigned)screen_width, (unsigned)screen_height);
        } else {
            XChangeProperty(display, window, state, XA_ATOM, 32, PropModeReplace, NULL, 0);
            XMoveResizeWindow(display, window, k->x, k->y, k->width, k->height);
        }
        k->full = want;
        XFlush(display);
    }
}
