// The engine's half of a backend, the same over both toolkits: the web engine, the
// webviews by label with their handlers, the page loads and scripts, the developer tools.
// Each toolkit's backend derives from it and adds the windows, the menu and the window
// facts. It keeps only engine objects, by label; what they mean is the core's business.
#pragma once

#include <expected>
#include <initializer_list>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/backend.h"
#include "core/failure_page.h"
#include "glib/downloads.h"
#include "glib/outside_links.h"
#include "glib/page_dialogs.h"
#include "webkitgtk/web_engine.h"

namespace kaldo::shell::webkitgtk {

class WebBackend;
class Notifier;

// What a signal handler holds to find the backend again: gone with the backend, so that
// a late signal of an engine object that outlives it finds nothing.
struct Link {
    WebBackend* backend = nullptr;
};

struct ViewRef {
    std::weak_ptr<Link> link;
    std::string label;
};

// The automatic tries of the failure page that a view shows (failures.cpp).
struct RetryTimer {
    RetryTimer() = default;
    RetryTimer(const RetryTimer&) = delete;
    RetryTimer& operator=(const RetryTimer&) = delete;
    ~RetryTimer() { stop(); }
    void stop() noexcept;

    guint source = 0;  // the next try's timeout, 0 for none
    RetryBackoff backoff;
    bool on_failure_page = false;  // the committed page is the failure page that retries
};

struct WebviewWidgets {
    WebviewWidgets() = default;
    WebviewWidgets(const WebviewWidgets&) = delete;
    WebviewWidgets& operator=(const WebviewWidgets&) = delete;
    // Disconnects every handler connected to the view and its content manager, so that
    // nothing calls back for a webview that is gone, and leaves the backend's registry.
    ~WebviewWidgets();

    std::string label;
    GObjectPtr<WebKitUserContentManager> content;  // one per view: its messages say which view sent them
    GObjectPtr<WebKitWebView> view;
    std::vector<std::pair<gpointer, gulong>> connections;
    bool devtools_open = false;
    // The way out of a held page (escape.h): the pending end of the web process, and
    // whether that process has shown no page yet.
    guint escape_source = 0;
    bool process_empty = true;
    RetryTimer retry;
    bool page_full_screen = false;  // the page's own, which the engine enters and leaves
    // The origin of the page last committed: the dialog limits count its dialogs under it,
    // also while a navigation away from it is under way.
    std::string shown_page;

private:
    friend class WebBackend;
    std::map<std::string, WebviewWidgets*, std::less<>>* registry_ = nullptr;
};

class WebBackend : public core::Backend {
public:
    ~WebBackend() override;

    void post(std::move_only_function<void()> job) override;
    void load(std::string_view webview, const std::string& address) override;
    void reload(std::string_view webview) override;
    void run_script(std::string_view webview, const std::string& source) override;
    bool toggle_devtools(std::string_view webview) override;
    // The program quits: every view's web process ends with it, at once, even one that a
    // page holds and that would not see the program gone.
    void end_web_processes();

    [[nodiscard]] WebviewWidgets* find_webview(std::string_view label);
    [[nodiscard]] WebviewWidgets* find_webview(WebKitWebView* view);
    [[nodiscard]] ViewRef ref(std::string label) const { return ViewRef{link_, std::move(label)}; }
    // Each of the view's signals to its handler, with the view's reference as data;
    // disconnected when the webview goes.
    void connect_view(WebviewWidgets& webview, std::initializer_list<std::pair<const char*, GCallback>> handlers);
    [[nodiscard]] std::weak_ptr<Link> link() const { return link_; }
    template <class F>
    void each_webview(F&& visit) {
        for (auto& [label, webview] : webviews_) visit(*webview);
    }

    // Where the engine's signals are reported: the core, or whoever the shell's test
    // window puts between the two to watch them. UI thread.
    core::BackendEvents* events;
    WebEngine engine;
    // Makes the values of answers given without a message's own context.
    GObjectPtr<JSCContext> script_values;
    // Every window's downloads, under the GLib layer's rules (each toolkit's downloads file).
    std::unique_ptr<glib::Downloads> downloads;
    // Where links that leave the shop go, under the GLib layer's rules (signals.cpp asks;
    // each toolkit's downloads file reports the presses).
    OutsideLinks links;
    // The pages' notifications on the desktop, from the first one on (notifications.cpp).
    std::unique_ptr<Notifier> notifier;
    // How often the pages' dialogs and prints may open (webkitgtk/dialogs.cpp), and the
    // printer and options the user last printed with.
    glib::DialogLimits script_dialogs{glib::DialogLimits::script_rules};
    glib::DialogLimits prints{glib::DialogLimits::print_rules};
    GObjectPtr<GtkPrintSettings> print_settings;

    // The backend the link of a signal's data leads to, if it is still there.
    [[nodiscard]] static WebBackend* of(const std::weak_ptr<Link>& link) {
        auto alive = link.lock();
        return alive ? alive->backend : nullptr;
    }
    // The webview a signal's data names, with its backend, if both are still there and it
    // is still the view that sent the signal (a label may be taken again by a new one).
    [[nodiscard]] static WebviewWidgets* view_of(const ViewRef& ref, WebKitWebView* view, WebBackend*& backend);

protected:
    WebBackend(core::BackendEvents& events, WebEngine engine);

    // First in the toolkit backend's destructor: a signal its windows send while they go
    // finds no backend.
    void unlink() { link_->backend = nullptr; }
    // GTK may only be touched on its thread.
    [[nodiscard]] bool on_ui_thread() const { return std::this_thread::get_id() == ui_thread_; }

    // A webview of that label with its handlers connected, known by its label for as long
    // as it lives.
    [[nodiscard]] std::expected<std::unique_ptr<WebviewWidgets>, std::string> make_webview(const std::string& label);

private:
    std::shared_ptr<Link> link_;
    std::thread::id ui_thread_;
    std::map<std::string, WebviewWidgets*, std::less<>> webviews_;
    gulong network_watch_ = 0;
};

// The bridge's message handlers and user script, and the navigation signals of one view.
[[nodiscard]] std::expected<void, std::string> attach_view(WebBackend& backend, WebviewWidgets& webview);

// The failed loads, the failure page's automatic tries (failures.cpp), and the shell's
// own context menu (context_menu.cpp), of one view.
void attach_failures(WebBackend& backend, WebviewWidgets& webview);
// The view committed a page (signals.cpp, after the core heard of it): the failure page
// that retries starts its tries, any other page ends them.
void failure_page_committed(WebBackend& backend, WebviewWidgets& webview);
void attach_context_menu(WebviewWidgets& webview);
// Tries the failure pages again when the system says the network is back; the handler's id.
[[nodiscard]] gulong watch_network(WebBackend& backend);

// The local page scheme on the context, and its security registration.
void register_local_scheme(WebBackend& backend);

}  // namespace kaldo::shell::webkitgtk
