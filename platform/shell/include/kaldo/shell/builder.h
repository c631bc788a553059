// Describing, building and running the application, and the program's handler of the
// command calls that pages make.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "kaldo/shell/handles.h"
#include "kaldo/shell/manifest.h"
#include "kaldo/shell/permissions.h"
#include "kaldo/shell/reply.h"

namespace kaldo::shell {

// The shell's own version, as app:shell_version answers it.
inline constexpr std::string_view shell_version = "0.1.0";

namespace core {
class AppCore;
struct HandleAccess;
}  // namespace core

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
    friend struct core::HandleAccess;
    explicit App(std::shared_ptr<core::AppCore> core);
    std::shared_ptr<core::AppCore> core_;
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
    friend struct core::HandleAccess;
    // Inline above so that only a program that has a generated manifest refers to it.
    [[nodiscard]] std::expected<App, std::string> build_with(std::expected<Manifest, std::string> (*produce)()) &&;

    CommandHandler handler_;
    SetupHook setup_;
    bool default_menu_ = true;
};

}  // namespace kaldo::shell
