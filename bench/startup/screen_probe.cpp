// kaldo-screen-probe: times what a person sees on the X display ($DISPLAY), the same way
// for every program the start-up benchmark compares.
//
//   launch [--colour RRGGBB] [--column X] [--rows Y0:Y1] [--run N] [--every-us U]
//          [--timeout-ms T] -- PROGRAM ARG...
//       Reads CLOCK_MONOTONIC, forks at once and runs PROGRAM in the child (same
//       environment), prints "fork_ns T0" and "pid P". With --colour, it then reads a
//       3-pixel-wide column of the root window (X-1..X+1, rows Y0..Y1) every U µs (default
//       2000) until N consecutive rows (default 6) are exactly RRGGBB in all 3 columns, and
//       prints "painted_ns T", "painted_ms (T - T0)" and "cpu_ms C": the processor time
//       (user + system, from /proc/PID/stat) that PROGRAM and every process descending
//       from it (or carrying the probe's own KALDO_BENCH_TAG, as helpers that detach do)
//       have used up to then, which, unlike the wall time, hardly depends on what
//       else runs on the machine. One small XGetImage per look, so the probe itself costs
//       well under 1 % of a core. Leaves PROGRAM running.
//       Exit 0 when painted (or without --colour), 1 on time-out (default 30000 ms),
//       3 if the colour is already there before the fork (an earlier window still shown),
//       4 if PROGRAM ends first.
//   find RRGGBB
//       Prints "bbox X0 Y0 X1 Y1 COUNT" of the pixels of that exact colour on the root
//       window and "point X Y", the left-middle pixel of the largest-looking solid area
//       (whose 5 x 5 neighbourhood is all that colour). Exit 1 if none.
//   key KEYSYM
//       Sends one press and release of KEYSYM (e.g. Return) through XTest, as `xdotool key`
//       does, and prints "key_ns T": the clock read just before the press is flushed.
//   now
//       Prints CLOCK_MONOTONIC in ns (the clock the other stamps use).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

namespace {

long long now_ns() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool is_colour(XImage* image, int x, int y, unsigned long rgb) {
    return (XGetPixel(image, x, y) & 0xffffffUL) == rgb;
}

// True when the process's environment holds `entry` ("NAME=value").
bool environment_holds(const std::string& pid, const std::string& entry) {
    std::ifstream environ("/proc/" + pid + "/environ", std::ios::binary);
    std::string item;
    while (std::getline(environ, item, '\0')) {
        if (item == entry) return true;
    }
    return false;
}

struct ProcessTimes {
    long parent = 0;
    long long ticks = 0;  // user + system, its own and its waited-for children's
};

// Processor time of `root` and all its descendants, in ms.
double tree_cpu_ms(pid_t root) {
    std::map<long, ProcessTimes> processes;
    std::set<long> tree{root};
    const char* tag = std::getenv("KALDO_BENCH_TAG");
    const std::string tag_entry = tag != nullptr ? std::string("KALDO_BENCH_TAG=") + tag : "";
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return -1;
    while (const dirent* entry = readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        if (end == entry->d_name || *end != '\0') continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const auto name_end = text.rfind(')');
        if (name_end == std::string::npos) continue;
        // After the name: state ppid pgrp session tty tpgid flags minflt cminflt majflt
        // cmajflt utime stime cutime cstime ...
        std::istringstream fields(text.substr(name_end + 2));
        std::string state;
        ProcessTimes times;
        long long skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
        fields >> state >> times.parent;
        for (int i = 0; i < 7; ++i) fields >> skip;
        fields >> utime >> stime >> cutime >> cstime;
        if (!fields) continue;
        times.ticks = utime + stime + cutime + cstime;
        processes[pid] = times;
        if (!tag_entry.empty() && pid != getpid() && environment_holds(entry->d_name, tag_entry)) tree.insert(pid);
    }
    closedir(proc);
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, times] : processes) {
            if (tree.contains(times.parent) && tree.insert(pid).second) grew = true;
        }
    }
    long long ticks = 0;
    for (const long pid : tree) {
        const auto found = processes.find(pid);
        if (found != processes.end()) ticks += found->second.ticks;
    }
    return static_cast<double>(ticks) * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct WaitSpec {
    bool wanted = false;
    unsigned long rgb = 0;
    int column = 640;
    int row_first = 0;
    int row_last = -1;  // the screen's last row
    int run = 6;
    long every_us = 2000;
    long timeout_ms = 30000;
};

// True when `run` consecutive rows of the strip are the colour in all three columns.
bool strip_shows(Display* display, Window root, const WaitSpec& spec) {
    const int height = spec.row_last - spec.row_first + 1;
    XImage* image = XGetImage(display, root, spec.column - 1, spec.row_first, 3, static_cast<unsigned>(height),
                              AllPlanes, ZPixmap);
    if (image == nullptr) return false;
    int consecutive = 0;
    bool hit = false;
    for (int y = 0; y < height && !hit; ++y) {
        const bool row = is_colour(image, 0, y, spec.rgb) && is_colour(image, 1, y, spec.rgb) &&
                         is_colour(image, 2, y, spec.rgb);
        consecutive = row ? consecutive + 1 : 0;
        hit = consecutive >= spec.run;
    }
    XDestroyImage(image);
    return hit;
}

int launch(int argc, char** argv) {
    WaitSpec spec;
    int i = 0;
    for (; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            ++i;
            break;
        }
        if (i + 1 >= argc) {
            std::fprintf(stderr, "launch: %s needs a value\n", argv[i]);
            return 2;
        }
        const char* value = argv[++i];
        if (arg == "--colour") {
            spec.wanted = true;
            spec.rgb = std::strtoul(value, nullptr, 16);
        } else if (arg == "--column") {
            spec.column = std::atoi(value);
        } else if (arg == "--rows") {
            if (std::sscanf(value, "%d:%d", &spec.row_first, &spec.row_last) != 2) return 2;
        } else if (arg == "--run") {
            spec.run = std::atoi(value);
        } else if (arg == "--every-us") {
            spec.every_us = std::atol(value);
        } else if (arg == "--timeout-ms") {
            spec.timeout_ms = std::atol(value);
        } else {
            std::fprintf(stderr, "launch: unknown option %s\n", argv[i - 1]);
            return 2;
        }
    }
    if (i >= argc) {
        std::fprintf(stderr, "launch: no program\n");
        return 2;
    }
    Display* display = nullptr;
    Window root = 0;
    if (spec.wanted) {
        display = XOpenDisplay(nullptr);
        if (display == nullptr) {
            std::fprintf(stderr, "cannot open the display\n");
            return 2;
        }
        root = DefaultRootWindow(display);
        XWindowAttributes attributes{};
        XGetWindowAttributes(display, root, &attributes);
        if (spec.row_last < 0 || spec.row_last >= attributes.height) spec.row_last = attributes.height - 1;
        if (spec.column < 1 || spec.column > attributes.width - 2 || spec.row_first < 0 ||
            spec.row_first > spec.row_last) {
            std::fprintf(stderr, "launch: strip outside the screen\n");
            return 2;
        }
        if (strip_shows(display, root, spec)) {
            std::printf("stale\n");
            return 3;
        }
    }
    std::fflush(stdout);
    const long long fork_ns = now_ns();
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        if (display != nullptr) close(ConnectionNumber(display));
        execvp(argv[i], argv + i);
        std::perror(argv[i]);
        _exit(127);
    }
    std::printf("fork_ns %lld\npid %d\n", fork_ns, static_cast<int>(child));
    std::fflush(stdout);
    if (!spec.wanted) return 0;
    for (;;) {
        const bool hit = strip_shows(display, root, spec);
        const long long seen = now_ns();
        if (hit) {
            std::printf("painted_ns %lld\npainted_ms %.1f\n", seen, static_cast<double>(seen - fork_ns) / 1e6);
            std::printf("cpu_ms %.0f\n", tree_cpu_ms(child));
            return 0;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) {
            std::printf("exited %d\n", status);
            return 4;
        }
        if (seen - fork_ns > spec.timeout_ms * 1000000LL) {
            std::printf("timeout\n");
            return 1;
        }
        usleep(static_cast<useconds_t>(spec.every_us));
    }
}

int find(const char* colour) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    const unsigned long rgb = std::strtoul(colour, nullptr, 16);
    const Window root = DefaultRootWindow(display);
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, root, &attributes);
    XImage* image = XGetImage(display, root, 0, 0, static_cast<unsigned>(attributes.width),
                              static_cast<unsigned>(attributes.height), AllPlanes, ZPixmap);
    if (image == nullptr) return 2;
    int x0 = attributes.width, y0 = attributes.height, x1 = -1, y1 = -1;
    long count = 0;
    for (int y = 0; y < attributes.height; ++y) {
        for (int x = 0; x < attributes.width; ++x) {
            if (!is_colour(image, x, y, rgb)) continue;
            ++count;
            if (x < x0) x0 = x;
            if (y < y0) y0 = y;
            if (x > x1) x1 = x;
            if (y > y1) y1 = y;
        }
    }
    std::printf("bbox %d %d %d %d %ld\n", x0, y0, x1, y1, count);
    if (count == 0) return 1;
    const auto solid = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy)
            for (int dx = -2; dx <= 2; ++dx)
                if (!is_colour(image, x + dx, y + dy, rgb)) return false;
        return true;
    };
    const int middle = (y0 + y1) / 2;
    for (int x = x0 + 2; x <= x1 - 2; ++x) {
        for (int dy = 0; middle - dy >= y0 + 2 || middle + dy <= y1 - 2; ++dy) {
            for (const int y : {middle - dy, middle + dy}) {
                if (y < y0 + 2 || y > y1 - 2) continue;
                if (solid(x, y)) {
                    std::printf("point %d %d\n", x, y);
                    return 0;
                }
            }
        }
    }
    return 1;
}

int key(const char* name) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return 2;
    const KeySym symbol = XStringToKeysym(name);
    const KeyCode code = symbol == NoSymbol ? 0 : XKeysymToKeycode(display, symbol);
    if (code == 0) {
        std::fprintf(stderr, "no key for %s\n", name);
        return 2;
    }
    XSync(display, False);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    const long long pressed = now_ns();
    XFlush(display);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    XSync(display, False);
    std::printf("key_ns %lld\n", pressed);
    XCloseDisplay(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "launch") return launch(argc - 2, argv + 2);
    if (command == "find" && argc == 3) return find(argv[2]);
    if (command == "key" && argc == 3) return key(argv[2]);
    if (command == "now") {
        std::printf("%lld\n", now_ns());
        return 0;
    }
    std::fprintf(stderr, "usage: %s launch|find|key|now ... (see the source)\n", argv[0]);
    return 2;
}
