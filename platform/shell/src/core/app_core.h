// The running application as the core keeps it, whatever the backend. AppCore is shared
// by every handle; its UI-thread state is touched on the UI thread only, its registry of
// labels under its mutex from any thread. It owns the backend and receives its events.
#pragma once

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
#include "core/backend.h"
#include "core/navigation.h"
#include "core/single_instance.h"
#include "kaldo/shell/app.h"
#include "kaldo/shell/manifest.h"
#include "kaldo/shell/permissions.h"
#include "kaldo/shell/task_runtime.h"

namespace kaldo::shell::core {

// A name as the shell's French messages show it.
inline std::string in_quotes(std::string_view text) { return "« " + std::string(text) + " »"; }

struct WebviewState {
    std::string label;
    std::string window_label;
    // Counts committed main-frame loads: an answer or an event for generation g is for
    // the page that was committed g-th, and for no other.
    std::uint64_t generation = 0;
    std::string committed_address;
    // The local address that the shell itself last asked this view to load. While an
    // earlier load is still pending the view may not show it yet, and the scheme must
    // still serve it.
    std::string requested_local_address;
    // The shell's last load, when it is of a local address and has not committed yet: a
    // web process ended on the shell's request takes it along, and it is asked for again.
    std::string awaited_local_address;
    // The committed local document's key: minted when its interface asks, handed to it
    // alone, wiped at the next commit. A second request in one commit withdraws it.
    enum class KeyState { none_yet,
                          handed_out,
                          withdrawn };
    KeyState key_state = KeyState::none_yet;
    std::string page_key;
    // Calls of the committed page that are not answered yet; replaced at each commit.
    std::shared_ptr<std::atomic<std::size_t>> calls_in_flight = std::make_shared<std::atomic<std::size_t>>(0);
    // Which navigations may happen, and what a dead web process's reload brings back: the
    // page last committed or, before the first commit, the first address asked for.
    NavigationPolicy navigation;
    ReloadBudget reloads;
    std::string shown_address;
    // What the failure page stands for while it is asked for or shown: the address to try
    // again and why it could not be shown. Cleared when another page commits.
    struct Failure {
        std::string address;
        std::string host;
        LoadFailure failure = LoadFailure::none;
        CertificateProblem certificate = CertificateProblem::none;
    };
    std::optional<Failure> failure;
    // Loads of the failure page after a dead web process, once `reloads` refuses: a page
    // that cannot stay up does not make the shell loop on the failure page either.
    ReloadBudget failure_reloads;
    // The origin of the site the shell or the local page last sent this view to (core/home.h).
    std::string home_origin;
};

// Per page: the selection page makes a few calls at a time; a page that posts faster than
// its calls end is told so instead of piling up work.
inline constexpr std::size_t max_calls_in_flight = 256;

struct WindowState {
    std::string label;
    WebviewState webview;  // one per window, of the same label
};

using MenuHandler = std::function<void(const AppHandle&, const MenuEvent&)>;

// What a shell command answers.
struct CommandResult {
    enum class Kind { value,
                      error,
                      unknown };
    Kind kind = Kind::unknown;  // unknown: the shell has no command of that name
    nlohmann::json value;
    std::string error;

    static CommandResult of(nlohmann::json value) { return CommandResult{Kind::value, std::move(value), {}}; }
    static CommandResult failure(std::string error) { return CommandResult{Kind::error, nullptr, std::move(error)}; }
};

class AppCore final : public std::enable_shared_from_this<AppCore>, public core::BackendEvents {
public:
    AppCore() = default;
    AppCore(const AppCore&) = delete;
    AppCore& operator=(const AppCore&) = delete;
    ~AppCore() override;

    // Fixed once built.
    Manifest manifest;
    Permissions permissions;
    CommandHandler handler;
    SetupHook setup;
    std::thread::id ui_thread;
    std::unique_ptr<TaskRuntime> runtime;
    std::unique_ptr<core::Backend> backend;
    // The program's hold on being the user's only one, when the platform's start took it.
    std::unique_ptr<core::InstanceGuard> instance;

    // UI thread only.
    std::map<std::string, std::unique_ptr<WindowState>, std::less<>> windows;
    std::optional<Menu> menu;  // the application menu; none: no menu
    bridge::ListenerTable listeners;
    bool run_started = false;

    [[nodiscard]] bool on_ui_thread() const noexcept { return std::this_thread::get_id() == ui_thread; }
    [[nodiscard]] AppHandle handle();
    void post(std::move_only_function<void()> job) { backend->post(std::move(job)); }

    // UI thread only: lookups of live state.
    [[nodiscard]] WindowState* find_window(std::string_view label);
    [[nodiscard]] WebviewState* find_webview(std::string_view label);

    // UI thread only: what the handles and the commands ask for.
    [[nodiscard]] std::expected<void, std::string> create_window(const WindowSpec& spec);
    [[nodiscard]] std::expected<void, std::string> set_menu(const Menu& replacement);
    // The shell's own loads: the only way to the local page scheme.
    void shell_load(WebviewState& webview, const std::string& address);
    void set_title(std::string_view window, const std::string& title);
    // Delivers the event to the listening pages (of `only_webview`'s alone, when given).
    void emit_event(bridge::ListenerScope scope, const std::string& event, const nlohmann::json& payload,
                    std::optional<std::string> only_webview);
    // commands.cpp: a command of the shell's own modules (see rules/command_table.h).
    [[nodiscard]] CommandResult run_shell_command(const Caller& caller, std::string_view command,
                                                  const nlohmann::json& args);
    // Runs once, from the first turn of the loop: the manifest's windows, then the hook.
    void start();
    // Keeps the guard; from then on another start of the program brings every window to
    // the front (present_windows, from a later turn of the UI thread).
    void keep_instance(std::unique_ptr<core::InstanceGuard> guard);
    void present_windows();

    // Any thread: the registry of labels, kept by the UI thread.
    struct Registered {
        std::string window;
        std::vector<std::string> webviews;
    };
    [[nodiscard]] std::optional<Registered> registered_window(std::string_view label) const;
    [[nodiscard]] std::optional<std::string> registered_webview_window(std::string_view webview) const;

    void set_menu_handler(MenuHandler replacement);
    [[nodiscard]] MenuHandler menu_handler() const;

    // BackendEvents (app_core.cpp, page_calls.cpp, scheme.cpp)
    [[nodiscard]] bool navigation_allowed(std::string_view webview, const Navigation& navigation) override;
    [[nodiscard]] std::optional<bool> committed(std::string_view webview, std::string address) override;
    void web_process_gone(std::string_view webview, bool by_request) override;
    void load_failed(std::string_view webview, const core::FailedLoad& failed) override;
    [[nodiscard]] bool notifications_allowed(std::string_view webview) override;
    void message_received(std::string_view webview, const core::IncomingMessage& message,
                          std::unique_ptr<core::PendingAnswer> answer) override;
    [[nodiscard]] std::optional<std::string> key_requested(std::string_view webview) override;
    [[nodiscard]] core::SchemeResponse scheme_request(const core::SchemeRequest& request) override;
    void window_closed(std::string_view window) override;
    void menu_item_activated(const std::string& id) override;
    void quit_requested() override;

private:
    // A webview committed a new page (or lost it): later answers and events for the old
    // one are dropped.
    void begin_page(WebviewState& webview, std::string committed_address);
    // Shows the failure page for `failure` in place of what the webview was to show, from a
    // later turn, unless the webview has moved on by then.
    void show_failure(WebviewState& webview, WebviewState::Failure failure);
    // A reload of the failure page: the address it stands for is tried again.
    void retry_failed(WebviewState& webview);
    void register_window(const std::string& window, const std::vector<std::string>& webviews);
    void unregister_window(std::string_view window);

    mutable std::mutex mutex_;
    std::map<std::string, std::vector<std::string>, std::less<>> window_webviews_;
    std::map<std::string, std::string, std::less<>> webview_windows_;
    MenuHandler menu_handler_;
};

struct HandleAccess {
    static const std::shared_ptr<AppCore>& core(const AppHandle& app) { return app.core_; }
    static AppHandle make(std::shared_ptr<AppCore> core) { return AppHandle(std::move(core)); }
    // Builds the application over the backend that `make_backend` makes, as Builder::build
    // does with the platform's own; a test builds over a backend of its own this way. The
    // one-application-per-process rule is the caller's.
    [[nodiscard]] static std::expected<App, std::string> build(Builder&& builder, Manifest manifest,
                                                               core::BackendFactory make_backend);
};

// The menu that the shell installs when the program gives none: the product's name
// holding the platform's Quit.
[[nodiscard]] Menu default_menu(std::string_view product_name);
// Fails on an item without id or on more than 16 nested submenus.
[[nodiscard]] std::expected<void, std::string> validate_menu(const Menu& menu);
// The answering means of one call of the webview's committed page (core/reply.cpp).
[[nodiscard]] Reply page_reply(const std::shared_ptr<AppCore>& core, const WebviewState& webview,
                               std::unique_ptr<core::PendingAnswer> answer);
// Wipes the page's key: the text of a dead key has no business in memory.
void forget_key(WebviewState& webview) noexcept;
// Fails, with the French sentence the build reports, on what the shell cannot run.
[[nodiscard]] std::expected<void, std::string> check_manifest(const Manifest& manifest);

}  // namespace kaldo::shell::core
