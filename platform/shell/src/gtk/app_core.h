// The running application as the GTK backend keeps it. AppCore is shared by every handle;
// its UI-thread state is touched on the UI thread only, its registry (labels) under its
// mutex from any thread. The functions declared at the end are implemented by the files
// of this folder, one topic each.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bridge/listeners.h"
#include "core/navigation.h"
#include "gtk/glib_util.h"
#include "kaldo/shell/app.h"
#include "kaldo/shell/manifest.h"
#include "kaldo/shell/permissions.h"
#include "kaldo/shell/task_runtime.h"

namespace kaldo::shell::detail {

class AppCore;

// What a signal handler needs to find its webview again: never a raw pointer to state
// that may be gone by the time the engine calls back.
struct WebviewRef {
    std::weak_ptr<AppCore> core;
    std::string label;
};

struct WebviewState {
    WebviewState() = default;
    WebviewState(const WebviewState&) = delete;
    WebviewState& operator=(const WebviewState&) = delete;
    // Disconnects every handler that the shell connected to the view and its content
    // manager, so that nothing calls back into a state that is gone.
    ~WebviewState();

    std::string label;
    std::string window_label;
    gtk::GObjectPtr<WebKitWebView> view;
    gtk::GObjectPtr<WebKitUserContentManager> content;
    std::vector<std::pair<gpointer, gulong>> connections;
    // Counts committed main-frame loads: an answer or an event for generation g is for
    // the page that was committed g-th, and for no other.
    std::uint64_t generation = 0;
    std::string committed_address;
    // The local address that the shell itself last asked this view to load. While an
    // earlier load is still pending the view may not show it yet, and the scheme must
    // still serve it.
    std::string requested_local_address;
    bool devtools_open = false;
    // The committed local document's key: minted when its interface asks, handed to it
    // alone, wiped at the next commit. A second request in one commit withdraws it.
    enum class KeyState { none_yet, handed_out, withdrawn };
    KeyState key_state = KeyState::none_yet;
    std::string page_key;
    // Calls of the committed page that are not answered yet; replaced at each commit.
    std::shared_ptr<std::atomic<std::size_t>> calls_in_flight = std::make_shared<std::atomic<std::size_t>>(0);
    // Which navigations may happen, and what a dead web process's reload brings back: the
    // page last committed or, before the first commit, the first address asked for.
    NavigationPolicy navigation;
    ReloadBudget reloads;
    std::string shown_address;
};

// Per page: the selection page makes a few calls at a time; a page that posts faster than
// its calls end is told so instead of piling up work.
inline constexpr std::size_t max_calls_in_flight = 256;

struct WindowState {
    WindowState() = default;
    WindowState(const WindowState&) = delete;
    WindowState& operator=(const WindowState&) = delete;
    ~WindowState();

    std::string label;
    gtk::GObjectPtr<GtkWindow> window;  // our reference; GTK owns the toplevel itself
    GtkBox* box = nullptr;              // owned by the window
    GtkWidget* menu_bar = nullptr;      // owned by the box; null without a menu
    gtk::GObjectPtr<GtkAccelGroup> accelerators;
    gulong destroy_handler = 0;
    std::unique_ptr<WebviewState> webview;
};

struct BridgeCounters {
    std::atomic<std::uint64_t> received{0};
    std::atomic<std::uint64_t> malformed{0};
    std::atomic<std::uint64_t> refused{0};
    std::atomic<std::uint64_t> to_program{0};
    std::atomic<std::uint64_t> to_shell{0};
    std::atomic<std::uint64_t> dropped_answers{0};
    std::atomic<std::uint64_t> key_requests{0};
};

struct SchemeCounters {
    std::atomic<std::uint64_t> served{0};
    std::atomic<std::uint64_t> refused{0};
};

struct NavigationCounters {
    std::atomic<std::uint64_t> ignored{0};  // navigations the policy kept from happening
    std::atomic<std::uint64_t> reloads{0};  // reloads after a dead web process
};

using MenuHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

class AppCore : public std::enable_shared_from_this<AppCore> {
public:
    AppCore() = default;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;
    ~AppCore();

    // Fixed once built.
    Manifest manifest;
    Permissions permissions;
    CommandHandler handler;
    SetupHook setup;
    std::thread::id ui_thread;
    std::unique_ptr<TaskRuntime> runtime;

    // UI thread only.
    gtk::GObjectPtr<WebKitWebContext> context;
    gtk::GObjectPtr<JSCContext> script_values;  // makes the values that answers carry
    std::map<std::string, std::unique_ptr<WindowState>, std::less<>> windows;
    std::optional<Menu> menu;  // the menu every window shows; none: no menu bar
    bridge::ListenerTable listeners;
    bool run_started = false;

    BridgeCounters bridge_counters;
    SchemeCounters scheme_counters;
    NavigationCounters navigation_counters;

    [[nodiscard]] bool on_ui_thread() const noexcept { return std::this_thread::get_id() == ui_thread; }
    [[nodiscard]] AppHandle handle();

    // UI thread only: lookups of live state.
    [[nodiscard]] WindowState* find_window(std::string_view label);
    [[nodiscard]] WebviewState* find_webview(std::string_view label);
    [[nodiscard]] WebviewState* find_webview(WebKitWebView* view);

    // Any thread: the registry of labels, kept by the UI thread.
    struct Registered {
        std::string window;
        std::vector<std::string> webviews;
    };
    [[nodiscard]] std::optional<Registered> registered_window(std::string_view label) const;
    [[nodiscard]] std::optional<std::string> registered_webview_window(std::string_view webview) const;
    void register_window(const std::string& window, const std::vector<std::string>& webviews);
    void unregister_window(std::string_view window);

    void set_menu_handler(MenuHandler replacement);
    [[nodiscard]] MenuHandler menu_handler() const;

private:
    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>, std::less<>> window_webviews_;
    std::map<std::string, std::string, std::less<>> webview_windows_;
    MenuHandler menu_handler_;
};

struct HandleAccess {
    static const std::shared_ptr<AppCore>& core(const AppHandle& app) { return app.core_; }
    static AppHandle make(std::shared_ptr<AppCore> core) { return AppHandle(std::move(core)); }
};

}  // namespace kaldo::shell::detail

namespace kaldo::shell::gtk {

using detail::AppCore;
using detail::WebviewState;
using detail::WindowState;

// window_gtk.cpp
[[nodiscard]] std::expected<void, std::string> create_window(AppCore& core, const WindowSpec& spec);
void load_start_address(WebviewState& webview, const StartAddress& address);

// navigation_gtk.cpp: the shell's own loads (the only way to the local page scheme), the
// navigation policy, commits, and the reload after a dead web process.
void shell_load(WebviewState& webview, const std::string& address);
void attach_navigation(AppCore& core, WebviewState& webview);

// scheme_gtk.cpp: the local page scheme on the context, and its security registration.
void register_local_scheme(AppCore& core);

// bridge_gtk.cpp: the interface scripts and the message handler of one webview.
[[nodiscard]] std::expected<void, std::string> attach_bridge(AppCore& core, WebviewState& webview);
// A webview committed a new page (or lost it): later answers and events for the old one
// are dropped.
void begin_page(AppCore& core, WebviewState& webview, std::string committed_address);

// commands_gtk.cpp: the shell's own commands.
struct CommandResult {
    enum class Kind { value, error, unknown };
    Kind kind = Kind::unknown;  // unknown: the shell has no command of that name
    nlohmann::json value;
    std::string error;

    static CommandResult of(nlohmann::json value) { return CommandResult{Kind::value, std::move(value), {}}; }
    static CommandResult failure(std::string error) { return CommandResult{Kind::error, nullptr, std::move(error)}; }
};
[[nodiscard]] CommandResult run_shell_command(AppCore& core, const Caller& caller, std::string_view command,
                                              const nlohmann::json& args);

// events_gtk.cpp
void emit_event(AppCore& core, bridge::ListenerScope scope, const std::string& event, const nlohmann::json& payload,
                std::optional<std::string> only_webview);

// menu_gtk.cpp
[[nodiscard]] std::expected<void, std::string> validate_menu(const Menu& menu);
[[nodiscard]] Menu default_menu(std::string_view product_name);
void install_menu_bar(AppCore& core, WindowState& window);
[[nodiscard]] std::string quit_label();
void quit_application(AppCore& core);

}  // namespace kaldo::shell::gtk
