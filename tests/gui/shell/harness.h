// The GUI tests' harness: one real application per test process (built from a test
// manifest with pages of our own), a loopback HTTP server for remote pages, a command
// handler that records what reaches the program, and ways to look at the result as a
// user or an outside tool would (page script, X11 tools, child processes).
//
// The tests run on their own thread while the application's UI thread runs the loop;
// everything they do goes through the shell's thread-safe handles and test window.
#pragma once

#include <chrono>
#include <future>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "kaldo/shell/app.h"

namespace kaldo::shell_gui {

using nlohmann::json;
using namespace std::chrono_literals;

// Bounds every wait so that a broken build fails instead of hanging; not a speed check.
inline constexpr auto wait_limit = std::chrono::seconds(20);

inline constexpr const char* product_name = "KALDO";
inline constexpr const char* identifier = "app.kaldo.shell-gui-test";
inline constexpr const char* index_page = "kaldo://localhost/index.html";

// The application under test and what its setup hook saw.
[[nodiscard]] const shell::AppHandle& app();
[[nodiscard]] int setup_calls();
[[nodiscard]] bool setup_ran_on_main_thread();

// Remote pages: "http://127.0.0.1:<port>" and the paths requested so far. The server has
// /remote.html, /other.html, /spam.html and /slow.html (remote.html after 1.5 s).
[[nodiscard]] std::string remote_base();
[[nodiscard]] std::vector<std::string> remote_requests();

// What reached the program's command handler.
struct Call {
    std::string command;
    json args;
    shell::Caller caller;
    bool on_ui_thread = false;
};
[[nodiscard]] std::vector<Call> calls();
void clear_calls();
// The call that the "hold" command kept unanswered, if any.
[[nodiscard]] std::optional<shell::Invocation> take_held();
// The calls that the "park" command kept unanswered, all of them. ("open_config_screen"
// is the program's own command, run by the program's dispatcher.)
[[nodiscard]] std::vector<shell::Invocation> take_parked();

// Waits for the future (see wait_limit); a time-out throws, which fails the test.
template <class T>
T await(std::future<T> future, const std::string& what) {
    if (future.wait_for(wait_limit) != std::future_status::ready) throw std::runtime_error("délai dépassé : " + what);
    return future.get();
}

// Polls the condition every 50 ms until it holds or wait_limit passes.
template <class Condition>
[[nodiscard]] bool eventually(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + wait_limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

// Runs `body` as an async function in the webview's page (where page script runs, or in
// the script world named `world`) and gives back what it returns; a script error throws.
json page(const std::string& webview, const std::string& body, const std::string& world = {});

// kaldoDesktop.invoke(command, args) from the webview's page: {ok, value} or {ok, error}.
json invoke(const std::string& webview, const std::string& command, const json& args = json::object());

// A raw message posted to the bridge's handler, as hostile page script could:
// the envelope that came back, parsed.
json post_raw(const std::string& webview, const std::string& message_expression);

// Loads the address in the webview through its handle and waits for the load's end.
// Returns the address finally shown.
std::string load(const std::string& webview, const std::string& address);

// Runs a program to its end (killed past `limit`), with its standard streams captured.
struct ProcessResult {
    int status = -1;  // exit status, or -1 when killed or not started
    std::string out;
    std::string err;
};
ProcessResult run(const std::vector<std::string>& command, std::chrono::seconds limit = std::chrono::seconds(20),
                  const std::vector<std::string>& unset_environment = {});

// The X11 id of the shell's window, as a decimal string for the X tools.
[[nodiscard]] std::string x11_id(const std::string& window);

// Builds the application for the test process: `setup` runs as the setup hook, after
// the harness's own preparation. Never returns.
[[noreturn]] void run_application(shell::SetupHook setup, bool default_menu = true);

// The test manifest (pages, icon, capability granting the shell's sets to "main").
[[nodiscard]] shell::Manifest test_manifest();

}  // namespace kaldo::shell_gui
