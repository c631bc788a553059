// The way out of a page that holds its web process (an endless script, a loop of dialogs
// or of print requests): the shell's own load of the local page must not wait on it. A
// load whose process shows no life within local_commit_limit_ms, or has not committed
// within started_commit_limit_ms, or whose process the engine reports unresponsive, ends
// that process. The engine reports the end as asked for, which the crash reload leaves
// alone, and the core then asks for the same load again: the engine makes it in a fresh
// process, with the view's content manager (its user scripts and message handlers) as
// before, and the navigation policy asked about it as about any load of the shell's.
#pragma once

#include <string_view>

#include "webkitgtk/backend.h"

namespace kaldo::shell::webkitgtk {

// The local page is served from the UI process's memory: a live page process commits it
// in tens of milliseconds, a few hundred on a loaded machine. Past a second it is held;
// the rest of the three seconds the user waits at most is for a fresh process to start
// and draw the page.
inline constexpr guint local_commit_limit_ms = 1000;
// A process that has started that load, or runs a script the shell asks of it, is alive
// and answering: it may still be running the page's unload handlers, or be slow on a
// loaded machine, so it gets longer to commit. Held past this, it is ended all the same.
inline constexpr guint started_commit_limit_ms = 10000;

// Connects the view's report of its web process's responsiveness.
void watch_responsiveness(WebBackend& backend, WebviewWidgets& webview);

// The shell asks the view to load `address`: a local address is watched until it commits,
// unless the view has no page of anyone's yet (a process that runs none cannot be held).
// Any other address ends the watch of an earlier one.
void shell_load_started(WebBackend& backend, WebviewWidgets& webview, std::string_view address);

// The view's web process started a main-frame load.
void load_started(WebBackend& backend, WebviewWidgets& webview);

// The view committed a main-frame load of `address`.
void load_committed(WebviewWidgets& webview, std::string_view address);

// The view's web process is gone, for whatever reason: the next one starts empty.
void web_process_ended(WebviewWidgets& webview);

}  // namespace kaldo::shell::webkitgtk
