// The GTK 3 + WebKitGTK backend: core::Backend in GTK calls over the WebKitGTK layer's
// half of it (webkitgtk/backend.h), which reports the engine's signals. It keeps only
// toolkit objects, by label; what they mean is the core's business. Declared here for the
// files of this folder and for the shell's test window; nothing else knows it.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "webkitgtk/windows.h"

namespace kaldo::shell::gtk {

using namespace webkitgtk;  // the WebKitGTK layer's names (and the GLib layer's), as this backend's own

struct WindowWidgets {
    WindowWidgets() = default;
    WindowWidgets(const WindowWidgets&) = delete;
    WindowWidgets& operator=(const WindowWidgets&) = delete;
    ~WindowWidgets();

    std::string label;
    GObjectPtr<GtkWindow> window;   // our reference; GTK owns the toplevel itself
    GtkBox* box = nullptr;          // owned by the window
    GtkWidget* menu_bar = nullptr;  // owned by the box; null without a menu
    GtkWidget* notice = nullptr;    // the downloads' notice, owned by the box; null without one
    GObjectPtr<GtkAccelGroup> accelerators;
    gulong destroy_handler = 0;
    std::unique_ptr<WebviewWidgets> webview;
};

class GtkBackend final : public WindowBackend<WindowWidgets> {
public:
    GtkBackend(core::BackendEvents& events, WebEngine engine);
    ~GtkBackend() override;

    [[nodiscard]] std::expected<void, std::string> open_window(const core::WindowOpening& opening) override;
    void toggle_maximize(std::string_view window) override;
    [[nodiscard]] std::optional<core::WebviewFacts> webview_facts(std::string_view webview) override;
    void present_window(std::string_view window) override;
    void run() override;
    void quit() override;

    // This backend, when the link it handed out still leads to it.
    [[nodiscard]] static GtkBackend* of(const std::weak_ptr<Link>& link) { return static_cast<GtkBackend*>(WebBackend::of(link)); }

private:
    void show_menu(WindowWidgets& window) override;
    void read_toolkit_facts(WindowWidgets& window, core::WindowFacts& facts) override;
};

// downloads_gtk.cpp: the context's downloads, under the GLib layer's rules; the presses in
// a page that let one through; the notice above a window's page (nullopt: none).
void watch_downloads(GtkBackend& backend);
void watch_presses(GtkBackend& backend, WebviewWidgets& webview);
void show_notice(GtkBackend& backend, WindowWidgets& window, const std::optional<Notice>& notice);

// keys_gtk.cpp: zoom, full screen and reload from the window's keys and the webview's
// wheel; Ctrl+P prints the page shown.
void watch_keys(GtkBackend& backend, WindowWidgets& window);

// menu_gtk.cpp
void install_menu_bar(GtkBackend& backend, WindowWidgets& window, const std::optional<Menu>& menu);

}  // namespace kaldo::shell::gtk
