// The GTK 4 + WebKitGTK 6.0 backend: core::Backend in GTK 4 and WebKit 6.0 calls, and the
// engine's signals reported to core::BackendEvents. It keeps only toolkit objects, by
// label; what they mean is the core's business. Declared here for the files of this
// folder and for the shell's test window; nothing else knows it.
#pragma once

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "glib/downloads.h"
#include "glib/glib_util.h"
#include "gtk4/menu_gtk4.h"
#include "gtk4/web_context_gtk4.h"

namespace kaldo::shell::gtk4 {

using namespace glib;  // the GLib layer's names, as this backend's own

class Gtk4Backend;

// What a signal handler holds to find the backend again: gone with the backend, so that
// a late signal of an engine object that outlives it finds nothing.
struct Link {
    Gtk4Backend* backend = nullptr;
};

struct ViewRef {
    std::weak_ptr<Link> link;
    std::string label;
};

struct WebviewWidgets {
    WebviewWidgets() = default;
    WebviewWidgets(const WebviewWidgets&) = delete;
    WebviewWidgets& operator=(const WebviewWidgets&) = delete;
    // Disconnects every handler connected to the view and its content manager, so that
    // nothing calls back for a webview that is gone.
    ~WebviewWidgets();

    std::string label;
    GObjectPtr<WebKitUserContentManager> content;  // one per view: its messages say which view sent them
    GObjectPtr<WebKitWebView> view;
    std::vector<std::pair<gpointer, gulong>> connections;
    bool devtools_open = false;
};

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

class Gtk4Backend final : public core::Backend {
public:
    Gtk4Backend(core::BackendEvents& events, WebEngine engine);
    ~Gtk4Backend() override;

    void post(std::move_only_function<void()> job) override;
    [[nodiscard]] std::expected<void, std::string> open_window(const core::WindowOpening& opening) override;
    void close_window(std::string_view window) override;
    void load(std::string_view webview, const std::string& address) override;
    void reload(std::string_view webview) override;
    void run_script(std::string_view webview, const std::string& source) override;
    void set_menu(std::string_view window, const std::optional<Menu>& menu) override;
    void set_title(std::string_view window, const std::string& title) override;
    [[nodiscard]] std::optional<core::WindowFacts> window_facts(std::string_view window) override;
    void toggle_maximize(std::string_view window) override;
    [[nodiscard]] std::optional<core::WebviewFacts> webview_facts(std::string_view webview) override;
    bool toggle_devtools(std::string_view webview) override;
    void present_window(std::string_view window) override;
    void run() override;
    void quit() override;

    [[nodiscard]] WindowWidgets* find_window(std::string_view label);
    [[nodiscard]] WebviewWidgets* find_webview(std::string_view label);
    [[nodiscard]] WebviewWidgets* find_webview(WebKitWebView* view);
    [[nodiscard]] ViewRef ref(std::string label) const { return ViewRef{link_, std::move(label)}; }
    [[nodiscard]] std::weak_ptr<Link> link() const { return link_; }

    // Where the engine's signals are reported: the core, or whoever the shell's test
    // window puts between the two to watch them. UI thread.
    core::BackendEvents* events;
    WebEngine engine;
    // Makes the values of answers given without a message's own context.
    GObjectPtr<JSCContext> script_values;
    // Every window's downloads (downloads_gtk4.cpp).
    std::unique_ptr<Downloads> downloads;

    // The backend the link of a signal's data leads to, if it is still there.
    [[nodiscard]] static Gtk4Backend* of(const std::weak_ptr<Link>& link) {
        auto alive = link.lock();
        return alive ? alive->backend : nullptr;
    }

private:
    std::shared_ptr<Link> link_;
    std::thread::id ui_thread_;
    std::map<std::string, std::unique_ptr<WindowWidgets>, std::less<>> windows_;
    // GTK 4 has no loop of its own making: run() makes one, quit() ends it.
    GMainLoop* loop_ = nullptr;

    // Forgets the window and reports it gone; false when it was not ours (any more).
    bool forget(const ViewRef& ref, GtkWidget* widget);

    friend void on_window_destroyed(GtkWidget* widget, gpointer data);
    friend gboolean on_close_request(GtkWindow* window, gpointer data);
};

// signals_gtk4.cpp: the bridge's message handlers and user script, and the navigation
// signals of one view.
[[nodiscard]] std::expected<void, std::string> attach_view(Gtk4Backend& backend, WebviewWidgets& webview);

// downloads_gtk4.cpp: the network session's downloads, under the GLib layer's rules; the
// presses in a page that let one through; the notice above a window's page (nullopt:
// none).
void watch_downloads(Gtk4Backend& backend);
void watch_presses(Gtk4Backend& backend, WebviewWidgets& webview);
void show_notice(Gtk4Backend& backend, WindowWidgets& window, const std::optional<Notice>& notice);

// The window's menu bar replaced by `menu`'s (none for nullopt).
void install_menu_bar(Gtk4Backend& backend, WindowWidgets& window, const std::optional<Menu>& menu);

// scheme_gtk4.cpp: the local page scheme on the context, and its security registration.
void register_local_scheme(Gtk4Backend& backend);

}  // namespace kaldo::shell::gtk4
