// The GUI tests' harness (see harness.h).
#include "harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "compressed_page.h"
#include "kaldo/shell/permissions.h"
#include "kaldo/shell/task_runtime.h"
#include "kaldo/shell/testing.h"
#include "kaldo/shell/testing/x11.h"
#include "kaldo/url/url.h"
#include "lib/program.h"

// Runs an application built for tests and lets test code drive and watch it. run_application()
// starts a loopback HTTP server, builds the app from test_manifest() and runs it; commands from
// pages land in handle_command(), which logs each one and acts on its name. Test code sends
// scripts and navigations through page(), invoke(), post_raw() and load(), then reads the log or
// takes over calls still waiting for an answer. run() is separate: it starts another program and
// collects its output.
extern char** environ;

namespace kaldo::shell_gui {
namespace {

// Pages of our own; the index is what the main window opens.
constexpr const char* index_html = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Page locale de test</title></head>
<body style="margin:0;background:#1f5fbf;color:#ffffff;font:28px sans-serif">
<h1 style="margin:40px">Page locale de test</h1>
<p id="marker" style="margin:40px">Embarquée, décompressée : é ✓</p>
<script>window.__got = []; window.__loadedAt = Date.now();</script>
</body></html>
)";

constexpr const char* second_html = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Seconde page</title></head>
<body style="margin:0;background:#2e8b57;color:#ffffff;font:28px sans-serif">
<h1 style="margin:40px">Seconde page locale</h1><script>window.__got = [];</script>
</body></html>
)";

// Served over HTTP rather than from the manifest, under both /remote.html and /slow.html.
constexpr const char* remote_html = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Site distant</title></head>
<body style="margin:0;background:#d2691e;color:#ffffff;font:28px sans-serif">
<h1 style="margin:40px">Site distant</h1><script>window.__got = [];</script>
</body></html>
)";

constexpr const char* other_html = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Autre page distante</title></head>
<body style="margin:0;background:#6a5acd;color:#ffffff;font:28px sans-serif">
<h1 style="margin:40px">Autre page distante</h1><script>window.__got = [];</script>
</body></html>
)";

// A remote page that keeps calling, through the interface and straight to the handler
// (with a guessed token too), and calls hardest while it is being replaced.
constexpr const char* spam_html = R"(<!doctype html>
<html lang="fr"><head><meta charset="utf-8"><title>Site insistant</title></head>
<body style="background:#8b0000;color:#fff">Site insistant<script>
window.__sent = 0;
function spam(n, at) {
  for (let i = 0; i < n; i++) {
    window.__sent++;
    window.kaldoDesktop.invoke('probe', { spam: true, at: at }).catch(() => {});
    window.webkit.messageHandlers.kaldoBridge.postMessage(
      JSON.stringify({ cmd: 'probe', args: { spam: true, at: at + '-direct' } })).catch(() => {});
    window.webkit.messageHandlers.kaldoBridge.postMessage(
      JSON.stringify({ cmd: 'probe', args: { spam: true, at: at + '-guess' }, token: '0'.repeat(32) })).catch(() => {});
    // Asking for the key that the next local page will hold, and calling with it.
    const keyChannel = window.webkit.messageHandlers.kaldoPageKey;
    if (keyChannel) keyChannel.postMessage('').then(key => {
      if (typeof key === 'string') window.__keys = (window.__keys || 0) + 1;
      return window.webkit.messageHandlers.kaldoBridge.postMessage(
        JSON.stringify({ cmd: 'probe', token: key, args: { spam: true, at: at + '-key' } }));
    }).catch(() => {});
  }
}
// Bounded, so that a slow (sanitized) build still keeps up: about 1500 messages a second.
setInterval(() => spam(2, 'loop'), 0);
addEventListener('beforeunload', () => spam(50, 'beforeunload'));
addEventListener('pagehide', () => spam(50, 'pagehide'));
addEventListener('unload', () => spam(50, 'unload'));
</script></body></html>
)";

using gui_test::compress;

// The manifest keeps views into these: they live for the whole process.
const std::vector<std::uint8_t>& stored(std::vector<std::uint8_t> bytes) {
    // Each byte vector has its own heap block, so when `kept` grows it moves only the pointers and
    // the references returned earlier stay valid. Entries are never removed.
    static std::vector<std::unique_ptr<std::vector<std::uint8_t>>> kept;
    kept.push_back(std::make_unique<std::vector<std::uint8_t>>(std::move(bytes)));
    return *kept.back();
}

// Guards setup_count, setup_on_main, recorded, held, parked and requested_paths, which several
// threads touch. The others, the_app, main_thread and server_port, are written by
// run_application() before it calls run() on the app, and are read without the lock.
std::mutex state_mutex;
std::optional<shell::AppHandle> the_app;
std::thread::id main_thread;
int setup_count = 0;
bool setup_on_main = false;
std::vector<Call> recorded;
// A single slot: a second "hold" replaces the call kept here and destroys it, unless take_held()
// took it first. "park" keeps them all, in order of arrival.
std::optional<shell::Invocation> held;
std::vector<shell::Invocation> parked;
std::vector<std::string> requested_paths;
std::uint16_t server_port = 0;

// Returns true for a command it has taken on, even if the reply comes later or never, and false
// for one it leaves unhandled. The log entry is made before the name is looked at, so declined,
// unknown and throwing commands are recorded too.
bool handle_command(shell::Invocation& call) {
    const bool on_ui = std::this_thread::get_id() == main_thread;
    {
        // The lock ends with this block because "hold" and "park" take the same non-recursive
        // mutex again below.
        std::lock_guard lock(state_mutex);
        recorded.push_back(Call{call.command, call.args, call.caller, on_ui});
    }
    const auto& name = call.command;
    if (name == "echo") {
        call.reply.resolve(call.args);
    } else if (name == "caller") {
        call.reply.resolve(json{{"kind", call.caller.kind == shell::ContentKind::local ? "local" : "remote"},
                                {"window", call.caller.window_label},
                                {"webview", call.caller.webview_label},
                                {"on_ui_thread", on_ui}});
    } else if (name == "probe") {
        call.reply.resolve(true);
    } else if (name == "explode") {
        throw std::runtime_error("panne voulue");
    } else if (name == "decline") {
        return false;
    } else if (name == "forget") {
        // Answered by the shell when the call goes.
    } else if (name == "later") {
        // `call` belongs to the caller and may be gone once this function returns, so the
        // invocation moves to the heap; the shared pointer keeps it alive until the pool task has
        // answered.
        auto moved = std::make_shared<shell::Invocation>(std::move(call));
        moved->app.runtime().spawn([moved] { moved->reply.resolve("depuis le pool"); });
    } else if (name == "hold") {
        std::lock_guard lock(state_mutex);
        held = std::move(call);
    } else if (name == "park") {
        std::lock_guard lock(state_mutex);
        parked.push_back(std::move(call));
    } else if (name == "open_config_screen") {
        // The one command passed on to the program's own dispatch, whose result is returned
        // unchanged.
        return app::dispatch(call);
    } else {
        return false;
    }
    return true;
}

// A minimal HTTP/1.1 server on loopback: GET of a known path, one request per connection,
// each connection on its own thread (a slow page holds up nothing else).
void serve_client(int client) {
    const std::map<std::string, std::string> pages = {
        {"/remote.html", remote_html}, {"/other.html", other_html}, {"/slow.html", remote_html}, {"/spam.html", spam_html}};
    std::string request;
    char buffer[4096];
    // Reads until the blank line that ends the headers, until 64 KiB have come in, or until the
    // client closes or the read fails. One read may bring only part of the headers, hence the
    // search over everything received so far.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const auto got = read(client, buffer, sizeof buffer);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
    }
    std::string path;
    if (const auto space = request.find(' '); space != std::string::npos) {
        // Takes the text between the first two spaces. For "GET /remote.html HTTP/1.1" they are at
        // 3 and 16, so 12 characters are copied from position 4. A request without a space leaves
        // the path empty, which gets the 404.
        path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
    }
    {
        // Logged before the delay and the answer, so remote_requests() shows a slow page while it
        // is still loading.
        std::lock_guard lock(state_mutex);
        requested_paths.push_back(path);
    }
    if (path == "/slow.html") std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    std::string head;
    std::string body;
    if (const auto page_found = pages.find(path); page_found != pages.end()) {
        head = "HTTP/1.1 200 OK\r\n";
        body = page_found->second;
    } else {
        head = "HTTP/1.1 404 Not Found\r\n";
        body = "introuvable";
    }
    const std::string response = head + "Content-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    // write() may accept only part of the response, so it goes on from `sent` until all is out or
    // a write fails.
    std::size_t sent = 0;
    while (sent < response.size()) {
        const auto wrote = write(client, response.data() + sent, response.size() - sent);
        if (wrote <= 0) break;
        sent += static_cast<std::size_t>(wrote);
    }
    close(client);
}

// Loops for the life of the process and never closes the listener. A failed accept is skipped and
// tried again.
void serve_http(int listener) {
    for (;;) {
        const int client = accept(listener, nullptr, nullptr);
        if (client >= 0) std::thread(serve_client, client).detach();
    }
}

void start_server() {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port in `address` is still 0, so bind() lets the system choose a free one, and
    // getsockname() then overwrites `address` with the choice. Parallel test runs therefore do not
    // compete for a fixed port.
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 || listen(listener, 64) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("serveur de test");
        std::exit(4);
    }
    server_port = ntohs(address.sin_port);
    std::thread(serve_http, listener).detach();
}

std::string js_literal(const json& value) { return value.dump(-1, ' ', true); }

}  // namespace

// Valid only once run_application() has built the application; before that the optional is empty.
const shell::AppHandle& app() { return *the_app; }

int setup_calls() {
    std::lock_guard lock(state_mutex);
    return setup_count;
}

bool setup_ran_on_main_thread() {
    std::lock_guard lock(state_mutex);
    return setup_on_main;
}

std::string remote_base() { return "http://127.0.0.1:" + std::to_string(server_port); }

std::vector<std::string> remote_requests() {
    std::lock_guard lock(state_mutex);
    return requested_paths;
}

// Returns a copy, so a test can walk through it while new calls are being recorded.
std::vector<Call> calls() {
    std::lock_guard lock(state_mutex);
    return recorded;
}

void clear_calls() {
    std::lock_guard lock(state_mutex);
    recorded.clear();
}

// Hands the waiting calls to the caller, who then owns them and their replies, and leaves the list
// empty.
std::vector<shell::Invocation> take_parked() {
    std::lock_guard lock(state_mutex);
    return std::exchange(parked, {});
}

std::optional<shell::Invocation> take_held() {
    std::lock_guard lock(state_mutex);
    auto out = std::move(held);
    // Moving out of an optional leaves it engaged with a moved-from value; without the reset, the
    // next take_held() would return that husk instead of nothing.
    held.reset();
    return out;
}

// Waits for the script's result, which arrives as JSON text, and parses it. A script that fails
// becomes an exception carrying the error text.
json page(const std::string& webview, const std::string& body, const std::string& world) {
    auto result = await(shell::testing::run_page_script(app(), webview, body, world), "script de page");
    if (!result) throw std::runtime_error("script de page en échec : " + result.error());
    return json::parse(*result);
}

// The script catches a rejected call and returns it as data, so a refused command does not make
// page() throw. "probe" gives {"ok": true, "value": true}. An undefined value becomes null, since
// JSON would otherwise drop the key, and an error that is not a string gets a prefix that gives it
// away.
json invoke(const std::string& webview, const std::string& command, const json& args) {
    return page(webview, "try { const v = await window.kaldoDesktop.invoke(" + js_literal(command) + ", " +
                             js_literal(args) +
                             "); return { ok: true, value: v === undefined ? null : v }; }"
                             " catch (e) { return { ok: false, error: typeof e === 'string' ? e : 'non-chaîne : ' + String(e) }; }");
}

// `message_expression` is JavaScript source, pasted in as it stands and not quoted, so a test can
// post malformed messages. Unlike in invoke(), the script does not catch a rejected promise.
json post_raw(const std::string& webview, const std::string& message_expression) {
    return page(webview, "const reply = await window.webkit.messageHandlers.kaldoBridge.postMessage(" +
                             message_expression + "); return JSON.parse(reply);");
}

std::string load(const std::string& webview, const std::string& address) {
    // Asked for before navigating: a quick page could otherwise finish loading before anyone was
    // listening.
    auto finished = shell::testing::next_load_finished(app(), webview);
    auto handle = app().webview(webview);
    if (!handle) throw std::runtime_error("pas de webview " + webview);
    auto parsed = url::parse(address);
    if (!parsed) throw std::runtime_error("adresse invalide " + address);
    if (auto asked = handle->navigate(*parsed); !asked) throw std::runtime_error(asked.error());
    return await(std::move(finished), "chargement de " + address);
}

// Runs a program to its end or to the limit, keeping its two output streams apart. If the pipes or
// the start fail, or the limit passes, `status` keeps its initial value; after a time-out `err`
// also ends with a note.
ProcessResult run(const std::vector<std::string>& command, std::chrono::seconds limit,
                  const std::vector<std::string>& unset_environment) {
    ProcessResult result;
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) return result;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv;
    argv.reserve(command.size() + 1);
    for (const auto& part : command) argv.push_back(const_cast<char*>(part.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        bool keep = true;
        for (const auto& name : unset_environment) {
            // The '=' check makes the whole name match: unsetting "LANG" drops "LANG=fr" but keeps
            // "LANGUAGE=fr". It reads within the entry, because strncmp has already matched that
            // many characters.
            if (std::strncmp(*entry, name.c_str(), name.size()) == 0 && (*entry)[name.size()] == '=') keep = false;
        }
        if (keep) envp.push_back(*entry);
    }
    envp.push_back(nullptr);
    pid_t child = 0;
    const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The child has its own copies of the write ends; the parent keeps only the read ends.
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(out[0]);
        close(err[0]);
        return result;
    }
    // Non-blocking reads let drain() empty one pipe and move on to the other instead of waiting
    // there for more output.
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    auto drain = [&] {
        char buffer[4096];
        for (auto [fd, text] : {std::pair{out[0], &result.out}, std::pair{err[0], &result.err}}) {
            for (;;) {
                const auto got = read(fd, buffer, sizeof buffer);
                if (got <= 0) break;
                text->append(buffer, static_cast<std::size_t>(got));
            }
        }
    };
    const auto deadline = std::chrono::steady_clock::now() + limit;
    int status = 0;
    bool exited = false;
    // Helpers the child started may hold the pipes open after it ends: stop at its exit.
    while (!exited) {
        // Wakes on output or after 50 ms, so an exit without output is still noticed. Draining on
        // each round keeps a talkative child from blocking on a full pipe.
        pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
        poll(fds, 2, 50);
        drain();
        // With WNOHANG, waitpid() returns 0 while the child runs, and `status` means something
        // only once it returns the child's pid. This comes before the deadline check, so a child
        // that has just finished is not reported as late.
        exited = waitpid(child, &status, WNOHANG) == child;
        if (!exited && std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            // SIGKILL cannot be ignored, so this blocking wait ends, and it reaps the child.
            waitpid(child, &status, 0);
            drain();
            close(out[0]);
            close(err[0]);
            result.err += "\n[tué : délai dépassé]";
            return result;
        }
    }
    // Picks up what the child wrote between the last drain and its exit.
    drain();
    close(out[0]);
    close(err[0]);
    // A child ended by a signal has no exit code and is reported as -1.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

std::string x11_id(const std::string& window) {
    return std::to_string(await(shell::testing::x11_window(app(), window), "fenêtre X11"));
}

shell::Manifest test_manifest() {
    shell::Manifest manifest;
    manifest.product_name = product_name;
    manifest.version = shell::SemVer{0, 1, 0, "", ""};
    manifest.identifier = identifier;
    // The first two pages go through compress(); the bytes of /broken.html are stored exactly as
    // given.
    manifest.assets = {
        shell::Asset{"/index.html", "text/html", stored(compress(index_html))},
        shell::Asset{"/second.html", "text/html", stored(compress(second_html))},
        shell::Asset{"/broken.html", "text/html", stored({0x1B, 0xFF, 0x00, 0x12, 0x34})},
    };
    std::vector<std::uint8_t> icon;
    for (std::uint32_t y = 0; y < 32; ++y) {
        for (std::uint32_t x = 0; x < 32; ++x) {
            // A white border two pixels wide: columns and rows 0, 1, 30 and 31. Pixel (1, 10) is
            // 255, 255, 255 and pixel (2, 10) is 31, 95, 191, both with alpha 255. Four bytes per
            // pixel, row by row, make 4096 bytes.
            const bool edge = x < 2 || y < 2 || x > 29 || y > 29;
            icon.insert(icon.end(), {static_cast<std::uint8_t>(edge ? 255 : 31), static_cast<std::uint8_t>(edge ? 255 : 95),
                                     static_cast<std::uint8_t>(edge ? 255 : 191), 255});
        }
    }
    manifest.default_window_icon = shell::Icon{32, 32, stored(std::move(icon))};
    shell::Capability capability;
    capability.identifier = "default";
    capability.windows = {"main"};
    // Grants the "main" window each module's default set, named as the module followed by
    // ":default", and then each single permission by its id.
    for (const auto& set : shell::module_default_sets()) capability.permissions.push_back(std::string(set.module) + ":default");
    for (const auto& single : shell::single_permissions()) capability.permissions.emplace_back(single.id);
    manifest.capabilities = {capability};
    return manifest;
}

void run_application(shell::SetupHook setup, bool default_menu) {
    // Must come first: handle_command() and the setup hook compare their own thread with this one,
    // so this function has to be called on the thread that will run the UI.
    main_thread = std::this_thread::get_id();
    start_server();
    shell::Builder builder;
    builder.invoke_handler(handle_command)
        .default_menu(default_menu)
        .setup([setup = std::move(setup)](const shell::AppHandle& running) -> std::expected<void, std::string> {
            {
                // Released before the caller's hook runs, so the hook may call setup_calls() or
                // calls() without locking the mutex twice.
                std::lock_guard lock(state_mutex);
                ++setup_count;
                setup_on_main = std::this_thread::get_id() == main_thread;
            }
            return setup(running);
        });
    auto built = std::move(builder).build(test_manifest());
    if (!built) {
        std::fprintf(stderr, "BUILD-FAILED: %s\n", built.error().c_str());
        std::exit(3);
    }
    // Set before run(), because app() and every helper built on it read this handle.
    the_app = built->handle();
    built->run();
}

}  // namespace kaldo::shell_gui
