// The web engine's set-up: where website data lives, the confinement of web content, and
// the rendering choice of each webview.
#pragma once

#include <string>

#include "webkitgtk/webkitgtk.h"

namespace kaldo::shell::webkitgtk {

// Website data (cookies, storage, cache) persists in folders named after the identifier:
// a shop's staff stay signed in from one start to the next, and nothing is shared with
// another program's web views. Cookies are kept in SQLite, in the data folder. Web content
// is code from the network that runs all day: its processes are confined. UI thread,
// after the toolkit's init.
WebEngine make_web_engine(const std::string& identifier);

// A webview of the engine with that content manager (one per webview: its messages then
// say which webview sent them), floating reference sunk: the caller owns it. Without a
// render node WebKit's accelerated path would run on a software GL stack, which only
// costs start-up time and memory: the policy is NEVER then, the engine's default else.
GObjectPtr<WebKitWebView> make_web_view(const WebEngine& engine, WebKitUserContentManager* content);

}  // namespace kaldo::shell::webkitgtk
