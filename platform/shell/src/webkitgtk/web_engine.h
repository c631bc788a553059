// The web engine's set-up: where website data lives, the confinement of web content, and
// the rendering choice of each webview.
#pragma once

#include <expected>
#include <string>

#include "kaldo/shell/manifest.h"
#include "webkitgtk/webkitgtk.h"

namespace kaldo::shell::webkitgtk {

// Website data (cookies, storage, cache) persists in folders named after the identifier:
// a shop's staff stay signed in from one start to the next, and nothing is shared with
// another program's web views. Cookies are kept in SQLite, in the data folder. Web content
// is code from the network that runs all day: its processes are confined. UI thread,
// after the toolkit's init.
WebEngine make_web_engine(const std::string& identifier);

// What a backend's start does before its toolkit starts: the program's names, the media
// registry apart, and the checks that web processes can start. Fails with the French
// sentence to show.
[[nodiscard]] std::expected<void, std::string> prepare_start(const Manifest& manifest);

// Why the start stops when the toolkit finds no display.
inline constexpr const char* no_display_error =
    "Aucun affichage disponible : la connexion à l'écran a échoué (DISPLAY ou WAYLAND_DISPLAY).";

// A webview of the engine with that content manager (one per webview: its messages then
// say which webview sent them), floating reference sunk: the caller owns it. Without a
// render node WebKit's accelerated path would run on a software GL stack, which only
// costs start-up time and memory: the policy is NEVER then, the engine's default else.
GObjectPtr<WebKitWebView> make_web_view(const WebEngine& engine, WebKitUserContentManager* content);

}  // namespace kaldo::shell::webkitgtk
