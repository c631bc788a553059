// menu_probe WINDOW: presses F10 through XTest with the window focused, as a user's key
// would come, and prints the milliseconds until the X server maps the menu's pop-up (an
// override-redirect top-level window larger than 40 x 20); then Escape closes it. Exits 1
// when no menu maps within 60 s.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <sys/select.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

using Clock = std::chrono::steady_clock;

// The server is asked for the attributes because a MapNotify event carries no size. Both limits
// are strict: 41 x 21 passes, 40 x 21 does not.
bool is_menu(Display* display, Window window) {
    XWindowAttributes attributes{};
    if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
    return attributes.override_redirect != 0 && attributes.width > 40 && attributes.height > 20;
}

// The next event, or false past the deadline.
bool next_event(Display* display, XEvent& event, Clock::time_point deadline) {
    // XPending also sends buffered requests and counts events Xlib has already read, which select
    // on the socket would not notice.
    while (XPending(display) == 0) {
        const auto left = deadline - Clock::now();
        if (left <= Clock::duration::zero()) return false;
        const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(left).count();
        // tv_usec must stay below a million: 1,500,000 microseconds left become 1 s and 500,000.
        timeval wait{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(ConnectionNumber(display), &readable);
        // Whatever ends the wait, the loop checks the queue and the clock again.
        select(ConnectionNumber(display) + 1, &readable, nullptr, nullptr, &wait);
    }
    XNextEvent(display, &event);
    return true;
}

void press(Display* display, KeySym key) {
    const KeyCode code = XKeysymToKeycode(display, key);
    // The last argument is a delay in milliseconds; CurrentTime is 0, so the key goes down at
    // once.
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XFlush(display);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s WINDOW\n", argv[0]);
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "no display\n");
        return 2;
    }
    const Window target = std::strtoul(argv[1], nullptr, 0);
    XSetInputFocus(display, target, RevertToParent, CurrentTime);
    // Selected before the key press, so that a menu mapping quickly is not missed.
    XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
    // The round trip keeps the set-up requests out of the measured time.
    XSync(display, False);

    const auto pressed = Clock::now();
    press(display, XK_F10);
    const auto deadline = pressed + std::chrono::seconds(60);
    XEvent event{};
    Window menu = 0;
    while (menu == 0) {
        if (!next_event(display, event, deadline)) {
            std::fprintf(stderr, "no menu mapped within 60 s\n");
            return 1;
        }
        if (event.type == MapNotify && is_menu(display, event.xmap.window)) menu = event.xmap.window;
    }
    const auto mapped = Clock::now();
    std::printf("%.1f\n", std::chrono::duration<double, std::milli>(mapped - pressed).count());
    std::fflush(stdout);

    press(display, XK_Escape);
    // Closing gets its own 60 s; running out still exits 0, as the figure is already printed.
    const auto closing = Clock::now() + std::chrono::seconds(60);
    while (next_event(display, event, closing)) {
        if (event.type == UnmapNotify && event.xunmap.window == menu) break;
    }
    XCloseDisplay(display);
    return 0;
}
