/* The flows' looks at a window, in one small process each: they poll the window many
 * times a second, and a screenshot program's start costs more processor time than the
 * program under test on a small machine. Pixels are read as the X server shows them,
 * children and whatever lies over the window included, as a screenshot of it would be.
 *
 * usage (DISPLAY from the environment; WINDOW an X id, decimal or 0x..., or "root"):
 *   kaldo-e2e-pixels size WINDOW                   WIDTHxHEIGHT
 *   kaldo-e2e-pixels ppm WINDOW [WxH+X+Y]          the area as binary PPM (P6, 8 bits)
 *   kaldo-e2e-pixels rgb WINDOW [WxH+X+Y]          the area as raw RGB bytes
 *   kaldo-e2e-pixels run WINDOW X W N RRGGBB MIN   "top bottom" of the longest vertical
 *       run of exactly that colour on N columns spread over X..X+W-1 (column i at
 *       X + (2i+1)W/2N rounded down), when it is longer than MIN rows; nothing otherwise.
 *       WINDOW "-" reads a binary PPM from stdin instead (a kept screenshot).
 * Exit status 0, also when no run is found; 1 when the window cannot be read. */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int x_failed = 0;

static int on_x_error(Display* display, XErrorEvent* error) {
    (void)display;
    (void)error;
    x_failed = 1;
    return 0;
}

static int parse_long(const char* text, long* value) {
    char* end = NULL;
    *value = strtol(text, &end, 0);
    return end != text && *end == '\0';
}

/* One channel of a pixel, scaled to 8 bits from whatever width its mask gives it, so that
 * any TrueColor layout reads the same. */
static unsigned channel(unsigned long pixel, unsigned long mask) {
    if (mask == 0) return 0;
    int shift = 0;
    while (!(mask & 1UL)) {
        mask >>= 1;
        ++shift;
    }
    unsigned long value = (pixel >> shift) & mask;
    return (unsigned)(value * 255UL / mask);
}

/* An area's pixels, 3 bytes a pixel, row after row. */
struct Area {
    unsigned char* rgb;
    int width, height;
};

/* The window's area, clipped to the window; width or height 0 means to its edge. */
static int read_window(Display* display, Window window, long x, long y, long width, long height, struct Area* area) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(display, window, &attributes) || x_failed) return 0;
    if (x < 0 || y < 0 || x >= attributes.width || y >= attributes.height) return 0;
    if (width <= 0 || x + width > attributes.width) width = attributes.width - x;
    if (height <= 0 || y + height > attributes.height) height = attributes.height - y;
    XImage* image = XGetImage(display, window, (int)x, (int)y, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    XSync(display, False);
    if (!image || x_failed) return 0;
    area->width = (int)width;
    area->height = (int)height;
    area->rgb = malloc((size_t)width * (size_t)height * 3);
    if (!area->rgb) return 0;
    unsigned char* out = area->rgb;
    /* The usual layout read straight, 32 bits a pixel in the machine's order; any other
     * through Xlib, a call a pixel. */
    int direct = image->bits_per_pixel == 32 && image->byte_order == LSBFirst;
    for (int row = 0; row < area->height; ++row) {
        const unsigned char* line = (const unsigned char*)image->data + (size_t)row * (size_t)image->bytes_per_line;
        for (int column = 0; column < area->width; ++column) {
            unsigned long pixel;
            if (direct) {
                const unsigned char* p = line + (size_t)column * 4;
                pixel = (unsigned long)p[0] | ((unsigned long)p[1] << 8) | ((unsigned long)p[2] << 16) |
                        ((unsigned long)p[3] << 24);
            } else {
                pixel = XGetPixel(image, column, row);
            }
            *out++ = (unsigned char)channel(pixel, image->red_mask);
            *out++ = (unsigned char)channel(pixel, image->green_mask);
            *out++ = (unsigned char)channel(pixel, image->blue_mask);
        }
    }
    XDestroyImage(image);
    return 1;
}

/* A binary PPM of 8 bits from stdin (a kept screenshot, for the checks of the rules). */
static int read_ppm(struct Area* area) {
    int maxval;
    if (scanf("P6 %d %d %d", &area->width, &area->height, &maxval) != 3 || maxval != 255 || getchar() == EOF ||
        area->width <= 0 || area->height <= 0) {
        return 0;
    }
    size_t size = (size_t)area->width * (size_t)area->height * 3;
    area->rgb = malloc(size);
    return area->rgb && fread(area->rgb, 1, size, stdin) == size;
}

static int write_pixels(const struct Area* area, int header) {
    if (header) printf("P6\n%d %d\n255\n", area->width, area->height);
    fwrite(area->rgb, 3, (size_t)area->width * (size_t)area->height, stdout);
    return fflush(stdout) == 0;
}

/* The run mode over the area's columns from first to first + width - 1. */
static int longest_run(const struct Area* area, long first, long width, long n, unsigned long colour, long min_rows) {
    int best = 0, best_top = 0, best_bottom = 0;
    for (long i = 0; i < n; ++i) {
        long x = first + ((2 * i + 1) * width) / (2 * n);
        if (x < 0 || x >= area->width) continue;
        int start = -1;
        for (int y = 0; y < area->height; ++y) {
            const unsigned char* p = area->rgb + ((size_t)y * (size_t)area->width + (size_t)x) * 3;
            unsigned long value = ((unsigned long)p[0] << 16) | ((unsigned long)p[1] << 8) | p[2];
            if (value != colour) {
                start = -1;
                continue;
            }
            if (start < 0) start = y;
            if (y - start + 1 > best) {
                best = y - start + 1;
                best_top = start;
                best_bottom = y;
            }
        }
    }
    if (best > min_rows) printf("%d %d\n", best_top, best_bottom);
    return 1;
}

static int usage(void) {
    fputs("usage: kaldo-e2e-pixels size|ppm|rgb|run WINDOW [...] (see the source's head)\n", stderr);
    return 2;
}

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const char* mode = argv[1];
    int from_stdin = strcmp(argv[2], "-") == 0;
    Display* display = NULL;
    Window window = 0;
    if (!from_stdin) {
        display = XOpenDisplay(NULL);
        if (!display) {
            fputs("kaldo-e2e-pixels: no X display\n", stderr);
            return 1;
        }
        XSetErrorHandler(on_x_error);
        long id;
        if (strcmp(argv[2], "root") == 0) {
            window = DefaultRootWindow(display);
        } else if (parse_long(argv[2], &id) && id > 0) {
            window = (Window)id;
        } else {
            return usage();
        }
    }

    long numbers[4] = {0, 0, 0, 0};
    struct Area area = {NULL, 0, 0};
    int ok = 0;
    if (strcmp(mode, "size") == 0 && argc == 3 && !from_stdin) {
        XWindowAttributes attributes;
        ok = XGetWindowAttributes(display, window, &attributes) && !x_failed;
        if (ok) printf("%dx%d\n", attributes.width, attributes.height);
    } else if ((strcmp(mode, "ppm") == 0 || strcmp(mode, "rgb") == 0) && (argc == 3 || argc == 4) && !from_stdin) {
        char rest;
        if (argc == 4 && sscanf(argv[3], "%ldx%ld+%ld+%ld%c", &numbers[0], &numbers[1], &numbers[2], &numbers[3], &rest) != 4) {
            return usage();
        }
        ok = read_window(display, window, numbers[2], numbers[3], numbers[0], numbers[1], &area) &&
             write_pixels(&area, mode[0] == 'p');
    } else if (strcmp(mode, "run") == 0 && argc == 8) {
        long colour, min_rows;
        char hex[16];
        snprintf(hex, sizeof hex, "0x%s", argv[6][0] == '#' ? argv[6] + 1 : argv[6]);
        if (!parse_long(argv[3], &numbers[0]) || !parse_long(argv[4], &numbers[1]) || !parse_long(argv[5], &numbers[2]) ||
            !parse_long(hex, &colour) || !parse_long(argv[7], &min_rows) || numbers[1] <= 0 || numbers[2] <= 0) {
            return usage();
        }
        /* From a window only its strip is read; a picture is read whole. */
        long first = from_stdin ? numbers[0] : 0;
        ok = (from_stdin ? read_ppm(&area) : read_window(display, window, numbers[0], 0, numbers[1], 0, &area)) &&
             longest_run(&area, first, numbers[1], numbers[2], (unsigned long)colour, min_rows);
    } else {
        return usage();
    }
    free(area.rgb);
    if (display) XCloseDisplay(display);
    return ok ? 0 : 1;
}
