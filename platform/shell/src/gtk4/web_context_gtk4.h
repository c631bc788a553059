// The web engine's set-up on WebKitGTK 6.0: where website data lives, the rendering
// choice, and the default window icon. In 6.0 the data folders, cookies and TLS belong to
// a network session, no longer to the web context, and a webview takes both when it is
// made; the web process sandbox is always on.
#pragma once

#include <webkit/webkit.h>

#include <expected>
#include <filesystem>
#include <string>

#include "glib/glib_util.h"
#include "glib/web_engine_env.h"
#include "kaldo/shell/manifest.h"
#include "webkitgtk/webkitgtk.h"

namespace kaldo::shell::gtk4 {

using namespace glib;       // the GLib layer's names, as this backend's own
using namespace webkitgtk;  // and the WebKitGTK layer's

struct WebEngine {
    GObjectPtr<WebKitNetworkSession> session;
    GObjectPtr<WebKitWebContext> context;
};

// Website data (cookies, storage, cache) persists in folders named after the identifier:
// a shop's staff stay signed in from one start to the next, and nothing is shared with
// another program's web views. Cookies are kept in SQLite, in the data folder. UI thread,
// after gtk_init.
WebEngine make_web_engine(const std::string& identifier);

// GTK 4 draws its windows through OpenGL by default, which without a render node runs on
// a software GL stack too: then GTK draws with cairo (GSK_RENDERER), as the webview's own
// policy says NEVER. A renderer the user chose stays theirs. Before gtk_init, and before
// the toolkit starts its threads: the environment is not safe to change after.
void choose_toolkit_renderer();

// A webview of the engine with that content manager (one per webview: its messages then
// say which webview sent them), floating reference sunk: the caller owns it. Without a
// render node WebKit's accelerated path would run on a software GL stack, which only
// costs start-up time and memory: the policy is NEVER then, the engine's default else.
GObjectPtr<WebKitWebView> make_web_view(const WebEngine& engine, WebKitUserContentManager* content);

// Makes the manifest's icon every window's default icon. GTK 4 takes window icons only by
// name from the icon theme, so the pixels are written as <identifier>.png, in the layout
// of the fallback theme (hicolor/WxH/apps/), under a folder of the user's cache named
// after the identifier, which joins the theme's search path. So the icon must have one of
// that theme's sizes (16, 22, 24, 32, 48, 64, 128, 256, 512 ... square). An icon of 0 x 0
// leaves GTK's default. Fails with a French sentence when the file cannot
// be written. UI thread, after gtk_init.
std::expected<void, std::string> set_default_icon(const Icon& icon, const std::string& identifier);

}  // namespace kaldo::shell::gtk4
