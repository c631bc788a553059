// The GTK 4 + WebKitGTK 6.0 backend: core::Backend in GTK 4 calls over the WebKitGTK
// layer's half of it (webkitgtk/backend.h), which reports the engine's signals. It keeps
// only toolkit objects, by label; what they mean is the core's business. Declared here for
// the files of this folder and for the shell's test window; nothing else knows it.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string>
#include <string_view>

#include "gtk4/menu_gtk4.h"
#include "gtk4/web_context_gtk4.h"
#include "webkitgtk/windows.h"

namespace kaldo::shell::gtk4 {

struct WindowWidgets {
    WindowWidgets() = default;
    WindowWidgets(const WindowWidgets&) = delete;
    WindowWidgets& operator=(const WindowWidgets&) = delete;
    // The menu goes first, while the box it sits in is still there.
    ~WindowWidgets();

    std::string label;
    GObjectPtr<GtkWindow> window;  // our reference; GTK owns the toplevel itself
    // Ours too: a window being destroyed lets go of its child before it says so.
    GObjectPtr<GtkBox> box;
    gulong destroy_handler = 0;
    gulong close_handler = 0;
    GtkWidget* notice = nullptr;  // the downloads' notice, owned by the box; null without one
    std::unique_ptr<WebviewWidgets> webview;
    std::unique_ptr<MenuBar> menu;  // null without a menu
};

class Gtk4Backend final : public WindowBackend<WindowWidgets> {
public:
    Gtk4Backend(core::BackendEvents& events, WebEngine engine);
    ~Gtk4Backend() override;

    [[nodiscard]] std::expected<void, std::string> open_window(const core::WindowOpening& opening) override;
    void toggle_maximize(std::string_view window) override;
    [[nodiscard]] std::optional<core::WebviewFacts> webview_facts(std::string_view webview) override;
    void present_window(std::string_view window) override;
    void run() override;
    void quit() override;

    // This backend, when the link it handed out still leads to it.
    [[nodiscard]] static Gtk4Backend* of(const std::weak_ptr<Link>& link) { return static_cast<Gtk4Backend*>(WebBackend::of(link)); }

private:
    void show_menu(WindowWidgets& window) override;
    void read_toolkit_facts(WindowWidgets& window, core::WindowFacts& facts) override;

    // GTK 4 has no loop of its own making: run() makes one, quit() ends it.
    GMainLoop* loop_ = nullptr;

    friend gboolean on_close_request(GtkWindow* window, gpointer data);
};

// downloads_gtk4.cpp: the network session's downloads, under the GLib layer's rules; the
// presses in a page that let one through; the notice above a window's page (nullopt:
// none).
void watch_downloads(Gtk4Backend& backend);
void watch_presses(Gtk4Backend& backend, WebviewWidgets& webview);
void show_notice(Gtk4Backend& backend, WindowWidgets& window, const std::optional<Notice>& notice);

// keys_gtk4.cpp: zoom, full screen and reload from the window's keys and wheel; Ctrl+P
// prints the page shown.
void watch_keys(Gtk4Backend& backend, WindowWidgets& window);

// The window's menu bar replaced by `menu`'s (none for nullopt).
void install_menu_bar(Gtk4Backend& backend, WindowWidgets& window, const std::optional<Menu>& menu);

}  // namespace kaldo::shell::gtk4
