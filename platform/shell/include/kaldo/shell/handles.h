// The program's handles on the running application, its windows and its webviews.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaldo/shell/menu.h"
#include "kaldo/shell/window_spec.h"
#include "kaldo/url/url.h"

namespace kaldo::shell {

class TaskRuntime;

namespace core {
class AppCore;
struct HandleAccess;
}  // namespace core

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
    WebviewHandle(std::shared_ptr<core::AppCore> core, std::string label, std::string window_label);
    std::shared_ptr<core::AppCore> core_;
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
    WindowHandle(std::shared_ptr<core::AppCore> core, std::string label, std::vector<std::string> webviews);
    std::shared_ptr<core::AppCore> core_;
    std::string label_;
    std::vector<std::string> webviews_;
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
    friend class core::AppCore;
    friend struct core::HandleAccess;
    explicit AppHandle(std::shared_ptr<core::AppCore> core) : core_(std::move(core)) {}
    std::shared_ptr<core::AppCore> core_;
};

}  // namespace kaldo::shell
