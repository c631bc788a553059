// Test harness that shows the shop selection page in a real WebKitGTK view, with a
// scripted stand-in for the shell's global interface, and drives it from outside.
//
// Threads: everything here runs on the GTK main thread, the test's own thread. The
// harness never runs gtk_main(); each blocking call iterates the default main context
// until its condition holds or a watchdog (a hang guard, never a measurement) fires.
// Failure: calls that can fail return std::expected with a diagnostic in English for
// the developer reading the test log.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::pagetest {

struct GObjectUnref {
    void operator()(gpointer p) const noexcept { g_object_unref(p); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

struct CairoSurfaceDestroy {
    void operator()(cairo_surface_t* s) const noexcept { cairo_surface_destroy(s); }
};
using CairoSurface = std::unique_ptr<cairo_surface_t, CairoSurfaceDestroy>;

// Scheme the harness serves the page from. /index.html is the configured page;
// /shop/<anything> answers a small stand-in for a shop's site at once; /held/<anything>
// is accepted but answered only by release_held_navigation().
inline constexpr std::string_view page_scheme = "kaldopagetest";
inline constexpr std::string_view page_uri = "kaldopagetest://localhost/index.html";

enum class ColorScheme { light,
                         dark };

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

// Pixels of the view as WebKit painted them.
class Snapshot {
public:
    explicit Snapshot(CairoSurface surface);
    [[nodiscard]] int width() const;
    [[nodiscard]] int height() const;
    // Colour at (x, y) in view coordinates, which are CSS pixels at zoom 1.
    [[nodiscard]] Rgb pixel(int x, int y) const;
    [[nodiscard]] std::expected<void, std::string> save_png(const std::string& path) const;

private:
    CairoSurface surface_;
};

// One top-level window holding one web view, reused from case to case: every open()
// loads a fresh document with a fresh stand-in. Create after gtk_init, on the main
// thread; the window is shown by the first open().
class PageView {
public:
    static constexpr int default_width = 800;
    static constexpr int default_height = 600;

    PageView();
    ~PageView();
    PageView(const PageView&) = delete;
    PageView& operator=(const PageView&) = delete;

    // Applies the colour scheme to GtkSettings (WebKit's source for prefers-color-scheme),
    // brings the window back to its default size, injects the stand-in interface
    // configured by `mock` (see mock_bridge.js) at document start, loads the page and
    // waits until it has loaded in a window that holds the keyboard focus.
    [[nodiscard]] std::expected<void, std::string> open(const nlohmann::json& mock,
                                                        ColorScheme scheme = ColorScheme::light);

    // Resizes the window so that the view is width x height, and waits for it.
    [[nodiscard]] std::expected<void, std::string> resize(int width, int height);

    // Runs `body` as an async function in the page's main world; its return value
    // comes back through JSON (undefined reads as null).
    [[nodiscard]] std::expected<nlohmann::json, std::string> js(std::string_view body);

    // Waits until the JavaScript expression `condition` is truthy in the page.
    [[nodiscard]] std::expected<void, std::string> wait_for(std::string_view condition);

    // Real input: events go through X, GTK and WebKit's input pipeline to the page.
    [[nodiscard]] std::expected<void, std::string> press_key(guint keyval);
    [[nodiscard]] std::expected<void, std::string> type_text(std::string_view ascii);
    // Clicks the middle of the first element matching `selector`.
    [[nodiscard]] std::expected<void, std::string> click(std::string_view selector);

    [[nodiscard]] std::expected<Snapshot, std::string> snapshot();

    // Every address requested through the harness's scheme since the last open().
    [[nodiscard]] std::vector<std::string> requests() const;
    // Waits until a /held/ navigation has been requested.
    [[nodiscard]] std::expected<void, std::string> wait_for_held_navigation();
    // Answers the pending /held/ request and waits until its page has loaded.
    [[nodiscard]] std::expected<void, std::string> release_held_navigation();

    // Messages of the script dialogs (alert, confirm, prompt) opened since the last
    // open(); each was answered at once.
    [[nodiscard]] std::vector<std::string> dialogs() const;

    [[nodiscard]] std::string uri() const;

private:
    [[nodiscard]] std::expected<void, std::string> wait_for_load(unsigned finished_before);

    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    unsigned loads_finished_ = 0;
    std::string load_error_;
    std::vector<std::string> dialogs_;
    bool web_process_gone_ = false;
};

// The configured page and the stand-in interface's source, as the build wrote them.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::string& path);

}  // namespace kaldo::pagetest
