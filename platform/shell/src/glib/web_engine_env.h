// What the web engine's set-up asks of the machine and the environment, the same for
// every WebKitGTK backend.
#pragma once

#include <expected>
#include <optional>
#include <string>

namespace kaldo::shell::glib {

// The engine lets the folder that holds GStreamer's registry into every web process, read
// and write; by default that is the parent of ~/.cache/gstreamer-1.0, the user's whole
// cache folder, with the web cache and every other program's cache in it. A registry in a
// folder of its own is all that is let in then; a registry the user chose stays theirs.
// Before the toolkit starts its threads: the environment is not safe to change after.
void keep_media_registry_apart(const std::string& identifier);

// Whether the machine has a GPU render node (/dev/dri/renderD*). Looked at once. Without
// one the engine's accelerated path runs on a software GL stack, which only costs
// start-up time and memory.
bool has_render_node();

// The engine starts every web process in a sandbox: bubblewrap (at a path fixed when the
// engine was built), with D-Bus behind xdg-dbus-proxy when there is a session bus. In it
// /var/tmp and /var/run become links to /tmp and /run, but only after the sandbox's
// XDG_RUNTIME_DIR is made: a runtime folder under either makes a real folder there first,
// and the link then fails (what it binds later, the home's folders, goes through the
// link). When any of this fails the engine aborts the whole program, without a word that
// a user would read.
struct WebProcessFacts {
    std::string runtime_dir;  // as the engine gets it: XDG_RUNTIME_DIR, or else the cache folder
    bool bwrap_usable = false;
    bool session_bus = false;  // the engine then starts xdg-dbus-proxy
    bool dbus_proxy_usable = false;
};

inline constexpr const char* bwrap_path = "/usr/bin/bwrap";
inline constexpr const char* dbus_proxy_path = "/usr/bin/xdg-dbus-proxy";

// What keeps the engine from starting a web process, as a French sentence; nothing when
// it can.
std::optional<std::string> web_process_obstacle(const WebProcessFacts& facts);

// Gets the engine's web processes ready to start, or says in a French sentence why they
// cannot. Without XDG_RUNTIME_DIR, GLib's fallback is the cache folder; when that cannot
// serve, the session's own runtime folder (/run/user/UID, the user's alone) is taken, as
// a login would have set it. Only file tests: no process is started. Before the toolkit
// starts its threads (the environment may change), and before anything asks GLib for the
// runtime folder (it keeps the first answer).
std::expected<void, std::string> prepare_web_processes();

}  // namespace kaldo::shell::glib
