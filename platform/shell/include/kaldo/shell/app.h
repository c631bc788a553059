// The application shell's public, platform-neutral API: building and running the
// application, reaching its windows, webviews, menu and events from program code, and
// receiving command calls from page script. The core (src/core/) implements it over the
// platform's backend (src/gtk/, src/gtk4/).
//
// Threads: the thread that calls Builder::build (or build_generated) becomes the UI
// thread; App::run must be called on it. Handles (AppHandle, WindowHandle, WebviewHandle)
// may be used from any thread unless a member says "UI thread only"; what they change is
// carried out later on the UI thread, never inside the call. Nothing here throws;
// failures are values whose error is a French sentence.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaldo/shell/manifest.h"
#include "kaldo/shell/permissions.h"
#include "kaldo/shell/reply.h"
#include "kaldo/url/url.h"

namespace kaldo::shell {

class TaskRuntime;

// The shell's own version, as app:shell_version answers it.
inline constexpr std::string_view shell_version = "0.1.0";

namespace detail {
class AppCore;
struct HandleAccess;
}  // namespace detail

// A webview of the application, found by label. Copyable; usable from any thread: the
// operations are posted to the UI thread and carried out there later. Once the webview
// is gone they fail (or do nothing) and report it.
class WebviewHandle {
public:
    [[nodiscard]] const std::string& label() const noexcept { return label_; }
    [[nodiscard]] const std::string& window_label() const noexcept { return window_label_; }

    // Asks the webview to load the address (an embedded page: kaldo://localhost/<path>).
    // Fails when the webview no longer exists; if it goes before the request is carried
    // out, the request is dropped.
    [[nodiscard]] std::expected<void, std::string> navigate(const url::Url& address) const;

private:
    friend class AppHandle;
    WebviewHandle(std::shared_ptr<detail::AppCore> core, std::string label, std::string window_label);
    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
    std::string window_label_;
};

// A window of the application, found by label. Same threading contract as WebviewHandle.
class WindowHandle {
public:
    [[nodiscard]] const std::string& label() const noexcept { return label_; }

    // Labels of the webviews that this window holds, as known when the handle was made.
    [[nodiscard]] const std::vector<std::string>& webview_labels() const noexcept { return webviews_; }

    // Sets the window's title (the only source of it: the page's title is never shown).
    // Fails when the window no longer exists; same late-drop rule as navigate.
    [[nodiscard]] std::expected<void, std::string> set_title(std::string title) const;

private:
    friend class AppHandle;
    WindowHandle(std::shared_ptr<detail::AppCore> core, std::string label, std::vector<std::string> webviews);
    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
    std::vector<std::string> webviews_;
};

// The shell's private scheme for the embedded pages, and the one origin they all live under.
inline constexpr std::string_view local_scheme = "kaldo";
inline constexpr std::string_view local_origin = "kaldo://localhost";

// The address of an embedded page: "index.html" and "/index.html" ->
// "kaldo://localhost/index.html"; "" -> the index page.
[[nodiscard]] std::string local_address(std::string_view app_path);

// Where a webview starts: an absolute external address, or a path of the embedded
// pages ("index.html"), which the shell resolves under its local page scheme to
// "kaldo://localhost/index.html". The default is the index page.
struct AppPath {
    std::string path = "index.html";
};
using StartAddress = std::variant<AppPath, url::Url>;

// One window with one webview of the same label. Sizes are logical pixels: width and
// height are the window's inner size as the platform sets it, min_size its smallest inner
// size; the application menu is no part of a window's description. The title is the
// window's own, whatever the page says.
struct WindowSpec {
    std::string label;
    StartAddress address;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool resizable = true;
};

// A menu as data. The shell gives submenus and separators ids of its own. Texts are shown
// as they are (an underscore is an underscore, not a keyboard mnemonic). Items need a
// non-empty id; the quit entry is the platform's own (its title, its shortcut) and ends
// the application without reaching the menu-event handler.
struct MenuEntry {
    enum class Kind { item,
                      separator,
                      quit,
                      submenu };
    Kind kind = Kind::item;
    std::string id;    // items only: what the menu event carries
    std::string text;  // items and submenus; the quit item takes the platform's title
    bool enabled = true;
    std::vector<MenuEntry> children;  // submenus only
};
struct Menu {
    std::vector<MenuEntry> entries;
};

struct MenuEvent {
    std::string id;
};

// The program's view of the running application. Copyable, cheap, usable from any
// thread. Lookups answer from the shell's registry, which the UI thread keeps current.
class AppHandle {
public:
    // The per-user configuration folder, named after the application identifier.
    // Fails with the shell's one-line description ("unknown path" without a home folder).
    [[nodiscard]] std::expected<std::filesystem::path, std::string> config_dir() const;

    [[nodiscard]] std::optional<WebviewHandle> webview(std::string_view label) const;
    [[nodiscard]] std::optional<WindowHandle> window(std::string_view label) const;

    // UI thread only, before or after the loop started. Creates and shows the window and
    // starts loading its webview. Fails on another thread, on a label already taken or
    // not made of 1 to 128 of A-Z a-z 0-9 - / : _, on a size that is not 1 to 16384.
    [[nodiscard]] std::expected<void, std::string> create_window(const WindowSpec& spec) const;

    // UI thread only. Replaces the application menu, one for all windows (the shell's
    // default menu included); the previous one is discarded. Fails on another thread or on
    // an item without id, leaving the current menu in place. An empty menu removes it.
    [[nodiscard]] std::expected<void, std::string> set_menu(const Menu& menu) const;

    // Registers (replaces) the application-wide handler of menu events; any thread. The
    // handler runs on the UI thread, after the menu has closed. The quit item never
    // reaches it.
    void on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> handler) const;

    // Emits the event to every page that registered a listener for it (and to none
    // other). The payload is delivered as JSON. Delivery is asynchronous. Fails on an
    // event name that is not 1 to 256 of A-Z a-z 0-9 - / : _.
    [[nodiscard]] std::expected<void, std::string> emit(std::string_view event, nlohmann::json payload) const;

    // The shell's worker pool, where long commands run.
    [[nodiscard]] TaskRuntime& runtime() const;

    // Posts the job to the UI thread; it runs later, never inside this call.
    void post_to_ui(std::function<void()> job) const;

private:
    friend class App;
    friend class detail::AppCore;
    friend struct detail::HandleAccess;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::AppCore> core_;
};

// Who made a call, decided natively when the message arrived.
struct Caller {
    ContentKind kind = ContentKind::remote;
    std::string window_label;
    std::string webview_label;
};

// One call of a command that is not the shell's own, as handed to the command handler.
struct Invocation {
    std::string command;
    nlohmann::json args;  // as the page sent them, of any type; {} when it sent none
    Caller caller;
    AppHandle app;
    Reply reply;
};

// Returns whether it recognised the command. When it returns false the shell answers
// the page with its unknown-command error through `call.reply`, which must then still
// be unanswered. Runs on the UI thread. Only calls from local content reach it; an
// exception that escapes it rejects the call (if still unanswered) and goes no further.
using CommandHandler = std::function<bool(Invocation& call)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

class App {
public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    [[nodiscard]] AppHandle handle() const;

    // Runs the event loop on the UI thread; ends the process with status 0 when the
    // application exits (last window closed, quit). Runs the setup hook once, on the UI
    // thread, as soon as the loop is ready (after the windows that the manifest names
    // are created); a setup hook error ends the process with a report on stderr and
    // status 1. Called on another thread, it reports that and ends the process likewise.
    [[noreturn]] void run();

private:
    friend class Builder;
    friend struct detail::HandleAccess;
    explicit App(std::shared_ptr<detail::AppCore> core);
    std::shared_ptr<detail::AppCore> core_;
};

// The application description: what the shell is to run. Defaults: the shell's default
// application menu is installed when no menu is given.
class Builder {
public:
    Builder& invoke_handler(CommandHandler handler);
    Builder& setup(SetupHook hook);
    Builder& default_menu(bool enabled);

    // Builds the application on the calling thread, which becomes the UI thread: the
    // display connection, the page permissions from the manifest's capabilities, the
    // web context and the local page scheme, the default window icon, the default menu.
    // Fails with a printable description (no display, bad manifest, a second build in
    // the same process, ...).
    // One program per user: first, before the display or the engine, when the program
    // already runs for this user (same identifier, same runtime folder), build() brings
    // that one's windows to the front and ends this process with status 0; when that one
    // does not answer, it fails.
    [[nodiscard]] std::expected<App, std::string> build(Manifest manifest) &&;

    // Builds as build() does, with the manifest compiled into the program. Its runtime
    // form is constructed on a short-lived thread with an 8 MiB stack, joined at once, so
    // that a large manifest never depends on the calling thread's stack size. Fails also
    // when that thread cannot be started or the compiled-in manifest is inconsistent.
    [[nodiscard]] std::expected<App, std::string> build_generated() && {
        return std::move(*this).build_with(generated_manifest);
    }

private:
    friend struct detail::HandleAccess;
    // Inline above so that only a program that has a generated manifest refers to it.
    [[nodiscard]] std::expected<App, std::string> build_with(std::expected<Manifest, std::string> (*produce)()) &&;

    CommandHandler handler_;
    SetupHook setup_;
    bool default_menu_ = true;
};

}  // namespace kaldo::shell
