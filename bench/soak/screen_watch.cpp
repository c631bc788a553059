// kaldo-soak-watch: waits, in one process, for what a person would see next in the
// program's window ($DISPLAY), so that the soak driver can go on the moment it is there
// without starting an image tool for every look. One small XGetImage per look.
//
//   kaldo-soak-watch WINDOW STATE TIMEOUT_MS
//     idle         the selection page's button is drawn in the accent colour (the page
//                  is not busy); prints "button TOP BOTTOM"
//     filled       idle, and the field holds text (dark pixels in the field's row, more
//                  than its caret alone has); prints "button TOP BOTTOM"
//     error        idle, with a message in the error colour under the button; prints
//                  "button TOP BOTTOM"
//     menu-open    a pop-up window (an open menu) is mapped over the screen
//     menu-closed  none is
//   Exit 0 once the state is seen, 1 on time-out, 2 on bad arguments or no display.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>

namespace {

// The selection page's own colours (its style sheet), and its layout around the button.
constexpr unsigned long accent = 0x2563eb;
constexpr unsigned long error_red = 0xdc2626;
constexpr int button_min_rows = 20;
constexpr int field_gap = 18;     // the button's margin above it
constexpr int field_height = 44;  // the field row: 12 + line + 12, and its border
constexpr int field_half_width = 170;
constexpr int caret_and_then_some = 60;
constexpr int message_first = 8;  // below the button: 14 margin, 18 high
constexpr int message_last = 40;

long long now_ms() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

unsigned long rgb(XImage* image, int x, int y) { return XGetPixel(image, x, y) & 0xffffffUL; }

struct Button {
    int top = -1;
    int bottom = -1;
};

struct Look {
    Display* display;
    Window window;
    int width = 0;
    int height = 0;

    bool measure() {
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, window, &attributes) == 0) return false;
        width = attributes.width;
        height = attributes.height;
        return attributes.map_state == IsViewable && width > 2 * field_half_width && height > 100;
    }

    XImage* grab(int x, int y, int w, int h) const {
        if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height) return nullptr;
        return XGetImage(display, window, x, y, static_cast<unsigned>(w), static_cast<unsigned>(h), AllPlanes,
                         ZPixmap);
    }

    // The longest run of accent rows on the middle column: the button, when the page is
    // idle (busy, it is drawn at 60 % opacity; a shop's site has none of the colour).
    Button button() const {
        Button found;
        XImage* column = grab(width / 2, 0, 1, height);
        if (column == nullptr) return found;
        int start = -1, best = 0;
        for (int y = 0; y < height; ++y) {
            if (rgb(column, 0, y) != accent) {
                start = -1;
                continue;
            }
            if (start < 0) start = y;
            if (y - start + 1 > best) {
                best = y - start + 1;
                found = {start, y};
            }
        }
        XDestroyImage(column);
        if (best < button_min_rows) return {};
        return found;
    }

    int count(int x, int y, int w, int h, bool (*wanted)(unsigned long)) const {
        XImage* area = grab(x, y, w, h);
        if (area == nullptr) return -1;
        int n = 0;
        for (int row = 0; row < h; ++row) {
            for (int col = 0; col < w; ++col) n += wanted(rgb(area, col, row)) ? 1 : 0;
        }
        XDestroyImage(area);
        return n;
    }
};

bool dark(unsigned long pixel) {
    return ((pixel >> 16) & 0xff) < 0x60 && ((pixel >> 8) & 0xff) < 0x60 && (pixel & 0xff) < 0x60;
}
bool red(unsigned long pixel) { return pixel == error_red; }

bool popup_mapped(Display* display, Window ours) {
    Window root_return = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root_return, &parent, &children, &n) == 0) return false;
    bool found = false;
    for (unsigned int i = 0; i < n && !found; ++i) {
        if (children[i] == ours) continue;
        XWindowAttributes attributes{};
        if (XGetWindowAttributes(display, children[i], &attributes) == 0) continue;
        found = attributes.map_state == IsViewable && attributes.override_redirect && attributes.width > 40 &&
                attributes.height > 20;
    }
    if (children != nullptr) XFree(children);
    return found;
}

int ignore_x_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s WINDOW idle|filled|error|menu-open|menu-closed TIMEOUT_MS\n", argv[0]);
        return 2;
    }
    const auto window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const std::string_view state = argv[2];
    const long long deadline = now_ms() + std::atoll(argv[3]);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr || window == 0) return 2;
    // A window that goes away, or a pop-up that unmaps under the query, is not a failure.
    XSetErrorHandler(ignore_x_errors);

    Look look{display, window};
    for (;;) {
        bool seen = false;
        Button button;
        if (state == "menu-open" || state == "menu-closed") {
            seen = popup_mapped(display, window) == (state == "menu-open");
        } else if (look.measure()) {
            button = look.button();
            if (button.top >= 0) {
                const int cx = look.width / 2;
                if (state == "idle") {
                    seen = true;
                } else if (state == "filled") {
                    const int top = button.top - field_gap - field_height + 4;
                    seen = look.count(cx - field_half_width, top, 2 * field_half_width, field_height - 8, dark) >
                           caret_and_then_some;
                } else if (state == "error") {
                    seen = look.count(cx - field_half_width, button.bottom + message_first, 2 * field_half_width,
                                      message_last - message_first, red) > 20;
                } else {
                    std::fprintf(stderr, "unknown state %s\n", argv[2]);
                    return 2;
                }
            }
        }
        if (seen) {
            if (button.top >= 0) std::printf("button %d %d\n", button.top, button.bottom);
            XCloseDisplay(display);
            return 0;
        }
        if (now_ms() >= deadline) {
            XCloseDisplay(display);
            return 1;
        }
        usleep(20000);
    }
}
