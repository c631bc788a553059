// The application shell's public, platform-neutral API: building and running the
// application, reaching its windows, webviews, menu and events from program code, and
// receiving command calls from page script. The backend (src/gtk/) implements it.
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
#include "kaldo/url/url.h"

namespace kaldo::shell {

class TaskRuntime;

namespace detail {
class AppCore;
class ReplySink;
}  // namespace detail

// A webview of the application, found by label. Copyable; usable from any thread: the
// operations are posted to the UI thread and carried out there later. Once the webview
// is gone they fail (or do nothing) and report it.
class WebviewHandle {
public:
    [[nodiscard]] const std::string& label() const noexcept { return label_; }
    [[nodiscard]] const std::string& window_label() const noexcept { return window_label_; }

    // Asks the webview to load the address. Fails when the webview no longer exists.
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

    [[nodiscard]] std::expected<void, std::string> set_title(std::string title) const;

private:
    friend class AppHandle;
    WindowHandle(std::shared_ptr<detail::AppCore> core, std::string label, std::vector<std::string> webviews);
    std::shared_ptr<detail::AppCore> core_;
    std::string label_;
    std::vector<std::string> webviews_;
};

// Where a webview starts: an absolute external address, or a path of the embedded
// pages ("index.html"), which the shell resolves under its local page scheme.
struct AppPath {
    std::string path;
};
using StartAddress = std::variant<url::Url, AppPath>;

// One window with one webview of the same label. Sizes are logical pixels.
struct WindowSpec {
    std::string label;
    StartAddress address;
    std::string title;
    double width = 800;
    double height = 600;
    std::optional<std::pair<double, double>> min_size;
    bool resizable = true;
};

// A menu as data. The shell gives submenus and separators ids of its own.
struct MenuEntry {
    enum class Kind { item, separator, quit, submenu };
    Kind kind = Kind::item;
    std::string id;     // items only: what the menu event carries
    std::string text;   // items and submenus; the quit item takes the platform's title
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

    // UI thread only, before or after the loop started. Creates and shows the window.
    [[nodiscard]] std::expected<void, std::string> create_window(const WindowSpec& spec) const;

    // UI thread only. Replaces the application menu; the previous one is discarded.
    [[nodiscard]] std::expected<void, std::string> set_menu(const Menu& menu) const;

    // Registers the application-wide handler of menu events; it runs on the UI thread.
    // The platform's quit item never reaches it.
    void on_menu_event(std::function<void(const AppHandle&, const MenuEvent&)> handler) const;

    // Emits the event to every page that registered a listener for it (and to none
    // other). The payload is delivered as JSON. Delivery is asynchronous.
    [[nodiscard]] std::expected<void, std::string> emit(std::string_view event, nlohmann::json payload) const;

    // The shell's worker pool, where long commands run.
    [[nodiscard]] TaskRuntime& runtime() const;

    // Posts the job to the UI thread; it runs later, never inside this call.
    void post_to_ui(std::function<void()> job) const;

private:
    friend class App;
    friend class detail::AppCore;
    explicit AppHandle(std::shared_ptr<detail::AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<detail::AppCore> core_;
};

// Who made a call, decided natively when the message arrived.
struct Caller {
    ContentKind kind = ContentKind::remote;
    std::string window_label;
    std::string webview_label;
};

// The answering means of one call. Move-only; answer at most once, from any thread. An
// answer reaches the page that asked, never one that replaced it; when that page is
// gone the answer is dropped. A Reply destroyed unanswered rejects the call.
class Reply {
public:
    Reply() = default;
    explicit Reply(std::shared_ptr<detail::ReplySink> sink) : sink_(std::move(sink)) {}
    Reply(Reply&&) noexcept = default;
    Reply& operator=(Reply&&) noexcept;
    Reply(const Reply&) = delete;
    Reply& operator=(const Reply&) = delete;
    ~Reply();

    void resolve(nlohmann::json value);
    void reject(std::string error);
    [[nodiscard]] bool answered() const noexcept { return sink_ == nullptr; }

private:
    std::shared_ptr<detail::ReplySink> sink_;
};

// One call of a command that is not the shell's own, as handed to the command handler.
struct Invocation {
    std::string command;
    nlohmann::json args;  // always an object; {} when the page sent none
    Caller caller;
    AppHandle app;
    Reply reply;
};

// Returns whether it recognised the command. When it returns false the shell answers
// the page with its unknown-command error through `call.reply`, which must then still
// be unanswered. Runs on the UI thread.
using CommandHandler = std::function<bool(Invocation& call)>;
using SetupHook = std::function<std::expected<void, std::string>(const AppHandle& app)>;

class App {
public:
    App(App&&) noexcept;
    App& operator=(App&&) noexcept;
    ~App();

    [[nodiscard]] AppHandle handle() const;

    // Runs the event loop on the calling (main) thread; ends the process when the
    // application exits (last window closed, quit). A setup hook error is fatal.
    [[noreturn]] void run();

private:
    friend class Builder;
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

    // Builds the application on the calling thread, which becomes the UI thread.
    // Fails with a printable description (no display, bad manifest, ...).
    [[nodiscard]] std::expected<App, std::string> build(Manifest manifest) &&;

private:
    CommandHandler handler_;
    SetupHook setup_;
    bool default_menu_ = true;
};

}  // namespace kaldo::shell
