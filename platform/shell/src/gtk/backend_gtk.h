// The GTK 3 + WebKitGTK backend: core::Backend in GTK and WebKit calls, and the engine's
// signals reported to core::BackendEvents. It keeps only toolkit objects, by label; what
// they mean is the core's business. Declared here for the files of this folder and for
// the shell's test window; nothing else knows it.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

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

namespace kaldo::shell::gtk {

using namespace glib;  // the GLib layer's names, as this backend's own

class GtkBackend;

// What a signal handler holds to find the backend again: gone with the backend, so that
// a late signal of an engine object that outlives it finds nothing.
struct Link {
    GtkBackend* backend = nullptr;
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
    GObjectPtr<WebKitWebView> view;
    GObjectPtr<WebKitUserContentManager> content;  // one per view: its messages say which view sent them
    std::vector<std::pair<gpointer, gulong>> connections;
    bool devtools_open = false;
};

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

class GtkBackend final : public core::Backend {
public:
    GtkBackend(core::BackendEvents& events, GObjectPtr<WebKitWebContext> context);
    ~GtkBackend() override;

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
    GObjectPtr<WebKitWebContext> context;
    // Makes the values of answers given without a message's own context.
    GObjectPtr<JSCContext> script_values;
    // Every window's downloads (downloads_gtk.cpp).
    std::unique_ptr<Downloads> downloads;

    // The backend the link of a signal's data leads to, if it is still there.
    [[nodiscard]] static GtkBackend* of(const std::weak_ptr<Link>& link) {
        auto alive = link.lock();
        return alive ? alive->backend : nullptr;
    }

private:
    std::shared_ptr<Link> link_;
    std::thread::id ui_thread_;
    std::map<std::string, std::unique_ptr<WindowWidgets>, std::less<>> windows_;

    friend void on_window_destroyed(GtkWidget* widget, gpointer data);
};

// signals_gtk.cpp: the bridge's message handlers and user script, and the navigation
// signals of one view.
[[nodiscard]] std::expected<void, std::string> attach_view(GtkBackend& backend, WebviewWidgets& webview);

// downloads_gtk.cpp: the context's downloads, under the GLib layer's rules; the presses in
// a page that let one through; the notice above a window's page (nullopt: none).
void watch_downloads(GtkBackend& backend);
void watch_presses(GtkBackend& backend, WebviewWidgets& webview);
void show_notice(GtkBackend& backend, WindowWidgets& window, const std::optional<Notice>& notice);

// menu_gtk.cpp
void install_menu_bar(GtkBackend& backend, WindowWidgets& window, const std::optional<Menu>& menu);

// scheme_gtk.cpp: the local page scheme on the context, and its security registration.
void register_local_scheme(GtkBackend& backend);

}  // namespace kaldo::shell::gtk
